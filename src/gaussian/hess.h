// Observed Hessian blocks of the Gaussian log-likelihood l (the second
// derivatives of l itself, with the residuals entering through r_k r_k').
// With B_k = V_k^-1, C1_k = B_k (2 K_k - V_k) B_k, C2_k = B_k (K_k - V_k) B_k
// and K_k = r_k r_k', each block is a sum over clusters of
//   beta, beta:     -X_k' B_k X_k
//   beta, i:        -X_k' B_k V_i B_k r_k
//   i, j:           -1/2 trace(B_k V_i C1_k V_j) + 1/2 trace(C2_k V_ij)
// for covariance parameters i, j.  The beta-sigma2 block is not produced.
// Arguments are per-cluster pieces as in score.h.
#ifndef VEMO_GAUSSIAN_HESS_H
#define VEMO_GAUSSIAN_HESS_H

#include "../matrix/matrix"
#include "clusters.h"

struct hess_cs {
  matrix beta;      // p x p
  matrix beta_rho;  // p x 1
  double sigma2;
  double sigma2_rho;
  double rho;
};

struct hess_dec {
  matrix beta_gamma;  // p x 1
  matrix beta_theta;  // p x 1
  double sigma2;
  double sigma2_gamma;
  double sigma2_theta;
  matrix corr;  // 2 x 2 for (gamma, theta), symmetric
};

hess_cs hess_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                    double rho);

hess_dec hess_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                      const matrix& beta, double sigma2, const matrix& params);

#endif
