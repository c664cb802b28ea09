// Independence, exchangeable and unstructured working correlations and the
// moment estimator of the scale.
#ifndef VEMO_GEE_BASIC_CORR_H
#define VEMO_GEE_BASIC_CORR_H

#include "types.h"

// Estimators (signature gee_estimator).  None reads the start value or the
// last two arguments.
matrix zeralp(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
              const matrix& alpha_start, double tol, int max_iter);
matrix LZ_exchalp(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                  const matrix& alpha_start, double tol, int max_iter);
matrix Pomrel_unstr(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                    const matrix& alpha_start, double tol, int max_iter);

// Inverse builders (signature gee_inverse).
matrix mident(const matrix& alpha, int n, const matrix& times);
matrix exinv(const matrix& alpha, int n, const matrix& times);
matrix unstrinv(const matrix& alpha, int n, const matrix& times);

// Sum of squared residuals over N - p; reads r and p only.
double LZ_scalefun(const matrix& r, const matrix& id, const matrix& times, int p);

#endif
