// Minus twice the Gaussian log-likelihood of a linear mean model whose
// cluster covariance is V_k = sigma2 R_k:
//   N log(2 pi) + sum_k log det V_k + sum_k r_k' V_k^-1 r_k,  r_k = y_k - X_k beta.
#ifndef VEMO_GAUSSIAN_LIK_H
#define VEMO_GAUSSIAN_LIK_H

#include "../matrix/matrix"
#include "clusters.h"
#include "corr.h"

// log(2 pi), the constant per observation
extern const double mvn_log_2pi;

// Compound symmetry: X n x p, y and id n x 1, beta p x 1.
double mvnlik(const matrix& X, const matrix& y, const matrix& id, const matrix& beta, double sigma2,
              double rho);

// Damped exponential: times n x 1, params (gamma, theta) 2 x 1.  Note that
// params comes before sigma2 here, unlike rho in mvnlik.
double tesk_mvnlik(const matrix& X, const matrix& y, const matrix& id, const matrix& times,
                   const matrix& beta, const matrix& params, double sigma2);

// The same from per-cluster pieces; `blocks` is what the correlation model
// reads (see evaluators.h) and N the number of observations.
double mvn_value(corr_block f, const matrix& par, const clusters& x, const clusters& y,
                 const clusters& blocks, const matrix& beta, double sigma2, int N);

#endif
