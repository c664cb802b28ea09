#include "markov.h"

#include <cmath>

#include "pieces.h"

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

// What one pair of consecutive observations contributes.
struct pair_terms {
  double u;  // term of U
  double i;  // term of I (UJ only)
};

typedef pair_terms (*pair_fn)(double d, double a, double g, double h, double phi);

struct pair_parts {
  double p1, w, cross, sq;
};

pair_parts parts(double d, double a, double g, double h) {
  pair_parts q;
  q.p1 = std::pow(a, d);
  const double p2 = std::pow(a, 2 * d);
  q.w = 1 - p2;
  q.cross = (q.p1 * h - g) * h + (q.p1 * g - h) * g;
  const double e1 = g - q.p1 * h, e2 = h - q.p1 * g;
  q.sq = e1 * e1 + e2 * e2;
  return q;
}

pair_terms uj_pair(double d, double a, double g, double h, double) {
  const pair_parts q = parts(d, a, g, h);
  pair_terms t;
  t.u = d * std::pow(a, d - 1) * q.cross / q.w;
  t.i = d * d * std::pow(a, 2 * d - 2) / q.w;
  return t;
}

pair_terms uq_pair(double d, double a, double g, double h, double) {
  const pair_parts q = parts(d, a, g, h);
  pair_terms t;
  t.u = d * std::pow(a, d - 1) * q.cross / q.w + d * std::pow(a, 2 * d - 1) * q.sq / (q.w * q.w);
  t.i = 0;
  return t;
}

pair_terms ug_pair(double d, double a, double g, double h, double phi) {
  const pair_parts q = parts(d, a, g, h);
  pair_terms t;
  t.u = d * std::pow(a, d - 1) * q.cross / q.w +
        d * std::pow(a, 2 * d - 1) * (q.sq - 2 * phi * q.w) / (q.w * q.w);
  t.i = 0;
  return t;
}

// The frame shared by the three functions: walk the consecutive pairs of
// every cluster, sum the pair terms into U and I and the squared cluster
// totals into W.
matrix walk_pairs(pair_fn f, bool with_info, const matrix& r, const matrix& id,
                  const matrix& times, double phi, const matrix& alpha) {
  const double a = first_of(alpha);
  const int m = cluscount(id);
  const std::vector<matrix> rs = cluster_pieces(r, id, m);
  const std::vector<matrix> ts = cluster_pieces(times, id, m);
  double u = 0, info = 0, w = 0;
  for (int k = 0; k < m; ++k) {
    const matrix &rc = rs[k], &tc = ts[k];
    double total = 0;
    if (rc.rows >= 2) {
      for (int j = 1; j < rc.rows; ++j) {
        const double d = tc(j, 0) - tc(j - 1, 0);
        const pair_terms t = f(d, a, rc(j, 0), rc(j - 1, 0), phi);
        u = u + t.u;
        info = info + t.i;
        total = total + t.u;
      }
    }
    w = w + total * total;
  }
  if (!with_info) return transp(make_row(u, 0.0, 0.0));
  return transp(make_row(u, (phi + phi) * info, w));
}

}  // namespace

matrix UJ_fom_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int,
                   const matrix& alpha) {
  return walk_pairs(uj_pair, true, r, id, times, phi, alpha);
}

matrix UG_fom_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int,
                   const matrix& alpha) {
  return walk_pairs(ug_pair, false, r, id, times, phi, alpha);
}

matrix UQ_fom_eval(const matrix& r, const matrix& id, const matrix& times, double, int,
                   const matrix& alpha) {
  return walk_pairs(uq_pair, false, r, id, times, 0.0, alpha);
}
