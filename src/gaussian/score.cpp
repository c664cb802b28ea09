#include "score.h"

#include "blocks.h"
#include "corr.h"
#include "dec_pairs.h"
#include "inplace.h"
#include "structured.h"

// With W = R_k^-1 and u = W r_k / sigma2, M_k = u u' - W / sigma2, so that
//   sigma2 trace(M_k D) = sigma2 u' D u - trace(W D)
// for a correlation derivative D, and trace(M_k R_k) = r' W r / sigma2^2 -
// n / sigma2: nothing but W applied to the residuals, D applied to u, and
// trace(W D), which depends on the block alone.
//
// The fused passes of the restricted fit (reml.cpp) repeat these per-cluster
// terms: change both together (test_reml.cpp compares them bit for bit).

namespace {
double dot(const matrix& a, const matrix& b) {
  double s = 0.0;
  for (int i = 0; i < a.rows; ++i) s = s + a(i, 0) * b(i, 0);
  return s;
}
}  // namespace

score_cs score_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                      double rho) {
  need_same_clusters(y, x);
  const block_sums s = block_sum(
      y.size(), block_sums(2, {newmat(beta.rows, 1)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y;
        corr_inv w;
        matrix r, u, term;
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          const int nk = xk.rows;
          resid_into(yb.piece(k), xk, beta, r);
          if (nk != w.n || k == k0) inv_equi(rho, nk, w);
          inv_apply(w, r, u);
          scale_inplace(1.0 / sigma2, u);
          // D = J - I: u' D u = (1'u)^2 - u'u, trace(W D) = n (n - 1) b
          double su = 0.0;
          for (int i = 0; i < nk; ++i) su = su + u(i, 0);
          const double ru = dot(r, u);
          acc.s[0] = acc.s[0] + (ru / sigma2 - nk / sigma2);
          acc.s[1] = acc.s[1] + (sigma2 * (su * su - dot(u, u)) - nk * (nk - 1.0) * w.b);
          tmult_into(xk, u, term);
          plus_inplace(acc.m[0], term);
        }
      });
  return score_cs{s.m[0], 0.5 * s.s[0], 0.5 * s.s[1]};
}

matrix score_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                     const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const block_sums s = block_sum(x.size(), block_sums(2, {}), [&](int k0, int k1, block_sums& acc) {
    const clusters xb = x, yb = y, tb = times;
    inv_memo im;
    dec_pair_list pl;
    double tr[2] = {0.0, 0.0};
    matrix r, u, du[2];
    for (int k = k0; k < k1; ++k) {
      resid_into(yb.piece(k), xb.piece(k), beta, r);
      const matrix& tk = tb.piece(k);
      const corr_inv& w = inv_for(im, dec_block, params, tk);
      if (im.fresh) dec_traces(params, tk, w, 2, tr);
      dec_list_update(pl, im.fresh, params, tk, 2, &w);
      inv_apply(w, r, u);
      scale_inplace(1.0 / sigma2, u);
      dec_apply_list(pl, params, tk, u, 2, du, &w);
      acc.s[0] = acc.s[0] + (sigma2 * dot(u, du[0]) - tr[0]);
      acc.s[1] = acc.s[1] + (sigma2 * dot(u, du[1]) - tr[1]);
    }
  });
  matrix out = newmat(2, 1);
  out(0, 0) = 0.5 * s.s[0];
  out(1, 0) = 0.5 * s.s[1];
  return out;
}
