#include <cmath>
#include <vector>

#include "matrix"

namespace {
// The algorithms step through n = rows pivots along rows of length cols;
// with fewer columns than rows they would leave the storage.
void need_wide(const matrix& a) {
  if (a.rows > a.cols) kelm_raise(47);
}

// Pivot k of the Gauss-Jordan sweep, rows and columns 0..n-1, without the
// final R(k,k) = 1/d, which the caller writes.
inline void sweep_rows(matrix& r, int n, int k, double d) {
  double* rk = r.data + static_cast<size_t>(k) * r.cols;
  for (int j = 0; j < n; ++j) rk[j] = rk[j] / d;
  for (int i = 0; i < n; ++i) {
    if (i == k) continue;
    double* ri = r.data + static_cast<size_t>(i) * r.cols;
    const double b = ri[k];
    for (int j = 0; j < n; ++j) ri[j] = ri[j] - rk[j] * b;
    ri[k] = -b / d;
  }
}
}  // namespace

void isweep(matrix& a) {
  need_wide(a);
  const int n = a.rows;
  for (int k = 0; k < n; ++k) {
    const double d = a(k, k);
    sweep_rows(a, n, k, d);
    a(k, k) = 1 / d;
  }
}

matrix sweep(matrix a) {
  isweep(a);
  return a;
}

// The product of the sweep pivots; 1 for the 0x0 matrix (the empty product).
matrix symdet(const matrix& a) {
  need_wide(a);
  const int n = a.rows;
  if (n == 0) return mat11(1.0);
  matrix w = a;
  double det = w(0, 0);
  for (int k = 0; k < n; ++k) {
    const double d = w(k, k);
    sweep_rows(w, n, k, d);
    if (k < n - 1) det *= w(k + 1, k + 1);
    w(k, k) = 1 / d;
  }
  return mat11(det);
}

matrix chol(matrix r) {
  if (r.rows != r.cols) kelm_raise(2);
  const int n = r.rows;
  for (int k = 0; k < n; ++k) {
    double s = 0.0;
    for (int i = 0; i < k; ++i) s += r(i, k) * r(i, k);
    const double x = r(k, k) - s;
    if (!(x >= 0)) kelm_raise(3);
    r(k, k) = std::sqrt(x);
    if (k == n - 1) break;
    for (int j = k + 1; j < n; ++j) {
      double t = 0.0;
      for (int i = 0; i < k; ++i) t += r(i, k) * r(i, j);
      if (!(r(k, k) > 0)) kelm_raise(4);
      r(k, j) = (r(k, j) - t) / r(k, k);
      r(j, k) = 0;
    }
  }
  return r;
}

matrix LDLt(matrix l) {
  need_wide(l);
  const int n = l.rows;
  if (n == 0) return l;
  std::vector<double> w(n > 1 ? n - 1 : 1);
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) w[k] = l(k, k) * l(j, k);
    double s = 0.0;
    for (int k = 0; k < j; ++k) s += l(j, k) * w[k];
    l(j, j) = l(j, j) - s;
    for (int i = j + 1; i < n; ++i) {
      double t = 0.0;
      for (int k = 0; k < j; ++k) t += l(i, k) * w[k];
      l(i, j) = (l(i, j) - t) / l(j, j);
    }
  }
  return l;
}
