#include "hess.h"

#include "blocks.h"
#include "hess_terms.h"

// With W = R_k^-1, w = W r_k and u = w / sigma2 the blocks of hess.h are
//   beta, beta:  -X' W X / sigma2
//   beta, i:     -(W X)' (D_i u)
//   sigma2, sigma2: -(2 r'w / sigma2^2 - n / sigma2) / (2 sigma2)
//   sigma2, i:   -u' D_i u / 2
//   i, j:        (sigma2 u' D_ij u - trace(W D_ij)) / 2
//                - (2 sigma2 (D_i u)' W (D_j u) - trace(W D_i W D_j)) / 2
// for correlation derivatives D_i = dR/d_i and D_ij; the traces depend on
// the block alone.  Compound symmetry has D = J - I and D_ij = 0.

hess_cs hess_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                    double rho) {
  need_same_clusters(y, x);
  const int p = beta.rows;
  const block_sums s = block_sum(
      y.size(), block_sums(3, {newmat(p, p), newmat(p, 1)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y;
        hess_cs_work c;
        for (int k = k0; k < k1; ++k)
          hess_cs_cluster(c, xb.piece(k), yb.piece(k), beta, sigma2, rho, k == k0, acc);
      });
  return hess_cs_of(s);
}

hess_dec hess_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                      const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const int p = beta.rows;
  const block_sums s = block_sum(
      x.size(), block_sums(6, {newmat(p, 1), newmat(p, 1)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y, tb = times;
        hess_dec_work c;
        for (int k = k0; k < k1; ++k)
          hess_dec_cluster(c, xb.piece(k), yb.piece(k), tb.piece(k), beta, sigma2, params, acc);
      });
  return hess_dec_of(s);
}
