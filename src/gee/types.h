// Function types through which the driver selects a working-correlation
// model.  Arguments that a function only reads are taken as const matrix&.
#ifndef VEMO_GEE_TYPES_H
#define VEMO_GEE_TYPES_H

#include "../matrix/matrix"

// Inverse working correlation of one cluster: (alpha, cluster size, times).
typedef matrix (*gee_inverse)(const matrix& alpha, int n, const matrix& times);

// Estimating function for a correlation parameter: (residuals, identifiers,
// times, scale, number of coefficients, alpha); returns a 3x1 column whose
// first element is the function's value.
typedef matrix (*gee_estfun)(const matrix& r, const matrix& id, const matrix& times, double phi,
                             int p, const matrix& alpha);

// Direct estimator of the correlation parameter: as above, then the alpha
// start vector, the solver tolerance and the solver iteration argument.
typedef matrix (*gee_estimator)(const matrix& r, const matrix& id, const matrix& times, double phi,
                                int p, const matrix& alpha_start, double tol, int max_iter);

#endif
