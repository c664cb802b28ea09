#include "markov.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "lanes.h"

matrix fominv(const matrix& alpha, int n, const matrix& times) {
  if (n < 0) n = 0;
  if (n > times.rows || (n > 0 && times.cols < 1)) kelm_raise(43);
  const double a = n > 0 ? first_of(alpha) : 0.0;
  matrix r = newmat(n, n);
  for (int j = 0; j < n; ++j) {
    r(j, j) = 1;
    for (int k = j + 1; k < n; ++k) {
      const double c = std::pow(a, std::fabs(times(j, 0) - times(k, 0)));
      r(j, k) = c;
      r(k, j) = c;
    }
  }
  return sweep(r);
}

namespace {

// uj: UJ's powers (no dpb; its term of I unless u_only).
gap_powers powers(double a, double d, bool uj, bool u_only) {
  gap_powers w;
  w.p1 = std::pow(a, d);
  w.w = 1 - std::pow(a, 2 * d);
  w.dpa = d * std::pow(a, d - 1);
  w.dpb = uj ? 0 : d * std::pow(a, 2 * d - 1);
  w.info = uj && !u_only ? d * d * std::pow(a, 2 * d - 2) / w.w : 0;
  return w;
}

// What one pair of consecutive observations contributes.
struct pair_terms {
  double u;  // term of U
  double i;  // term of I (UJ only)
};

// A pair's U term for one point (T double) or several at once (T a vector,
// the same operations lane by lane): cross and sq of the residuals g, h
// with a^d = p1, then each function's term, d a^(d-1) cross / w and so on,
// left to right; the products of gap-only factors come from the gap's
// table.  (Operands by reference: a four-lane value is not passed in
// registers where the processor has none.)
template <markov_kind K, class T>
void u_term(const T& p1, const T& w, const T& dpa, const T& dpb, const T& g, const T& h, double phi,
            T& u) {
  const T cross = (p1 * h - g) * h + (p1 * g - h) * g;
  u = dpa * cross / w;
  if (K == markov_uj) return;
  const T e1 = g - p1 * h, e2 = h - p1 * g;
  const T sq = e1 * e1 + e2 * e2;
  if (K == markov_uq)
    u = u + dpb * sq / (w * w);
  else
    u = u + dpb * (sq - 2 * phi * w) / (w * w);
}

template <markov_kind K>
pair_terms pair_of(const gap_powers& pw, double g, double h, double phi) {
  pair_terms t;
  u_term<K>(pw.p1, pw.w, pw.dpa, pw.dpb, g, h, phi, t.u);
  t.i = K == markov_uj ? pw.info : 0.0;
  return t;
}

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Element (row, 0) of x, as a piece's (j, 0) reads it.
double at(const matrix& x, int row) { return x.data[static_cast<size_t>(row) * x.cols]; }

// The frame shared by the three functions: walk the consecutive pairs of
// clusters k0 to k1 - 1, sum the pair terms into U and I and the squared
// cluster totals into W.  The function is a template argument so that its
// terms are compiled into the walk (the grid search makes this the
// solver's loop).
template <markov_kind K>
markov_sums walk_pairs(const markov_pairs& q, const std::vector<gap_powers>& pw, double phi, int k0,
                       int k1) {
  const matrix& r = *q.r;
  double u = 0, info = 0, w = 0;
  size_t pair = k0 < k1 ? static_cast<size_t>(q.pair_first[k0]) : 0;
  for (int k = k0; k < k1; ++k) {
    const int n = q.runs.rows(k), base = n > 0 ? q.runs.first(k) : 0;
    double total = 0;
    if (n >= 2) {
      // a pair's gap is its table entry's (the same bits, by which the entries are found)
      for (int j = 1; j < n; ++j) {
        const pair_terms t =
            pair_of<K>(pw[q.gap_of[pair++]], at(r, base + j), at(r, base + j - 1), phi);
        u = u + t.u;
        info = info + t.i;
        total = total + t.u;
      }
    }
    w = w + total * total;
  }
  return markov_sums{u, info, w};
}

// walk_pairs' u at four points at once, W points in the lanes of each of
// 4 / W vectors V (each lane its point's sum, its terms formed as there),
// from each gap's powers at the four points laid side by side.
template <markov_kind K, class V>
void walk_pairs_u4_with(const markov_pairs& q, const std::vector<gap_powers>* const pw[4],
                        double phi, int k0, int k1, double out[4]) {
  const matrix& r = *q.r;
  constexpr int W = sizeof(V) / sizeof(double), NV = 4 / W;
  // per gap, the four points' p1, w, dpa and dpb in that order (plain
  // doubles: the vectors are loaded from them wherever they lie)
  const size_t ng = pw[0]->size();
  std::vector<double> tab(ng * 16);
  for (size_t i = 0; i < ng; ++i)
    for (int t = 0; t < 4; ++t) {
      const gap_powers& x = (*pw[t])[i];
      double* e = tab.data() + i * 16 + t;
      e[0] = x.p1;
      e[4] = x.w;
      e[8] = x.dpa;
      e[12] = x.dpb;
    }
  V sum[NV];
  for (int v = 0; v < NV; ++v) sum[v] = V{};
  size_t pair = k0 < k1 ? static_cast<size_t>(q.pair_first[k0]) : 0;
  for (int k = k0; k < k1; ++k) {
    const int n = q.runs.rows(k), base = n > 0 ? q.runs.first(k) : 0;
    for (int j = 1; j < n; ++j) {
      const double* e = tab.data() + static_cast<size_t>(q.gap_of[pair++]) * 16;
      const double g1 = at(r, base + j), h1 = at(r, base + j - 1);
      V g, h;
      for (int l = 0; l < W; ++l) {
        g[l] = g1;
        h[l] = h1;
      }
      for (int v = 0; v < NV; ++v) {
        V p1, w, dpa, dpb, u;
        loadv(p1, e + v * W);
        loadv(w, e + 4 + v * W);
        loadv(dpa, e + 8 + v * W);
        loadv(dpb, e + 12 + v * W);
        u_term<K>(p1, w, dpa, dpb, g, h, phi, u);
        sum[v] = sum[v] + u;
      }
    }
  }
  for (int v = 0; v < NV; ++v)
    for (int l = 0; l < W; ++l) out[v * W + l] = sum[v][l];
}

#if VEMO_WIDE
template <markov_kind K>
VEMO_WIDE_FN void walk_pairs_u4_wide(const markov_pairs& q,
                                     const std::vector<gap_powers>* const pw[4], double phi, int k0,
                                     int k1, double out[4]) {
  walk_pairs_u4_with<K, lanes4>(q, pw, phi, k0, k1, out);
}
#endif

template <markov_kind K>
void walk_pairs_u4(const markov_pairs& q, const std::vector<gap_powers>* const pw[4], double phi,
                   int k0, int k1, double out[4]) {
#if VEMO_LANES
#if VEMO_WIDE
  if (lanes_wide()) return walk_pairs_u4_wide<K>(q, pw, phi, k0, k1, out);
#endif
  walk_pairs_u4_with<K, lanes2>(q, pw, phi, k0, k1, out);
#else
  const gap_powers *p0 = pw[0]->data(), *p1 = pw[1]->data(), *p2 = pw[2]->data(),
                   *p3 = pw[3]->data();
  double u0 = 0, u1 = 0, u2 = 0, u3 = 0;
  size_t pair = k0 < k1 ? static_cast<size_t>(q.pair_first[k0]) : 0;
  for (int k = k0; k < k1; ++k) {
    const int n = q.runs.rows(k), base = n > 0 ? q.runs.first(k) : 0;
    for (int j = 1; j < n; ++j) {
      const int gi = q.gap_of[pair++];
      const double g = at(r, base + j), h = at(r, base + j - 1);
      u0 = u0 + pair_of<K>(p0[gi], g, h, phi).u;
      u1 = u1 + pair_of<K>(p1[gi], g, h, phi).u;
      u2 = u2 + pair_of<K>(p2[gi], g, h, phi).u;
      u3 = u3 + pair_of<K>(p3[gi], g, h, phi).u;
    }
  }
  out[0] = u0;
  out[1] = u1;
  out[2] = u2;
  out[3] = u3;
#endif
}

}  // namespace

markov_pairs markov_prepare(const matrix& r, const matrix& id, const matrix& times) {
  markov_pairs q;
  q.r = &r;
  q.times = &times;
  q.runs = runs_of(id, r, times);
  std::unordered_map<std::uint64_t, int> seen;
  std::uint64_t last = 0;
  int last_gap = -1;
  q.pair_first.reserve(static_cast<size_t>(q.runs.count) + 1);
  for (int k = 0; k < q.runs.count; ++k) {
    q.pair_first.push_back(static_cast<int>(q.gap_of.size()));
    const int n = q.runs.rows(k);
    if (n < 2) continue;
    // a piece without a column has no element (j, 0) to read
    if (r.cols < 1 || times.cols < 1) kelm_raise(44);
    const int base = q.runs.first(k);
    for (int j = 1; j < n; ++j) {
      const std::uint64_t b = bits_of(at(times, base + j) - at(times, base + j - 1));
      if (last_gap < 0 || b != last) {
        const auto hit = seen.emplace(b, static_cast<int>(q.gaps.size()));
        if (hit.second) q.gaps.push_back(at(times, base + j) - at(times, base + j - 1));
        last = b;
        last_gap = hit.first->second;
      }
      q.gap_of.push_back(last_gap);
    }
  }
  q.pair_first.push_back(static_cast<int>(q.gap_of.size()));
  return q;
}

bool markov_kind_of(gee_estfun f, markov_kind* out) {
  if (f == UJ_fom_eval)
    *out = markov_uj;
  else if (f == UG_fom_eval)
    *out = markov_ug;
  else if (f == UQ_fom_eval)
    *out = markov_uq;
  else
    return false;
  return true;
}

std::vector<gap_powers> markov_powers(markov_kind kind, const markov_pairs& q, double a,
                                      bool u_only) {
  std::vector<gap_powers> pw(q.gaps.size());
  for (size_t i = 0; i < q.gaps.size(); ++i)
    pw[i] = powers(a, q.gaps[i], kind == markov_uj, u_only);
  return pw;
}

std::vector<gap_powers> markov_powers_scan(markov_kind kind, const markov_pairs& q, double a) {
  std::vector<gap_powers> pw(q.gaps.size());
  const double la = std::log(a);
  for (size_t i = 0; i < q.gaps.size(); ++i) {
    const double d = q.gaps[i], p1 = std::exp(d * la);
    gap_powers& w = pw[i];
    w.p1 = p1;
    w.w = 1 - p1 * p1;
    w.dpa = d * p1 / a;
    w.dpb = kind == markov_uj ? 0 : d * p1 * p1 / a;
    w.info = 0;
  }
  return pw;
}

void markov_gap_sums(const markov_pairs& q, int k0, int k1, double* n, double* s, double* c) {
  const matrix& r = *q.r;
  size_t pair = k0 < k1 ? static_cast<size_t>(q.pair_first[k0]) : 0;
  for (int k = k0; k < k1; ++k) {
    const int m = q.runs.rows(k), base = m > 0 ? q.runs.first(k) : 0;
    for (int j = 1; j < m; ++j) {
      const int gi = q.gap_of[pair++];
      const double g = at(r, base + j), h = at(r, base + j - 1);
      n[gi] += 1;
      s[gi] += g * g + h * h;
      c[gi] += g * h;
    }
  }
}

double markov_u_from_sums(markov_kind kind, const markov_pairs& q, const double* n, const double* s,
                          const double* c, double phi, double a) {
  // a pair's cross term is p1 (g^2 + h^2) - 2 g h, its squared errors
  // (1 + p1^2) (g^2 + h^2) - 4 p1 g h: both linear in the gap's sums
  const double la = std::log(a);
  double u = 0;
  for (size_t i = 0; i < q.gaps.size(); ++i) {
    if (n[i] == 0) continue;
    const double d = q.gaps[i], p1 = std::exp(d * la), w = 1 - p1 * p1;
    u += d * p1 / a * (p1 * s[i] - 2 * c[i]) / w;
    if (kind == markov_uj) continue;
    const double sq = (1 + p1 * p1) * s[i] - 4 * p1 * c[i];
    const double dpb = d * p1 * p1 / a;
    u += kind == markov_uq ? dpb * sq / (w * w) : dpb * (sq - 2 * phi * w * n[i]) / (w * w);
  }
  return u;
}

markov_sums markov_range(markov_kind kind, const markov_pairs& q, const std::vector<gap_powers>& pw,
                         double phi, int k0, int k1) {
  switch (kind) {
    case markov_uj: return walk_pairs<markov_uj>(q, pw, phi, k0, k1);
    case markov_ug: return walk_pairs<markov_ug>(q, pw, phi, k0, k1);
    default: return walk_pairs<markov_uq>(q, pw, 0.0, k0, k1);
  }
}

void markov_range_u4(markov_kind kind, const markov_pairs& q,
                     const std::vector<gap_powers>* const pw[4], double phi, int k0, int k1,
                     double u[4]) {
  switch (kind) {
    case markov_uj: walk_pairs_u4<markov_uj>(q, pw, phi, k0, k1, u); break;
    case markov_ug: walk_pairs_u4<markov_ug>(q, pw, phi, k0, k1, u); break;
    default: walk_pairs_u4<markov_uq>(q, pw, 0.0, k0, k1, u); break;
  }
}

matrix markov_finish(markov_kind kind, const markov_sums& s, double phi) {
  if (kind != markov_uj) return transp(make_row(s.u, 0.0, 0.0));
  return transp(make_row(s.u, (phi + phi) * s.info, s.w));
}

matrix markov_eval(markov_kind kind, const markov_pairs& q, double phi, const matrix& alpha) {
  const double a = first_of(alpha);
  if (kind == markov_uq) phi = 0.0;
  return markov_finish(kind, markov_range(kind, q, markov_powers(kind, q, a), phi, 0, q.runs.count),
                       phi);
}

matrix UJ_fom_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int,
                   const matrix& alpha) {
  const matrix a = mat11(first_of(alpha));  // alpha is read before the data, as it always was
  return markov_eval(markov_uj, markov_prepare(r, id, times), phi, a);
}

matrix UG_fom_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int,
                   const matrix& alpha) {
  const matrix a = mat11(first_of(alpha));
  return markov_eval(markov_ug, markov_prepare(r, id, times), phi, a);
}

matrix UQ_fom_eval(const matrix& r, const matrix& id, const matrix& times, double, int,
                   const matrix& alpha) {
  const matrix a = mat11(first_of(alpha));
  return markov_eval(markov_uq, markov_prepare(r, id, times), 0.0, a);
}
