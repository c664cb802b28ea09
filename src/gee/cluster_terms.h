// One cluster's contributions to the sums of a pass, formed in one sweep.
#ifndef VEMO_GEE_CLUSTER_TERMS_H
#define VEMO_GEE_CLUSTER_TERMS_H

#include <vector>

// With B (n x p, row-major), r (n) and R^-1 (n x n) of a cluster and
// br = B' R^-1:
//   h += br B,  g += br r,  quad += (r' R^-1) r,  mid += (br r)(br r)',
// every product's element summed over its inner index in ascending order
// from 0.0: the numbers the matrix products give.  mid is symmetric: only
// its upper half (column >= row) is added to, and the caller mirrors it
// (mirror_upper) once all its clusters are summed.  work is scratch space
// kept by the caller.
void cluster_terms(const double* b, const double* r, const double* rinv, int n, int p,
                   std::vector<double>& work, double* h, double* g, double* mid, double* quad);

// The lower half of the p x p matrix m set to its upper half.
void mirror_upper(int p, double* m);

#endif
