#include "cluster_terms.h"

#include "../matrix/interrupt.h"

#include <cstddef>

namespace {

// N > 0: the cluster size known at compile time, so that the inner sums
// unroll; N == 0: any size.
template <int N>
void terms(const double* __restrict b, const double* __restrict r, const double* __restrict rinv,
           int n_any, int p, double* __restrict br, double* __restrict orv,
           double* __restrict score, double* __restrict h, double* __restrict g,
           double* __restrict mid, double* quad) {
  const int n = N > 0 ? N : n_any;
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
    for (int k = 0; k < p; ++k) {
      double s = 0.0;
      for (int c = 0; c < n; ++c) s = s + bra[c] * b[static_cast<size_t>(c) * p + k];
      h[static_cast<size_t>(a) * p + k] = h[static_cast<size_t>(a) * p + k] + s;
    }
    g[a] = g[a] + sc;
  }
  double q = 0.0;
  for (int c = 0; c < n; ++c) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s = s + r[i] * rinv[static_cast<size_t>(i) * n + c];
    q = q + s * r[c];
  }
  for (int a = 0; a < p; ++a) {
    double* orva = orv + static_cast<size_t>(a) * n;
    for (int c = 0; c < n; ++c) {
      double s = 0.0;
      for (int i = 0; i < n; ++i)
        s = s + (0.0 + score[a] * r[i]) * rinv[static_cast<size_t>(i) * n + c];
      orva[c] = s;
    }
    for (int k = 0; k < p; ++k) {
      double s = 0.0;
      for (int c = 0; c < n; ++c) s = s + orva[c] * b[static_cast<size_t>(c) * p + k];
      mid[static_cast<size_t>(a) * p + k] = mid[static_cast<size_t>(a) * p + k] + s;
    }
  }
  *quad = *quad + q;
}

// Any size, R^-1 read row after row in storage order: each element of a
// product takes the same terms in the same order as in terms<N> (ascending
// inner index from 0.0), the loops only visit them in another order.
void terms_any(const double* __restrict b, const double* __restrict r,
               const double* __restrict rinv, int n, int p, double* __restrict br,
               double* __restrict orv, double* __restrict score, double* __restrict rv,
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
    for (int k = 0; k < p; ++k) {
      double s = 0.0;
      for (size_t c = 0; c < nn; ++c) s = s + bra[c] * b[c * p + k];
      h[static_cast<size_t>(a) * p + k] = h[static_cast<size_t>(a) * p + k] + s;
    }
    g[a] = g[a] + sc;
  }
  double q = 0.0;
  for (size_t c = 0; c < nn; ++c) q = q + rv[c] * r[c];
  for (size_t i = 0; i < pn; ++i) orv[i] = 0.0;
  for (int i = 0; i < n; ++i) {
    if ((i & 255) == 255) kelm_poll();
    const double* ri = rinv + static_cast<size_t>(i) * nn;
    for (int a = 0; a < p; ++a) {
      const double x = 0.0 + score[a] * r[i];
      double* orva = orv + static_cast<size_t>(a) * nn;
      for (size_t c = 0; c < nn; ++c) orva[c] = orva[c] + x * ri[c];
    }
  }
  for (int a = 0; a < p; ++a) {
    const double* orva = orv + static_cast<size_t>(a) * nn;
    for (int k = 0; k < p; ++k) {
      double s = 0.0;
      for (size_t c = 0; c < nn; ++c) s = s + orva[c] * b[c * p + k];
      mid[static_cast<size_t>(a) * p + k] = mid[static_cast<size_t>(a) * p + k] + s;
    }
  }
  *quad = *quad + q;
}

}  // namespace

void cluster_terms(const double* b, const double* r, const double* rinv, int n, int p,
                   std::vector<double>& work, double* h, double* g, double* mid, double* quad) {
  kelm_poll();
  const size_t pn = static_cast<size_t>(p) * static_cast<size_t>(n);
  if (work.size() < 2 * pn + p + n) work.resize(2 * pn + p + n);
  double *br = work.data(), *orv = br + pn, *score = orv + pn, *rv = score + p;
  switch (n) {
    case 1: return terms<1>(b, r, rinv, n, p, br, orv, score, h, g, mid, quad);
    case 2: return terms<2>(b, r, rinv, n, p, br, orv, score, h, g, mid, quad);
    case 3: return terms<3>(b, r, rinv, n, p, br, orv, score, h, g, mid, quad);
    case 4: return terms<4>(b, r, rinv, n, p, br, orv, score, h, g, mid, quad);
    case 5: return terms<5>(b, r, rinv, n, p, br, orv, score, h, g, mid, quad);
    case 6: return terms<6>(b, r, rinv, n, p, br, orv, score, h, g, mid, quad);
    case 7: return terms<7>(b, r, rinv, n, p, br, orv, score, h, g, mid, quad);
    case 8: return terms<8>(b, r, rinv, n, p, br, orv, score, h, g, mid, quad);
    default: return terms_any(b, r, rinv, n, p, br, orv, score, rv, h, g, mid, quad);
  }
}
