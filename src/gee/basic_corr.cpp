#include "basic_corr.h"

#include <cstddef>

#include "pieces.h"
#include "structured_terms.h"

matrix zeralp(const matrix&, const matrix&, const matrix&, double, int, const matrix&, double,
              int) {
  return mat11(0.0);
}

matrix mident(const matrix&, int n, const matrix&) { return ident(n); }

double LZ_scalefun(const matrix& r, const matrix&, const matrix&, int p) {
  double s = 0.0;
  for (int i = 0, n = length(r); i < n; ++i) s = s + r.data[i] * r.data[i];
  return s / (static_cast<double>(r.rows) - static_cast<double>(p));
}

// The clusters are read in place: every sum is the one that the products of
// each cluster's piece, rc * rc' and rc' * rc, form element by element.
exch_sums exch_range(const matrix& r, const cluster_runs& runs, int k0, int k1) {
  const int c = r.cols;
  double cross = 0.0, pairs = 0.0;
  for (int k = k0; k < k1; ++k) {
    const int n = runs.rows(k);
    if (n < 2) continue;
    if (c < 1) kelm_raise(43);  // rc' * rc would have no element (0, 0)
    const double* rc = r.data + static_cast<size_t>(runs.first(k)) * c;
    double all = 0.0;  // elsum(rc * transp(rc)), that is (sum r)^2
    if (c == 1 && n >= structured_from) {
      // formed as (sum r)^2: O(n), the clusters the cluster terms take in
      // their own form too
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum = sum + rc[i];
      all = sum * sum;
    } else if (c == 1) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) all = all + (0.0 + rc[i] * rc[j]);
    } else {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          double e = 0.0;
          for (int l = 0; l < c; ++l) e = e + rc[i * c + l] * rc[j * c + l];
          all = all + e;
        }
    }
    double diag = 0.0;  // (transp(rc) * rc)(0, 0), that is sum r^2
    for (int i = 0; i < n; ++i) diag = diag + rc[i * c] * rc[i * c];
    cross = cross + (all - diag) * 0.5;
    const double nd = n;
    pairs = pairs + nd * 0.5 * (nd - 1);
  }
  return exch_sums{cross, pairs};
}

double exch_finish(const exch_sums& s, double phi, int p) {
  return s.cross / (phi * (s.pairs - p));
}

matrix LZ_exchalp(const matrix& r, const matrix& id, const matrix&, double phi, int p,
                  const matrix&, double, int) {
  const cluster_runs runs = runs_of(id);
  check_pieces(r, id);
  return mat11(exch_finish(exch_range(r, runs, 0, runs.count), phi, p));
}

matrix exinv(const matrix& alpha, int n, const matrix&) {
  matrix s = newmat(n > 0 ? n : 0, n > 0 ? n : 0);
  if (n <= 0) return s;
  const double a = first_of(alpha);
  const double nd = n;
  const double q = (nd - 1) * a * a - (nd - 2) * a - 1;
  const double on = -(1 + (nd - 2) * a) / q;
  const double off = a / q;
  for (int j = 0; j < n; ++j) {
    s(j, j) = on;
    for (int k = j + 1; k < n; ++k) {
      s(j, k) = off;
      s(k, j) = off;
    }
  }
  return s;
}
