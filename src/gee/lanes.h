// Two-lane double vectors (GCC's vector extension, which clang shares) for
// the inner loops of the cluster terms and the design's cross-product.  A
// lane is a separate sum: a loop over lanes adds each element's terms in
// the order a loop over elements would.  VEMO_LANES is 0 where the
// compiler has no such vectors; the loops then take one element at a time.
#ifndef VEMO_GEE_LANES_H
#define VEMO_GEE_LANES_H

#include <cstring>

#if defined(__GNUC__)
#define VEMO_LANES 1
typedef double lanes2 __attribute__((vector_size(16)));
inline lanes2 load2(const double* x) {
  lanes2 v;
  std::memcpy(&v, x, sizeof v);
  return v;
}
inline void store2(double* x, lanes2 v) { std::memcpy(x, &v, sizeof v); }
#else
#define VEMO_LANES 0
#endif

#endif
