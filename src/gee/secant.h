// Root finder for a correlation parameter: a grid search for the smallest
// |U| followed by secant steps.
#ifndef VEMO_GEE_SECANT_H
#define VEMO_GEE_SECANT_H

#include "types.h"

matrix kro_generic_eval(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                        double phi, int p, const matrix& alpha);

// The point among lo, lo + step, ... (n of them, step (hi - lo)/n) with the
// smallest |U|; [0] when n < 1 or when no |U| falls below 100000.
matrix kro_grid_minabs(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                       double phi, int p, const matrix& alpha, double lo, double hi, int n);

// Secant iteration from the best grid point x0 and x1 = x0 + step, until the
// last step and the last value are both within tol, a value that is not a
// number appears, or max_iter steps have been taken.  Returns the 4x1 column
// (newest iterate, the three rows of the last evaluation); at the step bound
// the newest iterate too.  With no evaluation at all (max_iter < 1, or a first
// test already met) the last three rows are 0.
matrix kro_secant_solve(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                        double phi, int p, const matrix& alpha, double lo, double hi, int n,
                        double step, double tol, int max_iter);

#endif
