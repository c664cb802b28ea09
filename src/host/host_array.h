// A core matrix over an n x c array the host owns, for the lifetime of this
// object: the block is taken back before the matrix is destroyed, so the
// host's array is never freed or reallocated by the core.
#ifndef VEMO_HOST_HOST_ARRAY_H
#define VEMO_HOST_HOST_ARRAY_H

#include "../matrix/matrix"
#include "guard.h"

struct host_array {
  matrix& m;
  host_array(matrix& target, double* x, int n, int c) : m(target) {
    m.rows = n;
    m.cols = c;
    m.data = x;
  }
  ~host_array() {
    m.data = nullptr;
    m.rows = 0;
    m.cols = 0;
  }
  host_array(const host_array&) = delete;
  host_array& operator=(const host_array&) = delete;
};

// Identifiers must count and cut into the same clusters (whole numbers in
// runs); returns the number of clusters.
inline int host_cluster_runs(const matrix& id) {
  const int counted = cluscount(id), cut = runcount(id);
  if (counted != cut)
    host_raise("cluster identifiers are not whole numbers: %d clusters counted, %d cut", counted,
               cut);
  return cut;
}

#endif
