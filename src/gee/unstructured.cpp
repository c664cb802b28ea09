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
}  // namespace

matrix Pomrel_unstr(const matrix& r, const matrix& id, const matrix& times, double, int p,
                    const matrix&, double, int) {
  const cluster_runs runs = runs_of(id, r, times);
  const int m = runs.count;
  // element (row, 0) of the whole vector, as a piece's (j, 0) reads it; a
  // vector without a column has none
  auto at = [](const matrix& x, int row) {
    if (x.cols < 1) kelm_raise(44);
    return x.data[static_cast<size_t>(row) * x.cols];
  };

  // The dimension comes from each cluster's last position.
  double top = 0;
  for (int k = 0; k < m; ++k) {
    const int n = runs.rows(k);
    if (n < 1) continue;
    const double last = std::trunc(at(times, runs.first(k) + n - 1));
    if (last > top) top = last;
  }
  if (!(top < 46340)) kelm_raise(43);  // T*T must stay a valid element count
  const int dim = 1 + static_cast<int>(top);

  matrix a = newmat(dim, dim), c = newmat(dim, dim);
  for (int k = 0; k < m; ++k) {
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

matrix unstrinv(const matrix& alpha, int n, const matrix& times) {
  if (n > times.rows || times.cols < 1) kelm_raise(43);
  matrix idx = newmat(1, n > 0 ? n : 0);
  for (int j = 0; j < n; ++j) idx(0, j) = times(j, 0);
  matrix s = alpha.submat(idx, idx);
  return sweep(s);
}
