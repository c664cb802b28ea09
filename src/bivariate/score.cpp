// Gradient of F: -2 sum X_i' Sigma_i^-1 r_i for the coefficients and
// -sum tr(A_i D_k), A_i = Sigma_i^-1 (r_i r_i' - Sigma_i) Sigma_i^-1, for the
// covariance parameters.
#include "../gaussian/blocks.h"
#include "../gaussian/inplace.h"
#include "blocks.h"
#include "cluster_terms.h"
#include "model.h"

// Each block adds X' Sigma^-1 r into m[0] without its factor, and -tr(A D_k) into s; the factor -2
// is applied once after the blocks are joined. The result stacks the p coefficients first, then
// the covariance parameters from row p on.
matrix abv_score(const clusters& x, const clusters& y, const clusters& time, const matrix& beta,
                 const matrix& parm) {
  const int p = beta.rows;
  const block_sums s = block_sum(
      time.size(), block_sums(abv::ncov, {newmat(p, 1)}), [&](int k0, int k1, block_sums& acc) {
        // piece() may refill a buffer inside the clusters object, so each block reads through its
        // own copies; blocks on different threads would otherwise overwrite one another's rows.
        const clusters xb = x, yb = y, tb = time;
        abv::cluster_builder cb = abv::make_builder(abv::with_derivs);
        matrix r, k, xt, term, km, t, a;
        for (int i = k0; i < k1; ++i) {
          const matrix& xi = xb.piece(i);
          resid_into(yb.piece(i), xi, beta, r);
          outer_into(r, r, k);
          const abv::cluster_cov& c = abv::build_terms(cb, parm, tb.piece(i));
          tmult_into(xi, c.inv, xt);
          mult_into(xt, r, term);
          plus_inplace(acc.m[0], term);
          minus_into(k, c.sigma, km);
          mult_into(c.inv, km, t);
          mult_into(t, c.inv, a);
          // The derivatives c.d are there because the builder was made with with_derivs.
          for (int j = 0; j < abv::ncov; ++j) acc.s[j] = acc.s[j] - trace_of_prod(a, c.d[j]);
        }
      });
  matrix u = s.m[0];
  const double* g = s.s.data();
  u = -2.0 * u;
  matrix out = newmat(p + abv::ncov, 1);
  plug(u, out, 0, 0);
  for (int j = 0; j < abv::ncov; ++j) out(p + j, 0) = g[j];
  return out;
}
