#include "score.h"

#include "corr.h"
#include "dec.h"

namespace {
matrix m_of(const matrix& b, const matrix& r, const matrix& v) {
  return (b * (r * transp(r) - v)) * b;
}
}  // namespace

score_cs score_mvg_cs(const std::vector<matrix>& x, const std::vector<matrix>& y,
                      const matrix& beta, double sigma2, double rho) {
  need_same_clusters(y, x);
  matrix g = newmat(beta.rows, 1);
  double s_sigma2 = 0.0, s_rho = 0.0;
  for (std::size_t k = 0; k < y.size(); ++k) {
    const int nk = x[k].rows;
    const matrix r = y[k] - x[k] * beta;
    const matrix c = cs(rho, nk);
    const matrix v = sigma2 * c;
    const matrix b = sweep(v);
    const matrix m = m_of(b, r, v);
    s_rho = s_rho + trace((m * sigma2) * d_cs_d_rho(nk));
    s_sigma2 = s_sigma2 + trace(m * c);
    g += (transp(x[k]) * b) * r;
  }
  return score_cs{g, 0.5 * s_sigma2, 0.5 * s_rho};
}

matrix score_mvg_dec(const std::vector<matrix>& x, const std::vector<matrix>& y,
                     const std::vector<matrix>& times, const matrix& beta, double sigma2,
                     const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  double s_gamma = 0.0, s_theta = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix r = y[k] - x[k] * beta;
    const matrix v = sigma2 * dec(params, times[k]);
    const matrix b = sweep(v);
    const matrix m = m_of(b, r, v);
    s_gamma = s_gamma + trace((m * sigma2) * d_dec_d_gamma(params, times[k]));
    s_theta = s_theta + trace((m * sigma2) * d_dec_d_theta(params, times[k]));
  }
  matrix out = newmat(2, 1);
  out(0, 0) = 0.5 * s_gamma;
  out(1, 0) = 0.5 * s_theta;
  return out;
}
