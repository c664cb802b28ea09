// First-order autoregressive working correlation alpha^|w_j - w_k| over
// whole-number waves (positions within the cluster by default): the
// least-squares estimate of alpha from the products of Pearson residuals of
// every pair.  Its inverse is fominv's, the times being the waves.
#ifndef VEMO_GEE_AR1_H
#define VEMO_GEE_AR1_H

#include <vector>

#include "pieces.h"
#include "types.h"

// Estimator (signature gee_estimator).  Does not read the start value or
// the last two arguments.
matrix ls_ar1alp(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                 const matrix& alpha_start, double tol, int max_iter);

// The scale the pair products are standardized by: sum r^2 / N when phi is
// the engine's estimate sum r^2 / (N - p), phi itself when the scale is fixed.
double pair_scale(const matrix& r, const matrix& id, const matrix& times, double phi, int p);

// The pair counts and product sums by lag l (count[l], prod[l]) of clusters
// k0 to k1 - 1, added to the vectors, which grow to the largest lag.
void ar1_lag_range(const matrix& r, const matrix& times, const cluster_runs& runs, int k0, int k1,
                   std::vector<double>& count, std::vector<double>& prod);

// alpha from the sums by lag of all clusters and the pair scale s.
double ar1_ls_estimate(const std::vector<double>& count, const std::vector<double>& prod, double s);

#endif
