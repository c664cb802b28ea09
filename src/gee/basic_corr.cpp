#include "basic_corr.h"

#include "pieces.h"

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

matrix LZ_exchalp(const matrix& r, const matrix& id, const matrix&, double phi, int p,
                  const matrix&, double, int) {
  const int m = cluscount(id);
  const std::vector<matrix> rs = cluster_pieces(r, id, m);
  double cross = 0.0, pairs = 0.0;
  for (int k = 0; k < m; ++k) {
    const matrix& rc = rs[k];
    if (rc.rows < 2) continue;
    const double all = elsum(rc * transp(rc));     // (sum r)^2
    const double diag = (transp(rc) * rc)(0, 0);  // sum r^2
    cross = cross + (all - diag) * 0.5;
    const double n = rc.rows;
    pairs = pairs + n * 0.5 * (n - 1);
  }
  return mat11(cross / (phi * (pairs - p)));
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
