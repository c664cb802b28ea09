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
#include "hess.h"

struct xrx_terms {
  double logdet;  // log det(X' R^-1 X)
  matrix grad;    // q x 1
  matrix hess;    // q x q, symmetric
};

// Compound symmetry: q = 1 (rho).
xrx_terms xrx_logdet_cs(const clusters& x, double rho, int p);

// Damped exponential: q = 2 (gamma, theta); params as in dec.h.
xrx_terms xrx_logdet_dec(const clusters& x, const clusters& times, const matrix& params, int p);

// The fused passes of the restricted fit: in one pass over the clusters,
// the full likelihood's score or Hessian in the correlation parameters at
// (beta, sigma2), exactly as score_mvg_* and hess_mvg_* give them, and the
// term above from the same per-cluster products.  The score pass takes
// A = X' R^-1 X from the caller (the fit has it from the profile's pass)
// and gives the term's gradient alone.
struct reml_score {
  matrix score;  // q x 1: dl/d(correlation parameters)
  matrix grad;   // q x 1: d log det(X' R^-1 X)
};
reml_score reml_score_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                         double rho, const matrix& xwx);
reml_score reml_score_dec(const clusters& x, const clusters& y, const clusters& times,
                          const matrix& beta, double sigma2, const matrix& params,
                          const matrix& xwx);

struct reml_hess_cs {
  hess_cs lik;
  xrx_terms xrx;
};
// The damped exponential's also give X' R^-1 X and X' R^-1 r (r = y - X
// beta), the blocks the engine's Hessian leaves out, as the quadratic form
// and inner product evaluators sum them.
struct reml_hess_dec {
  hess_dec lik;
  matrix xwx;  // p x p
  matrix xwr;  // p x 1
  xrx_terms xrx;
};
reml_hess_cs reml_hess_mvg_cs(const clusters& x, const clusters& y, const matrix& beta,
                              double sigma2, double rho);
reml_hess_dec reml_hess_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                                const matrix& beta, double sigma2, const matrix& params);

#endif
