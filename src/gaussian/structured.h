// The block-diagonal evaluators (evaluators.h) and minus twice the
// log-likelihood (lik.h) in the algebra of each block's structure
// (corr_inv.h): O(n p^2) per cluster of n rows for compound symmetry and for
// the damped exponential in its flat and linear bands, one sweep per
// distinct block otherwise.  The numbers are those of the dense forms to
// rounding.  Arguments as in evaluators.h; sums over clusters by blocks
// (blocks.h).
#ifndef VEMO_GAUSSIAN_STRUCTURED_H
#define VEMO_GAUSSIAN_STRUCTURED_H

#include "../matrix/matrix"
#include "clusters.h"
#include "corr.h"
#include "corr_inv.h"

double logdet_sum(corr_block f, const matrix& par, const clusters& blocks);
matrix quadform_sum(corr_block f, const matrix& par, const clusters& x, const clusters& blocks,
                    int p);
matrix inrprod_sum(corr_block f, const matrix& par, const clusters& x, const clusters& z,
                   const clusters& blocks, int p, int q);
double m2ll_sum(corr_block f, const matrix& par, const clusters& x, const clusters& y,
                const clusters& blocks, const matrix& beta, double sigma2, int N);

// The inverse of the block f builds from a piece, built again only when the
// block changes from one cluster to the next (see reuse_block).
struct inv_memo {
  block_memo memo;
  corr_inv w;
  bool fresh = false;  // whether the last call built it
};
const corr_inv& inv_for(inv_memo& m, corr_block f, const matrix& par, const matrix& piece);

#endif
