#include "cluster_terms.h"

#include "../matrix/interrupt.h"
#include "lanes.h"
#include "structured_terms.h"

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
template <int N, class V>
inline void add_h_rows(const double* __restrict bra, const double* __restrict b, int p,
                       double* __restrict ha, int k0 = 0) {
  int k = k0;
#if VEMO_LANES
  constexpr int W = sizeof(V) / sizeof(double);
  for (; k + 2 * W <= p; k += 2 * W) {
    V s0 = {}, s1 = {};
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) {
      const double* bc = b + static_cast<size_t>(c) * p + k;
      V x0, x1;
      loadv(x0, bc);
      loadv(x1, bc + W);
      s0 = s0 + bra[c] * x0;
      s1 = s1 + bra[c] * x1;
    }
    V h0, h1;
    loadv(h0, ha + k);
    loadv(h1, ha + k + W);
    storev(ha + k, h0 + s0);
    storev(ha + k + W, h1 + s1);
  }
#endif
  for (; k < p; ++k) {
    double s = 0.0;
    for (int c = 0; c < N; ++c) s = s + bra[c] * b[static_cast<size_t>(c) * p + k];
    ha[k] = ha[k] + s;
  }
}

// Two rows of h at once (a and a + 1), sharing the loads of B's rows;
// from column k0.
template <int N, class V>
inline void add_h_two_rows(const double* __restrict bra, const double* __restrict brb,
                           const double* __restrict b, int p, double* __restrict ha,
                           double* __restrict hb, int k0 = 0) {
  int k = k0;
#if VEMO_LANES
  constexpr int W = sizeof(V) / sizeof(double);
  for (; k + 2 * W <= p; k += 2 * W) {
    V s0 = {}, s1 = {}, t0 = {}, t1 = {};
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) {
      const double* bc = b + static_cast<size_t>(c) * p + k;
      V x0, x1;
      loadv(x0, bc);
      loadv(x1, bc + W);
      s0 = s0 + bra[c] * x0;
      s1 = s1 + bra[c] * x1;
      t0 = t0 + brb[c] * x0;
      t1 = t1 + brb[c] * x1;
    }
    V h0, h1, g0, g1;
    loadv(h0, ha + k);
    loadv(h1, ha + k + W);
    loadv(g0, hb + k);
    loadv(g1, hb + k + W);
    storev(ha + k, h0 + s0);
    storev(ha + k + W, h1 + s1);
    storev(hb + k, g0 + t0);
    storev(hb + k + W, g1 + t1);
  }
#endif
  for (; k < p; ++k) {
    double s = 0.0, t = 0.0;
    for (int c = 0; c < N; ++c) {
      s = s + bra[c] * b[static_cast<size_t>(c) * p + k];
      t = t + brb[c] * b[static_cast<size_t>(c) * p + k];
    }
    ha[k] = ha[k] + s;
    hb[k] = hb[k] + t;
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

// Scores held before their products are added to mid.
constexpr int held_scores = 32;

template <class V>
void mid_add_with(const double* score, int p, double* mid, score_buffer* sb);

// The cluster size N known at compile time, so that the inner sums unroll.
template <int N, class V>
void terms(const double* __restrict b, const double* __restrict r, const double* __restrict rinv,
           int, int p, double* __restrict br, double* __restrict score, double* __restrict h,
           double* __restrict g, double* __restrict mid, double* quad, score_buffer* sb) {
  const int n = N;
  int a0 = 0;
#if VEMO_LANES
  // br and the score for two columns of B at once (the lanes: a and a + 1)
  for (; a0 + 2 <= p; a0 += 2) {
    lanes2 acc[N];
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) {
      lanes2 s = {0.0, 0.0};
#pragma GCC unroll 8
      for (int i = 0; i < N; ++i)
        s = s + load2(b + static_cast<size_t>(i) * p + a0) * rinv[static_cast<size_t>(i) * n + c];
      acc[c] = s;
      br[static_cast<size_t>(a0) * n + c] = s[0];
      br[static_cast<size_t>(a0 + 1) * n + c] = s[1];
    }
    lanes2 sc = {0.0, 0.0};
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) sc = sc + acc[c] * r[c];
    score[a0] = sc[0];
    score[a0 + 1] = sc[1];
    g[a0] = g[a0] + sc[0];
    g[a0 + 1] = g[a0 + 1] + sc[1];
  }
#endif
  for (int a = a0; a < p; ++a) {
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
    g[a] = g[a] + sc;
  }
  int a = 0;
  for (; a + 2 <= p; a += 2)
    add_h_two_rows<N, V>(br + static_cast<size_t>(a) * n, br + static_cast<size_t>(a + 1) * n, b, p,
                         h + static_cast<size_t>(a) * p, h + static_cast<size_t>(a + 1) * p);
  if (a < p)
    add_h_rows<N, V>(br + static_cast<size_t>(a) * n, b, p, h + static_cast<size_t>(a) * p);
  double q = 0.0;
  for (int c = 0; c < n; ++c) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s = s + r[i] * rinv[static_cast<size_t>(i) * n + c];
    q = q + s * r[c];
  }
  mid_add_with<V>(score, p, mid, sb);
  *quad = *quad + q;
}

// Independence, clusters of N rows of finite values: terms<N> with R^-1 = I,
// whose products are exact (br = B', each sum over c taking B_ca and zeros)
// and so written out; and h's upper half only (columns from the row on),
// its lower half holding the same sums (B_ca B_ck and B_ck B_ca are one
// number): the caller mirrors h once its clusters are summed.
template <int N, class V>
void identity_terms(const double* __restrict b, const double* __restrict r, int p,
                    double* __restrict br, double* __restrict score, double* __restrict h,
                    double* __restrict g, double* __restrict mid, double* quad, score_buffer* sb) {
  for (int a = 0; a < p; ++a) {
    double* bra = br + static_cast<size_t>(a) * N;
    double sc = 0.0;
    for (int c = 0; c < N; ++c) {
      bra[c] = b[static_cast<size_t>(c) * p + a];
      sc = sc + bra[c] * r[c];
    }
    score[a] = sc;
    g[a] = g[a] + sc;
  }
  int a = 0;
  for (; a + 2 <= p; a += 2)
    add_h_two_rows<N, V>(br + static_cast<size_t>(a) * N, br + static_cast<size_t>(a + 1) * N, b, p,
                         h + static_cast<size_t>(a) * p, h + static_cast<size_t>(a + 1) * p, a);
  if (a < p)
    add_h_rows<N, V>(br + static_cast<size_t>(a) * N, b, p, h + static_cast<size_t>(a) * p, a);
  double q = 0.0;
  for (int c = 0; c < N; ++c) q = q + r[c] * r[c];
  mid_add_with<V>(score, p, mid, sb);
  *quad = *quad + q;
}

// Any size, R^-1 read row after row in storage order: each element of a
// product takes the same terms in the same order as in terms<N> (ascending
// inner index from 0.0), the loops only visit them in another order.
template <class V>
void terms_any(const double* __restrict b, const double* __restrict r,
               const double* __restrict rinv, int n, int p, double* __restrict br,
               double* __restrict hr, double* __restrict score, double* __restrict rv,
               double* __restrict h, double* __restrict g, double* __restrict mid, double* quad,
               score_buffer* sb) {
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
  mid_add_with<V>(score, p, mid, sb);
  *quad = *quad + q;
}

// The scores held in sb added to mid's upper half (mid_flush), each element
// taking its products in the scores' order; four vectors of elements at a
// time: as many sums in flight, each its own chain.
template <class V>
void mid_flush_with(score_buffer& sb, int p, double* __restrict mid) {
  const int m = sb.count;
  const double* __restrict s = sb.s.data();
  const size_t pp = static_cast<size_t>(p);
  for (int a = 0; a < p; ++a) {
    double* ma = mid + static_cast<size_t>(a) * pp;
    int k = a;
#if VEMO_LANES
    constexpr int W = sizeof(V) / sizeof(double);
    for (; k + 4 * W <= p; k += 4 * W) {
      V x0, x1, x2, x3;
      loadv(x0, ma + k);
      loadv(x1, ma + k + W);
      loadv(x2, ma + k + 2 * W);
      loadv(x3, ma + k + 3 * W);
      for (int j = 0; j < m; ++j) {
        const double* sj = s + static_cast<size_t>(j) * pp + k;
        const double sa = s[static_cast<size_t>(j) * pp + a];
        V y0, y1, y2, y3;
        loadv(y0, sj);
        loadv(y1, sj + W);
        loadv(y2, sj + 2 * W);
        loadv(y3, sj + 3 * W);
        x0 = x0 + sa * y0;
        x1 = x1 + sa * y1;
        x2 = x2 + sa * y2;
        x3 = x3 + sa * y3;
      }
      storev(ma + k, x0);
      storev(ma + k + W, x1);
      storev(ma + k + 2 * W, x2);
      storev(ma + k + 3 * W, x3);
    }
    for (; k + 2 <= p; k += 2) {
      lanes2 x0 = load2(ma + k);
      for (int j = 0; j < m; ++j) {
        const double* sj = s + static_cast<size_t>(j) * pp;
        x0 = x0 + sj[a] * load2(sj + k);
      }
      store2(ma + k, x0);
    }
#endif
    for (; k < p; ++k) {
      double x = ma[k];
      for (int j = 0; j < m; ++j) {
        const double* sj = s + static_cast<size_t>(j) * pp;
        x = x + sj[a] * sj[k];
      }
      ma[k] = x;
    }
  }
  sb.count = 0;
}

template <class V>
void mid_add_with(const double* score, int p, double* mid, score_buffer* sb) {
  const size_t pp = static_cast<size_t>(p);
  if (!sb) {
    // one cluster at a time (callers without a buffer): a buffer of one
    score_buffer one;
    one.s.assign(score, score + pp);
    one.count = 1;
    return mid_flush_with<V>(one, p, mid);
  }
  if (sb->s.size() < held_scores * pp) sb->s.resize(held_scores * pp);
  std::memcpy(sb->s.data() + static_cast<size_t>(sb->count) * pp, score, pp * sizeof(double));
  if (++sb->count == held_scores) mid_flush_with<V>(*sb, p, mid);
}

template <class V>
void cluster_terms_with(const double* b, const double* r, const double* rinv, int n, int p,
                        std::vector<double>& work, double* h, double* g, double* mid, double* quad,
                        score_buffer* sb) {
  kelm_poll();
  const size_t pn = static_cast<size_t>(p) * static_cast<size_t>(n);
  if (work.size() < pn + 2 * static_cast<size_t>(p) + n) work.resize(pn + 2 * p + n);
  double *br = work.data(), *hr = br + pn, *score = hr + p, *rv = score + p;
  switch (n) {
    case 1: return terms<1, V>(b, r, rinv, n, p, br, score, h, g, mid, quad, sb);
    case 2: return terms<2, V>(b, r, rinv, n, p, br, score, h, g, mid, quad, sb);
    case 3: return terms<3, V>(b, r, rinv, n, p, br, score, h, g, mid, quad, sb);
    case 4: return terms<4, V>(b, r, rinv, n, p, br, score, h, g, mid, quad, sb);
    case 5: return terms<5, V>(b, r, rinv, n, p, br, score, h, g, mid, quad, sb);
    case 6: return terms<6, V>(b, r, rinv, n, p, br, score, h, g, mid, quad, sb);
    case 7: return terms<7, V>(b, r, rinv, n, p, br, score, h, g, mid, quad, sb);
    case 8: return terms<8, V>(b, r, rinv, n, p, br, score, h, g, mid, quad, sb);
    default: return terms_any<V>(b, r, rinv, n, p, br, hr, score, rv, h, g, mid, quad, sb);
  }
}

template <class V>
void identity_terms_with(const double* b, const double* r, int n, int p, double* br, double* score,
                         double* h, double* g, double* mid, double* quad, score_buffer* sb) {
  switch (n) {
    case 1: return identity_terms<1, V>(b, r, p, br, score, h, g, mid, quad, sb);
    case 2: return identity_terms<2, V>(b, r, p, br, score, h, g, mid, quad, sb);
    case 3: return identity_terms<3, V>(b, r, p, br, score, h, g, mid, quad, sb);
    case 4: return identity_terms<4, V>(b, r, p, br, score, h, g, mid, quad, sb);
    case 5: return identity_terms<5, V>(b, r, p, br, score, h, g, mid, quad, sb);
    case 6: return identity_terms<6, V>(b, r, p, br, score, h, g, mid, quad, sb);
    case 7: return identity_terms<7, V>(b, r, p, br, score, h, g, mid, quad, sb);
    default: return identity_terms<8, V>(b, r, p, br, score, h, g, mid, quad, sb);
  }
}

// The four-lane copies, compiled for AVX2 (every call inlined into them).
#if VEMO_WIDE
VEMO_WIDE_FN void mid_flush_wide(score_buffer& sb, int p, double* mid) {
  mid_flush_with<lanes4>(sb, p, mid);
}
VEMO_WIDE_FN void mid_add_wide(const double* score, int p, double* mid, score_buffer* sb) {
  mid_add_with<lanes4>(score, p, mid, sb);
}
VEMO_WIDE_FN void cluster_terms_wide(const double* b, const double* r, const double* rinv, int n,
                                     int p, std::vector<double>& work, double* h, double* g,
                                     double* mid, double* quad, score_buffer* sb) {
  cluster_terms_with<lanes4>(b, r, rinv, n, p, work, h, g, mid, quad, sb);
}
VEMO_WIDE_FN void identity_terms_wide(const double* b, const double* r, int n, int p, double* br,
                                      double* score, double* h, double* g, double* mid,
                                      double* quad, score_buffer* sb) {
  identity_terms_with<lanes4>(b, r, n, p, br, score, h, g, mid, quad, sb);
}
#endif

}  // namespace

void mid_flush(score_buffer& sb, int p, double* mid) {
#if VEMO_WIDE
  if (lanes_wide()) return mid_flush_wide(sb, p, mid);
#endif
  mid_flush_with<lanes2>(sb, p, mid);
}

void mid_add(const double* score, int p, double* mid, score_buffer* sb) {
#if VEMO_WIDE
  if (lanes_wide()) return mid_add_wide(score, p, mid, sb);
#endif
  mid_add_with<lanes2>(score, p, mid, sb);
}

void mirror_upper(int p, double* m) {
  for (int a = 1; a < p; ++a)
    for (int k = 0; k < a; ++k)
      m[static_cast<size_t>(a) * p + k] = m[static_cast<size_t>(k) * p + a];
}

void cluster_terms(const double* b, const double* r, const double* rinv, int n, int p,
                   std::vector<double>& work, double* h, double* g, double* mid, double* quad,
                   score_buffer* sb) {
#if VEMO_WIDE
  if (lanes_wide()) return cluster_terms_wide(b, r, rinv, n, p, work, h, g, mid, quad, sb);
#endif
  cluster_terms_with<lanes2>(b, r, rinv, n, p, work, h, g, mid, quad, sb);
}

bool identity_cluster_terms(const double* b, const double* r, int n, int p,
                            std::vector<double>& work, double* h, double* g, double* mid,
                            double* quad, score_buffer* sb) {
  if (n < 1 || n > 8) return false;
  if (!finite_cluster(b, r, n, p)) return false;
  const size_t pn = static_cast<size_t>(p) * static_cast<size_t>(n);
  kelm_poll();
  if (work.size() < pn + p) work.resize(pn + p);
  double *br = work.data(), *score = br + pn;
#if VEMO_WIDE
  if (lanes_wide()) {
    identity_terms_wide(b, r, n, p, br, score, h, g, mid, quad, sb);
    return true;
  }
#endif
  identity_terms_with<lanes2>(b, r, n, p, br, score, h, g, mid, quad, sb);
  return true;
}
