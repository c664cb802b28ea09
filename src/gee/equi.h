// Equicorrelation estimator: an estimating function for the exchangeable
// parameter built from the triangular factors of each cluster's inverse
// working correlation, in the order of the observations and reversed.
#ifndef VEMO_GEE_EQUI_H
#define VEMO_GEE_EQUI_H

#include "pieces.h"
#include "types.h"

// Forward difference, step h, of the unit lower factor L of f(alpha) = L D L'.
matrix diffL(gee_inverse f, const matrix& alpha, int n, const matrix& times, double h);
// Forward difference, step h, of K L_K K, L_K the unit lower factor of K f(alpha) K.
matrix diffLK(gee_inverse f, const matrix& alpha, int n, const matrix& times, double h);

// Estimating function (signature gee_estfun); reads neither phi nor p.
matrix UJ_equi_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                    const matrix& alpha);

// The clusters of (r, times), found once for the many evaluations of one
// solver call; r and times must outlive it.
struct equi_clusters {
  const matrix* r;
  const matrix* times;
  cluster_runs runs;
};

// Raises what UJ_equi_eval raises for these arguments before its first cluster.
equi_clusters equi_prepare(const matrix& r, const matrix& id, const matrix& times);

// UJ_equi_eval(r, id, times, phi, p, alpha) for the arguments the clusters
// were prepared on: the same numbers.
matrix equi_eval(const equi_clusters& q, const matrix& alpha);

// U's sum over clusters k0 to k1 - 1 from 0.0 in cluster order, and the
// function's column from U's sum over all clusters.
double equi_range(const equi_clusters& q, const matrix& alpha, int k0, int k1);
matrix equi_finish(double u);

#endif
