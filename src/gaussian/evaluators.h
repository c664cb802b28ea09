// Block-diagonal evaluators: log-determinant, quadratic form and weighted
// inner product of a correlation matrix with one block per cluster, without
// forming the full matrix.  The blocks are pure correlations (no variance).
//
// Arguments are per-cluster pieces (piece k of every argument belongs to
// cluster k; see clusters.h); `blocks` is the piece handed to the
// correlation model (the times for the damped exponential; for compound
// symmetry any piece whose rows are the cluster sizes).  p and q are the
// columns of X and Z, so that a call without clusters still returns a zero
// p x p or p x q matrix.
#ifndef VEMO_GAUSSIAN_EVALUATORS_H
#define VEMO_GAUSSIAN_EVALUATORS_H

#include "../matrix/matrix"
#include "clusters.h"
#include "corr.h"

// sum over clusters of log det R_k (0.0 without clusters)
double eval_det_bdmat(corr_block f, const matrix& par, const clusters& blocks);

// sum over clusters of X_k' R_k^-1 X_k, p x p
matrix eval_quadform_bdmat(corr_block f, const matrix& par, const clusters& x,
                           const clusters& blocks, int p);

// sum over clusters of X_k' R_k^-1 Z_k, p x q
matrix eval_wtd_inrprod(corr_block f, const matrix& par, const clusters& x, const clusters& z,
                        const clusters& blocks, int p, int q);

#endif
