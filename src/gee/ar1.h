// First-order autoregressive working correlation alpha^|w_j - w_k| over
// whole-number waves (positions within the cluster by default): the
// least-squares estimate of alpha from the products of Pearson residuals of
// every pair.  Its inverse is fominv's, the times being the waves.
#ifndef VEMO_GEE_AR1_H
#define VEMO_GEE_AR1_H

#include "types.h"

// Estimator (signature gee_estimator).  Does not read the start value or
// the last two arguments.
matrix ls_ar1alp(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                 const matrix& alpha_start, double tol, int max_iter);

// The scale the pair products are standardized by: sum r^2 / N when phi is
// the engine's estimate sum r^2 / (N - p), phi itself when the scale is fixed.
double pair_scale(const matrix& r, const matrix& id, const matrix& times, double phi, int p);

#endif
