#include "evaluators.h"

#include <cmath>

double eval_det_bdmat(corr_block f, const matrix& par, const std::vector<matrix>& blocks) {
  double s = 0.0;
  for (const matrix& b : blocks) s = std::log(symdet(f(par, b))(0, 0)) + s;
  return s;
}

matrix eval_quadform_bdmat(corr_block f, const matrix& par, const std::vector<matrix>& x,
                           const std::vector<matrix>& blocks, int p) {
  need_same_clusters(x, blocks);
  matrix acc = newmat(p, p);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix w = sweep(f(par, blocks[k]));
    acc += (transp(x[k]) * w) * x[k];
  }
  return acc;
}

matrix eval_wtd_inrprod(corr_block f, const matrix& par, const std::vector<matrix>& x,
                        const std::vector<matrix>& z, const std::vector<matrix>& blocks, int p,
                        int q) {
  need_same_clusters(x, z);
  need_same_clusters(x, blocks);
  matrix acc = newmat(p, q);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix w = sweep(f(par, blocks[k]));
    acc += (transp(x[k]) * w) * z[k];
  }
  return acc;
}
