#include "score.h"

#include "blocks.h"
#include "corr.h"
#include "inplace.h"
#include "score_terms.h"

// With W = R_k^-1 and u = W r_k / sigma2, M_k = u u' - W / sigma2, so that
//   sigma2 trace(M_k D) = sigma2 u' D u - trace(W D)
// for a correlation derivative D, and trace(M_k R_k) = r' W r / sigma2^2 -
// n / sigma2: nothing but W applied to the residuals, D applied to u, and
// trace(W D), which depends on the block alone.

score_cs score_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                      double rho) {
  need_same_clusters(y, x);
  const block_sums s = block_sum(
      y.size(), block_sums(2, {newmat(beta.rows, 1)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y;
        score_cs_work c;
        matrix term;
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          const int nk = xk.rows;
          const double t = score_cs_cluster(c, xk, yb.piece(k), beta, sigma2, rho, k == k0);
          const double ru = dot_col(c.r, c.u);
          acc.s[0] = acc.s[0] + (ru / sigma2 - nk / sigma2);
          acc.s[1] = acc.s[1] + t;
          tmult_into(xk, c.u, term);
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
    score_dec_work c;
    double t[2];
    for (int k = k0; k < k1; ++k) {
      score_dec_cluster(c, xb.piece(k), yb.piece(k), tb.piece(k), beta, sigma2, params, t);
      acc.s[0] = acc.s[0] + t[0];
      acc.s[1] = acc.s[1] + t[1];
    }
  });
  matrix out = newmat(2, 1);
  out(0, 0) = 0.5 * s.s[0];
  out(1, 0) = 0.5 * s.s[1];
  return out;
}
