// Working correlations whose alpha is a T x T matrix over the positions (or
// distinct times) 0 ... T-1: a fixed matrix the caller gives, and the
// unstructured correlation with unit diagonal.  Their inverse is unstrinv's.
#ifndef VEMO_GEE_CORR_MATRIX_H
#define VEMO_GEE_CORR_MATRIX_H

#include "types.h"

// Estimators (signature gee_estimator).
// The start value, T*T elements, returned as the T x T matrix: nothing is
// estimated.
matrix fixed_alp(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                 const matrix& alpha_start, double tol, int max_iter);
// alpha_uv = (mean of r_u r_v over the clusters observing both) / scale,
// the scale being pair_scale's; 1 on the diagonal, 0 for a pair never
// observed together.
matrix unstr_corr_alp(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                      const matrix& alpha_start, double tol, int max_iter);

#endif
