// Expected Hessian of F: 2 X' S^-1 X for the coefficients, zero between
// coefficients and covariance parameters, and tr(S^-1 D_j S^-1 D_k) for the
// 24 covariance pairs it carries.  Needs neither responses nor coefficients.
#include "../gaussian/inplace.h"
#include "blocks.h"
#include "cluster_terms.h"
#include "model.h"

// The 24 traces depend on the cluster's times alone: a cluster observed at
// the previous cluster's times adds the same numbers again.
matrix abv_exphess(const clusters& x, const clusters& time, const matrix& parm, int p) {
  matrix bb = newmat(p, p);
  double cc[24] = {0.0}, terms[24] = {0.0};
  abv::cluster_builder cb = abv::make_builder(abv::with_derivs);
  matrix xt, q, t, inv_d_inv[abv::ncov];
  for (std::size_t i = 0; i < time.size(); ++i) {
    const abv::cluster_cov& c = abv::build_terms(cb, parm, time.piece(i));
    const matrix& xi = x.piece(i);
    tmult_into(xi, c.inv, xt);
    mult_into(xt, xi, q);
    scale_inplace(2.0, q);
    add_inplace(bb, q);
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
    for (int n = 0; n < 24; ++n) cc[n] = cc[n] + terms[n];
  }
  matrix h = newmat(abv::ncov, abv::ncov);
  for (int n = 0; n < 24; ++n) {
    const abv::pair_term& t = abv::expected_pairs[n];
    h(t.j, t.k) = cc[n];
    h(t.k, t.j) = cc[n];
  }
  return abv::assemble_hessian(bb, newmat(p, abv::ncov), h);
}
