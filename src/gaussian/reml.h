// The term that the restricted (REML) likelihood adds to the profile of the
// full one: log det(X' R^-1 X) over the block-diagonal correlation R, and
// its first and second derivatives in the correlation parameters.  With
// A = X' R^-1 X, G_i = X' R^-1 R_i R^-1 X and
// H_ij = X' R^-1 (R_i R^-1 R_j + R_j R^-1 R_i - R_ij) R^-1 X,
//   d log det A / d_i      = -trace(A^-1 G_i)
//   d2 log det A / d_i d_j =  trace(A^-1 H_ij) - trace(A^-1 G_i A^-1 G_j).
// Arguments are per-cluster pieces as in evaluators.h; p is the columns of X.
#ifndef VEMO_GAUSSIAN_REML_H
#define VEMO_GAUSSIAN_REML_H

#include "../matrix/matrix"
#include "clusters.h"

struct xrx_terms {
  double logdet;  // log det(X' R^-1 X)
  matrix grad;    // q x 1
  matrix hess;    // q x q, symmetric
};

// Compound symmetry: q = 1 (rho).
xrx_terms xrx_logdet_cs(const clusters& x, double rho, int p);

// Damped exponential: q = 2 (gamma, theta); params as in dec.h.
xrx_terms xrx_logdet_dec(const clusters& x, const clusters& times, const matrix& params, int p);

#endif
