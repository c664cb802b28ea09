// Log-determinant and weighted inner product summed over clusters.
#include <cmath>

#include "bivariate.h"
#include "model.h"

double abv_log_det(const pieces& time, const matrix& parm) {
  double s = 0.0;
  for (const matrix& t : time) s = s + std::log(symdet(abvdec(parm, t))(0, 0));
  return s;
}

matrix abv_wtd_inrprod(const pieces& x, const pieces& z, const pieces& time, const matrix& parm,
                       int p, int q) {
  matrix acc = newmat(p, q);
  for (std::size_t i = 0; i < time.size(); ++i) {
    const matrix inv = sweep(abvdec(parm, time[i]));
    acc += (transp(x[i]) * inv) * z[i];
  }
  return acc;
}
