#include "evaluators.h"

#include <cmath>

#include "corr_inv.h"
#include "inplace.h"

// The block's log-determinant and inverse are built again only when the
// correlation block changes from one cluster to the next (see reuse_block).
// The log-determinant sums the logarithms of the pivots: their product
// underflows for large blocks.

double eval_det_bdmat(corr_block f, const matrix& par, const clusters& blocks) {
  double s = 0.0, ld = 0.0;
  matrix r;
  block_memo memo;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const matrix& b = blocks.piece(k);
    if (!reuse_block(memo, f, b)) {
      block_into(f, par, b, r);
      ld = isweep_logdet(r);
    }
    s = ld + s;
  }
  return s;
}

namespace {
// sum over clusters of X_k' R_k^-1 Z_k, the products taken left to right
matrix weighted_sum(corr_block f, const matrix& par, const clusters& x, const clusters& z,
                    const clusters& blocks, int p, int q) {
  matrix acc = newmat(p, q);
  matrix w, xw, term;
  block_memo memo;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& b = blocks.piece(k);
    if (!reuse_block(memo, f, b)) {
      block_into(f, par, b, w);
      isweep(w);
    }
    tmult_into(x.piece(k), w, xw);
    mult_into(xw, z.piece(k), term);
    add_inplace(acc, term);
  }
  return acc;
}
}  // namespace

matrix eval_quadform_bdmat(corr_block f, const matrix& par, const clusters& x,
                           const clusters& blocks, int p) {
  need_same_clusters(x, blocks);
  return weighted_sum(f, par, x, x, blocks, p, p);
}

matrix eval_wtd_inrprod(corr_block f, const matrix& par, const clusters& x, const clusters& z,
                        const clusters& blocks, int p, int q) {
  need_same_clusters(x, z);
  need_same_clusters(x, blocks);
  return weighted_sum(f, par, x, z, blocks, p, q);
}
