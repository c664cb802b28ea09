// One cluster's contributions to the sums of a pass, formed in one sweep.
#ifndef VEMO_GEE_CLUSTER_TERMS_H
#define VEMO_GEE_CLUSTER_TERMS_H

#include <vector>

// With B (n x p, row-major), r (n) and R^-1 (n x n) of a cluster and
// br = B' R^-1:
//   h += br B,  g += br r,  quad += (r' R^-1) r,
//   mid += (((br r) r') R^-1) B,
// every product's element summed over its inner index in ascending order
// from 0.0, and every element of (br r) r' formed as 0.0 + (br r)_a r_j: the
// numbers the matrix products give.  work is scratch space kept by the caller.
void cluster_terms(const double* b, const double* r, const double* rinv, int n, int p,
                   std::vector<double>& work, double* h, double* g, double* mid, double* quad);

#endif
