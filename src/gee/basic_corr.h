// Independence, exchangeable and unstructured working correlations and the
// moment estimator of the scale.
#ifndef VEMO_GEE_BASIC_CORR_H
#define VEMO_GEE_BASIC_CORR_H

#include "pieces.h"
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

// The sums of LZ_exchalp over clusters k0 to k1 - 1, each from 0.0 in
// cluster order, and the estimate from the sums of all clusters.
struct exch_sums {
  double cross, pairs;
};
exch_sums exch_range(const matrix& r, const cluster_runs& runs, int k0, int k1);
double exch_finish(const exch_sums& s, double phi, int p);

// Pomrel_unstr in the same pieces: the largest last position of clusters
// k0 to k1 - 1 (0 for none), the dimension it gives, the sums of products
// and the pair counts of those clusters at that dimension (a and c, which
// must be dim x dim zeros or earlier sums), and the estimate from the sums
// of all m clusters.
double unstr_top(const matrix& times, const cluster_runs& runs, int k0, int k1);
int unstr_dim(double top);
void unstr_range(const matrix& r, const matrix& times, const cluster_runs& runs, int k0, int k1,
                 matrix& a, matrix& c);
matrix unstr_finish(matrix a, matrix c, int m, int p);

#endif
