// Expected Hessian of F: 2 X' S^-1 X for the coefficients, zero between
// coefficients and covariance parameters, and tr(S^-1 D_j S^-1 D_k) for the
// 24 covariance pairs it carries.  Needs neither responses nor coefficients.
#include "blocks.h"
#include "cluster_terms.h"
#include "model.h"

matrix abv_exphess(const pieces& x, const pieces& time, const matrix& parm, int p) {
  matrix bb = newmat(p, p);
  double cc[24] = {0.0};
  for (std::size_t i = 0; i < time.size(); ++i) {
    const abv::cluster_cov c = abv::cluster_terms(parm, time[i], true);
    bb += 2.0 * ((transp(x[i]) * c.inv) * x[i]);
    matrix inv_d_inv[abv::ncov];
    for (int j = 0; j < abv::ncov; ++j) inv_d_inv[j] = (c.inv * c.d[j]) * c.inv;
    for (int n = 0; n < 24; ++n) {
      const abv::pair_term& t = abv::expected_pairs[n];
      cc[n] = cc[n] + abv::trace_prod(inv_d_inv[t.j], c.d[t.k]);
    }
  }
  matrix h = newmat(abv::ncov, abv::ncov);
  for (int n = 0; n < 24; ++n) {
    const abv::pair_term& t = abv::expected_pairs[n];
    h(t.j, t.k) = cc[n];
    h(t.k, t.j) = cc[n];
  }
  return abv::assemble_hessian(bb, newmat(p, abv::ncov), h);
}
