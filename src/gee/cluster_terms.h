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
// Scores of consecutive clusters waiting to be added to mid.  Added
// together (mid_flush), each element of mid takes the same products in the
// same order as when each cluster adds its own, but is read and written
// once for them all instead of once per cluster.
struct score_buffer {
  std::vector<double> s;  // count scores of p elements, in cluster order
  int count = 0;
};

// With sb, the cluster's score joins sb (which adds the scores it holds to
// mid when it is full) in place of being added to mid at once; the caller
// then calls mid_flush before it reads mid.
void cluster_terms(const double* b, const double* r, const double* rinv, int n, int p,
                   std::vector<double>& work, double* h, double* g, double* mid, double* quad,
                   score_buffer* sb = nullptr);

// cluster_terms with R^-1 = I for clusters of 1 to 8 rows of finite values
// (else false, nothing added), the same numbers, but adding to h's upper
// half only: the caller mirrors h (mirror_upper) once its clusters are
// summed, as it does mid.
bool identity_cluster_terms(const double* b, const double* r, int n, int p,
                            std::vector<double>& work, double* h, double* g, double* mid,
                            double* quad, score_buffer* sb = nullptr);

// The score of one cluster added to mid's upper half, or held in sb.
void mid_add(const double* score, int p, double* mid, score_buffer* sb);

// The scores held in sb added to mid's upper half, in their order; sb empties.
void mid_flush(score_buffer& sb, int p, double* mid);

// The lower half of the p x p matrix m set to its upper half.
void mirror_upper(int p, double* m);

#endif
