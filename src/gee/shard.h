// The fit's pass for a worker that holds some of the clusters: the sums over
// its clusters for the parameters the master sends.  The master adds every
// worker's sums in worker order and takes the fit's own steps from the
// totals (gee_step, gee_summarize, and the estimators' last steps:
// exch_finish, unstr_finish, markov_finish, equi_finish), so that it fits
// what the engine fits on the whole data, to rounding.
#ifndef VEMO_GEE_SHARD_H
#define VEMO_GEE_SHARD_H

#include <vector>

#include "driver.h"
#include "pass.h"

// The residuals at beta into v (v.e: the raw ones, for corr_equi_raw), the
// sum of the squared r from 0.0 in row order, and for the unstructured
// model the largest last position of a cluster, for ar1 and the
// unstructured correlation the largest wave or position (0 otherwise).
struct shard_start {
  double ssq, top;
};
shard_start shard_residuals(const gee_family& fam, int code, const gee_data& d, const matrix& beta,
                            pass_values& v);

// The moment sums of the direct estimators on the residuals r: the
// exchangeable (cross, pairs), the unstructured a and c at dimension dim
// (each dim x dim, row after row), ar1's pair counts and product sums by
// lag 0 to dim - 1, or the unstructured correlation's product sums and
// counts by pair of positions (dim x dim each).  Nothing for the
// independence and fixed models.
std::vector<double> shard_moments(int code, const gee_data& d, const matrix& r, int dim);

// The estimating function's sums (u, info, w) at each of the points, on the
// residuals r (the raw ones for corr_equi_raw) and scale phi.
std::vector<double> shard_estfun(const gee_corr& corr, const gee_data& d, const matrix& r,
                                 double phi, const std::vector<double>& points);

// The cluster terms at beta with the working correlation at alpha (the
// unstructured: the T x T estimate): h, g, mid (row after row), quad, and the
// quasi-likelihood (NaN without with_quasi), p * p + p + p * p + 2 numbers.
// v: the pass's values at beta, formed here unless have_values says they
// are (those of shard_residuals at the same beta: the same numbers).
std::vector<double> shard_terms(const gee_family& fam, const gee_corr& corr, const gee_data& d,
                                const matrix& beta, const matrix& alpha, pass_values& v,
                                bool have_values, bool with_quasi);

// The quasi-likelihood of the means in v (pass_quasi over all clusters).
double shard_quasi(const gee_family& fam, const gee_data& d, const pass_values& v);

#endif
