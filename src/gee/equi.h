// Equicorrelation estimator: an estimating function for the exchangeable
// parameter built from the triangular factors of each cluster's inverse
// working correlation, in the order of the observations and reversed.
#ifndef VEMO_GEE_EQUI_H
#define VEMO_GEE_EQUI_H

#include "types.h"

// Forward difference, step h, of the unit lower factor L of f(alpha) = L D L'.
matrix diffL(gee_inverse f, const matrix& alpha, int n, const matrix& times, double h);
// Forward difference, step h, of K L_K K, L_K the unit lower factor of K f(alpha) K.
matrix diffLK(gee_inverse f, const matrix& alpha, int n, const matrix& times, double h);

// Estimating function (signature gee_estfun); reads neither phi nor p.
matrix UJ_equi_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                    const matrix& alpha);

#endif
