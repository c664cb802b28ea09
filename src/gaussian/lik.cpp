#include "lik.h"

#include <cmath>

const double mvn_log_2pi = 1.8378770664093453;

double mvn_value(corr_block f, const matrix& par, const std::vector<matrix>& x,
                 const std::vector<matrix>& y, const std::vector<matrix>& blocks,
                 const matrix& beta, double sigma2, int N) {
  need_same_clusters(x, y);
  need_same_clusters(x, blocks);
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix b = sweep(sigma2 * f(par, blocks[k]));
    const matrix r = y[k] - x[k] * beta;
    const matrix q = (transp(r) * b) * r;
    // the determinant of the inverse: its log is -log det V_k
    const double d = symdet(b)(0, 0);
    s = s + (q(0, 0) - std::log(d));
  }
  return s + N * mvn_log_2pi;
}

double mvnlik(const matrix& X, const matrix& y, const matrix& id, const matrix& beta, double sigma2,
              double rho) {
  const std::vector<matrix> x = split_vec(X, id);
  return mvn_value(cs_block, mat11(rho), x, split_vec(y, id), x, beta, sigma2, y.rows);
}

double tesk_mvnlik(const matrix& X, const matrix& y, const matrix& id, const matrix& times,
                   const matrix& beta, const matrix& params, double sigma2) {
  return mvn_value(dec_block, params, split_vec(X, id), split_vec(y, id), split_vec(times, id),
                   beta, sigma2, y.rows);
}
