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
  const int m = cluscount(id);
  const std::vector<matrix> rs = cluster_pieces(r, id, m);
  const std::vector<matrix> ts = cluster_pieces(times, id, m);

  // The dimension comes from each cluster's last position.
  double top = 0;
  for (int k = 0; k < m; ++k) {
    const matrix& tc = ts[k];
    if (tc.rows < 1) continue;
    const double last = std::trunc(tc(tc.rows - 1, 0));
    if (last > top) top = last;
  }
  if (!(top < 46340)) kelm_raise(43);  // T*T must stay a valid element count
  const int dim = 1 + static_cast<int>(top);

  matrix a = newmat(dim, dim), c = newmat(dim, dim);
  for (int k = 0; k < m; ++k) {
    const matrix &rc = rs[k], &tc = ts[k];
    if (rc.rows < 2) continue;
    for (int j = 0; j < rc.rows; ++j) {
      const int u = position(tc(j, 0), dim, 43);
      for (int l = j; l < rc.rows; ++l) {
        const int v = position(tc(l, 0), dim, 44);
        a(u, v) = a(u, v) + rc(j, 0) * rc(l, 0);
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
