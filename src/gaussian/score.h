// Scores of the Gaussian log-likelihood l (minus one half of the value in
// lik.h) with V_k = sigma2 R_k.  With B_k = V_k^-1 and
// M_k = B_k (r_k r_k' - V_k) B_k, a covariance parameter's score is
// 1/2 sum_k trace(M_k dV_k) and the beta score sum_k X_k' B_k r_k.
//
// Arguments are per-cluster pieces of X (n_k x p), y and, for the damped
// exponential, the times (n_k x 1); beta is p x 1.
#ifndef VEMO_GAUSSIAN_SCORE_H
#define VEMO_GAUSSIAN_SCORE_H

#include "../matrix/matrix"
#include "clusters.h"

struct score_cs {
  matrix beta;  // p x 1
  double sigma2;
  double rho;
};

score_cs score_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                      double rho);

// Only the correlation parameters: a 2 x 1 column (dl/dgamma, dl/dtheta).
matrix score_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                     const matrix& beta, double sigma2, const matrix& params);

#endif
