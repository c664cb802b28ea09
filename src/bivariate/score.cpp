// Gradient of F: -2 sum X_i' Sigma_i^-1 r_i for the coefficients and
// -sum tr(A_i D_k), A_i = Sigma_i^-1 (r_i r_i' - Sigma_i) Sigma_i^-1, for the
// covariance parameters.
#include "blocks.h"
#include "cluster_terms.h"
#include "model.h"

matrix abv_score(const pieces& x, const pieces& y, const pieces& time, const matrix& beta,
                 const matrix& parm) {
  const int p = beta.rows;
  matrix u = newmat(p, 1);
  double g[abv::ncov] = {0.0};
  for (std::size_t i = 0; i < time.size(); ++i) {
    const matrix r = y[i] - x[i] * beta;
    const matrix k = r * transp(r);
    const abv::cluster_cov c = abv::cluster_terms(parm, time[i], true);
    u = u + (transp(x[i]) * c.inv) * r;
    const matrix a = (c.inv * (k - c.sigma)) * c.inv;
    for (int j = 0; j < abv::ncov; ++j) g[j] = g[j] - abv::trace_prod(a, c.d[j]);
  }
  u = -2.0 * u;
  matrix out = newmat(p + abv::ncov, 1);
  plug(u, out, 0, 0);
  for (int j = 0; j < abv::ncov; ++j) out(p + j, 0) = g[j];
  return out;
}
