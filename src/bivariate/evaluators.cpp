// Log-determinant and weighted inner product summed over clusters.  Sigma
// and its inverse are built again only when a cluster's times differ from
// the previous cluster's (see cluster_builder).
#include <cmath>

#include "../gaussian/inplace.h"
#include "bivariate.h"
#include "cluster_terms.h"
#include "model.h"

double abv_log_det(const clusters& time, const matrix& parm) {
  double s = 0.0, ld = 0.0;
  abv::cluster_builder cb = abv::make_builder(abv::sigma_only);
  for (std::size_t i = 0; i < time.size(); ++i) {
    const abv::cluster_cov& c = abv::build_terms(cb, parm, time.piece(i));
    if (cb.rebuilt) ld = std::log(symdet(c.sigma)(0, 0));
    s = s + ld;
  }
  return s;
}

matrix abv_wtd_inrprod(const clusters& x, const clusters& z, const clusters& time,
                       const matrix& parm, int p, int q) {
  matrix acc = newmat(p, q);
  abv::cluster_builder cb = abv::make_builder(abv::with_inverse);
  matrix xt, term;
  for (std::size_t i = 0; i < time.size(); ++i) {
    const abv::cluster_cov& c = abv::build_terms(cb, parm, time.piece(i));
    tmult_into(x.piece(i), c.inv, xt);
    mult_into(xt, z.piece(i), term);
    add_inplace(acc, term);
  }
  return acc;
}
