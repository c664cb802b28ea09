#include "lik.h"

#include <cmath>

#include "corr_inv.h"
#include "inplace.h"
#include "structured.h"

const double mvn_log_2pi = 1.8378770664093453;

// B_k and its determinant depend on the cluster's correlation block alone:
// they are built again only when the block changes (see reuse_block).
double mvn_value(corr_block f, const matrix& par, const clusters& x, const clusters& y,
                 const clusters& blocks, const matrix& beta, double sigma2, int N) {
  need_same_clusters(x, y);
  need_same_clusters(x, blocks);
  double s = 0.0;
  matrix b, r, t, q;
  double logd = 0.0;
  block_memo memo;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& bk = blocks.piece(k);
    const bool again = !reuse_block(memo, f, bk);
    if (again) {
      block_into(f, par, bk, b);
      scale_inplace(sigma2, b);
      // the log of the determinant of the inverse is -log det V_k, from
      // the pivots (their product underflows for large blocks)
      logd = -isweep_logdet(b);
    }
    resid_into(y.piece(k), x.piece(k), beta, r);
    tmult_into(r, b, t);
    mult_into(t, r, q);
    s = s + (q(0, 0) - logd);
  }
  return s + N * mvn_log_2pi;
}

double mvnlik(const matrix& X, const matrix& y, const matrix& id, const matrix& beta, double sigma2,
              double rho) {
  const std::vector<matrix> x = split_vec(X, id);
  return m2ll_sum(cs_block, mat11(rho), x, split_vec(y, id), x, beta, sigma2, y.rows);
}

double tesk_mvnlik(const matrix& X, const matrix& y, const matrix& id, const matrix& times,
                   const matrix& beta, const matrix& params, double sigma2) {
  return m2ll_sum(dec_block, params, split_vec(X, id), split_vec(y, id), split_vec(times, id), beta,
                  sigma2, y.rows);
}
