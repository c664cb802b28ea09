#include "cluster_terms.h"

#include "../matrix/interrupt.h"

#include <cstddef>
#include <cstring>

namespace {

// h += br B, each element summed over c in ascending order from 0.0 (the
// one row a of br B), and mid += score score' over its upper half.  r' R^-1 B
// is the transpose of the score B' R^-1 r, R^-1 being symmetric, so the
// middle of a cluster is the score's outer product: p^2 / 2 products in
// place of another n p^2.

// Clusters of N rows: each element's sum over the rows held in a register,
// four elements of h's row at a time in two-lane vectors where the compiler
// has them (the lanes are separate sums: every element takes the same terms
// in the same order as one at a time).
#if defined(__GNUC__)
typedef double lanes2 __attribute__((vector_size(16)));
inline lanes2 load2(const double* x) {
  lanes2 v;
  std::memcpy(&v, x, sizeof v);
  return v;
}
inline void store2(double* x, lanes2 v) { std::memcpy(x, &v, sizeof v); }
#endif

template <int N>
inline void add_h_rows(const double* __restrict bra, const double* __restrict b, int p,
                       double* __restrict ha) {
  int k = 0;
#if defined(__GNUC__)
  for (; k + 4 <= p; k += 4) {
    lanes2 s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) {
      const double* bc = b + static_cast<size_t>(c) * p + k;
      s0 = s0 + bra[c] * load2(bc);
      s1 = s1 + bra[c] * load2(bc + 2);
    }
    store2(ha + k, load2(ha + k) + s0);
    store2(ha + k + 2, load2(ha + k + 2) + s1);
  }
#endif
  for (; k < p; ++k) {
    double s = 0.0;
    for (int c = 0; c < N; ++c) s = s + bra[c] * b[static_cast<size_t>(c) * p + k];
    ha[k] = ha[k] + s;
  }
}

// Any number of rows: the row hr runs along B's rows, in storage order.
inline void add_h_any(const double* __restrict bra, const double* __restrict b, size_t n, int p,
                      double* __restrict hr, double* __restrict ha) {
  for (int k = 0; k < p; ++k) hr[k] = 0.0;
  for (size_t c = 0; c < n; ++c) {
    const double x = bra[c];
    const double* bc = b + c * p;
    for (int k = 0; k < p; ++k) hr[k] = hr[k] + x * bc[k];
  }
  for (int k = 0; k < p; ++k) ha[k] = ha[k] + hr[k];
}

inline void add_mid(const double* __restrict score, int p, double* __restrict mid) {
  for (int a = 0; a < p; ++a) {
    const double sa = score[a];
    double* ma = mid + static_cast<size_t>(a) * p;
    int k = a;
#if defined(__GNUC__)
    for (; k + 2 <= p; k += 2) store2(ma + k, load2(ma + k) + sa * load2(score + k));
#endif
    for (; k < p; ++k) ma[k] = ma[k] + sa * score[k];
  }
}

// The cluster size N known at compile time, so that the inner sums unroll.
template <int N>
void terms(const double* __restrict b, const double* __restrict r, const double* __restrict rinv,
           int, int p, double* __restrict br, double* __restrict score, double* __restrict h,
           double* __restrict g, double* __restrict mid, double* quad) {
  const int n = N;
  for (int a = 0; a < p; ++a) {
    double* bra = br + static_cast<size_t>(a) * n;
    for (int c = 0; c < n; ++c) {
      double s = 0.0;
      for (int i = 0; i < n; ++i)
        s = s + b[static_cast<size_t>(i) * p + a] * rinv[static_cast<size_t>(i) * n + c];
      bra[c] = s;
    }
    double sc = 0.0;
    for (int c = 0; c < n; ++c) sc = sc + bra[c] * r[c];
    score[a] = sc;
    add_h_rows<N>(bra, b, p, h + static_cast<size_t>(a) * p);
    g[a] = g[a] + sc;
  }
  double q = 0.0;
  for (int c = 0; c < n; ++c) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s = s + r[i] * rinv[static_cast<size_t>(i) * n + c];
    q = q + s * r[c];
  }
  add_mid(score, p, mid);
  *quad = *quad + q;
}

// Any size, R^-1 read row after row in storage order: each element of a
// product takes the same terms in the same order as in terms<N> (ascending
// inner index from 0.0), the loops only visit them in another order.
void terms_any(const double* __restrict b, const double* __restrict r,
               const double* __restrict rinv, int n, int p, double* __restrict br,
               double* __restrict hr, double* __restrict score, double* __restrict rv,
               double* __restrict h, double* __restrict g, double* __restrict mid, double* quad) {
  const size_t nn = static_cast<size_t>(n);
  const size_t pn = static_cast<size_t>(p) * nn;
  for (size_t i = 0; i < pn; ++i) br[i] = 0.0;
  for (size_t c = 0; c < nn; ++c) rv[c] = 0.0;
  for (int i = 0; i < n; ++i) {
    if ((i & 255) == 255) kelm_poll();
    const double* ri = rinv + static_cast<size_t>(i) * nn;
    for (int a = 0; a < p; ++a) {
      const double bia = b[static_cast<size_t>(i) * p + a];
      double* bra = br + static_cast<size_t>(a) * nn;
      for (size_t c = 0; c < nn; ++c) bra[c] = bra[c] + bia * ri[c];
    }
    const double x = r[i];
    for (size_t c = 0; c < nn; ++c) rv[c] = rv[c] + x * ri[c];
  }
  for (int a = 0; a < p; ++a) {
    const double* bra = br + static_cast<size_t>(a) * nn;
    double sc = 0.0;
    for (size_t c = 0; c < nn; ++c) sc = sc + bra[c] * r[c];
    score[a] = sc;
    add_h_any(bra, b, nn, p, hr, h + static_cast<size_t>(a) * p);
    g[a] = g[a] + sc;
  }
  double q = 0.0;
  for (size_t c = 0; c < nn; ++c) q = q + rv[c] * r[c];
  add_mid(score, p, mid);
  *quad = *quad + q;
}

}  // namespace

void mirror_upper(int p, double* m) {
  for (int a = 1; a < p; ++a)
    for (int k = 0; k < a; ++k)
      m[static_cast<size_t>(a) * p + k] = m[static_cast<size_t>(k) * p + a];
}

void cluster_terms(const double* b, const double* r, const double* rinv, int n, int p,
                   std::vector<double>& work, double* h, double* g, double* mid, double* quad) {
  kelm_poll();
  const size_t pn = static_cast<size_t>(p) * static_cast<size_t>(n);
  if (work.size() < pn + 2 * static_cast<size_t>(p) + n) work.resize(pn + 2 * p + n);
  double *br = work.data(), *hr = br + pn, *score = hr + p, *rv = score + p;
  switch (n) {
    case 1: return terms<1>(b, r, rinv, n, p, br, score, h, g, mid, quad);
    case 2: return terms<2>(b, r, rinv, n, p, br, score, h, g, mid, quad);
    case 3: return terms<3>(b, r, rinv, n, p, br, score, h, g, mid, quad);
    case 4: return terms<4>(b, r, rinv, n, p, br, score, h, g, mid, quad);
    case 5: return terms<5>(b, r, rinv, n, p, br, score, h, g, mid, quad);
    case 6: return terms<6>(b, r, rinv, n, p, br, score, h, g, mid, quad);
    case 7: return terms<7>(b, r, rinv, n, p, br, score, h, g, mid, quad);
    case 8: return terms<8>(b, r, rinv, n, p, br, score, h, g, mid, quad);
    default: return terms_any(b, r, rinv, n, p, br, hr, score, rv, h, g, mid, quad);
  }
}
