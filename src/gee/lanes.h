// Two- and four-lane double vectors (GCC's vector extension, which clang
// shares) for the inner loops of the cluster terms and the design's
// cross-product.  A lane is a separate sum: a loop over lanes adds each
// element's terms in the order a loop over elements would, whatever the
// width.  VEMO_LANES is 0 where the compiler has no such vectors; the loops
// then take one element at a time.
#ifndef VEMO_GEE_LANES_H
#define VEMO_GEE_LANES_H

#include <cstring>

#if defined(__GNUC__)
#define VEMO_LANES 1
typedef double lanes2 __attribute__((vector_size(16)));
typedef double lanes4 __attribute__((vector_size(32)));
inline lanes2 load2(const double* x) {
  lanes2 v;
  std::memcpy(&v, x, sizeof v);
  return v;
}
inline void store2(double* x, lanes2 v) { std::memcpy(x, &v, sizeof v); }
// Either width (through references: a four-lane value is not passed in
// registers where the processor has no such registers).
template <class V>
inline void loadv(V& v, const double* x) {
  std::memcpy(&v, x, sizeof v);
}
template <class V>
inline void storev(double* x, const V& v) {
  std::memcpy(x, &v, sizeof v);
}
#else
#define VEMO_LANES 0
struct lanes2 {
  double v[2];
};
struct lanes4 {
  double v[4];
};
#endif

// Processors with AVX2 run the four-lane loops in single instructions: the
// functions that hold them are compiled a second time for it (VEMO_WIDE_FN,
// which inlines every call into them) and chosen at run time.  The numbers
// are the same either way; lanes_set_wide(false) (for tests) keeps the
// two-lane code on any processor.
#if VEMO_LANES && defined(__x86_64__)
#define VEMO_WIDE 1
#define VEMO_WIDE_FN __attribute__((target("avx2"), flatten))
#else
#define VEMO_WIDE 0
#endif
bool lanes_wide();
void lanes_set_wide(bool on);

#endif
