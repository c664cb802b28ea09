// Expected Hessian of F: 2 X' S^-1 X for the coefficients, zero between
// coefficients and covariance parameters, and tr(S^-1 D_j S^-1 D_k) for the
// 24 covariance pairs it carries.  Needs neither responses nor coefficients.
#include "../gaussian/blocks.h"
#include "../gaussian/inplace.h"
#include "blocks.h"
#include "cluster_terms.h"
#include "model.h"

// The 24 traces depend on the cluster's times alone: a cluster observed at
// the previous cluster's times adds the same numbers again.
matrix abv_exphess(const clusters& x, const clusters& time, const matrix& parm, int p) {
  const block_sums s =
      block_sum(time.size(), block_sums(24, {newmat(p, p)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, tb = time;
        double terms[24] = {0.0};
        abv::cluster_builder cb = abv::make_builder(abv::with_derivs);
        matrix xt, q, t, inv_d_inv[abv::ncov];
        for (int i = k0; i < k1; ++i) {
          const abv::cluster_cov& c = abv::build_terms(cb, parm, tb.piece(i));
          const matrix& xi = xb.piece(i);
          tmult_into(xi, c.inv, xt);
          mult_into(xt, xi, q);
          scale_inplace(2.0, q);
          add_inplace(acc.m[0], q);
          if (cb.rebuilt) {
            for (int j = 0; j < abv::ncov; ++j) {
              mult_into(c.inv, c.d[j], t);
              mult_into(t, c.inv, inv_d_inv[j]);
            }
            for (int n = 0; n < 24; ++n) {
              const abv::pair_term& pt = abv::expected_pairs[n];
              terms[n] = trace_of_prod(inv_d_inv[pt.j], c.d[pt.k]);
            }
          }
          for (int n = 0; n < 24; ++n) acc.s[n] = acc.s[n] + terms[n];
        }
      });
  const matrix& bb = s.m[0];
  const double* cc = s.s.data();
  matrix h = newmat(abv::ncov, abv::ncov);
  for (int n = 0; n < 24; ++n) {
    const abv::pair_term& t = abv::expected_pairs[n];
    h(t.j, t.k) = cc[n];
    h(t.k, t.j) = cc[n];
  }
  return abv::assemble_hessian(bb, newmat(p, abv::ncov), h);
}
