#include <cmath>

#include "basic_corr.h"
#include "pieces.h"

namespace {
// Positions are whole numbers stored as double, used truncated.  One outside
// the estimate would address storage it does not have: the index codes.
int position(double t, int dim, int code) {
  const double u = std::trunc(t);
  if (!(u >= 0 && u < dim)) kelm_raise(code);
  return static_cast<int>(u);
}

// Element (row, 0) of the whole vector, as a piece's (j, 0) reads it; a
// vector without a column has none.
double at(const matrix& x, int row) {
  if (x.cols < 1) kelm_raise(44);
  return x.data[static_cast<size_t>(row) * x.cols];
}
}  // namespace

// The dimension comes from each cluster's last position.
double unstr_top(const matrix& times, const cluster_runs& runs, int k0, int k1) {
  double top = 0;
  for (int k = k0; k < k1; ++k) {
    const int n = runs.rows(k);
    if (n < 1) continue;
    const double last = std::trunc(at(times, runs.first(k) + n - 1));
    if (last > top) top = last;
  }
  return top;
}

int unstr_dim(double top) {
  if (!(top < 46340)) kelm_raise(43);  // T*T must stay a valid element count
  return 1 + static_cast<int>(top);
}

void unstr_range(const matrix& r, const matrix& times, const cluster_runs& runs, int k0, int k1,
                 matrix& a, matrix& c) {
  const int dim = a.rows;
  for (int k = k0; k < k1; ++k) {
    const int n = runs.rows(k);
    if (n < 2) continue;
    const int base = runs.first(k);
    for (int j = 0; j < n; ++j) {
      const int u = position(at(times, base + j), dim, 43);
      for (int l = j; l < n; ++l) {
        const int v = position(at(times, base + l), dim, 44);
        a(u, v) = a(u, v) + at(r, base + j) * at(r, base + l);
        c(u, v) = c(u, v) + 1;
      }
    }
  }
}

matrix unstr_finish(matrix a, matrix c, int m, int p) {
  const int dim = a.rows;
  a = a + transp(a);
  c = c + transp(c);
  for (int d = 0; d < dim; ++d) {
    c(d, d) = m;
    a(d, d) = a(d, d) / 2;
  }
  for (int u = 0; u < dim; ++u)
    for (int v = 0; v < dim; ++v) a(u, v) = a(u, v) / (c(u, v) - p);
  return a;
}

matrix Pomrel_unstr(const matrix& r, const matrix& id, const matrix& times, double, int p,
                    const matrix&, double, int) {
  const cluster_runs runs = runs_of(id, r, times);
  const int m = runs.count;
  const int dim = unstr_dim(unstr_top(times, runs, 0, m));
  matrix a = newmat(dim, dim), c = newmat(dim, dim);
  unstr_range(r, times, runs, 0, m, a, c);
  return unstr_finish(a, c, m, p);
}

matrix unstrinv(const matrix& alpha, int n, const matrix& times) {
  if (n > times.rows || times.cols < 1) kelm_raise(43);
  matrix idx = newmat(1, n > 0 ? n : 0);
  for (int j = 0; j < n; ++j) idx(0, j) = times(j, 0);
  matrix s = alpha.submat(idx, idx);
  return sweep(s);
}
