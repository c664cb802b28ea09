#include <cstring>

#include "matrix"

namespace {
size_t count(const matrix& m) { return static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols); }
bool same_shape(const matrix& a, const matrix& b) { return a.rows == b.rows && a.cols == b.cols; }
}  // namespace

matrix transp(const matrix& a) {
  matrix t = newmat(a.cols, a.rows);
  for (int i = 0; i < t.rows; ++i)
    for (int j = 0; j < t.cols; ++j) t(i, j) = a(j, i);
  return t;
}

matrix operator++(const matrix& a) { return transp(a); }

matrix operator+(const matrix& a, const matrix& b) {
  if (!same_shape(a, b)) kelm_raise(32);
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = a.data[i] + b.data[i];
  return r;
}

matrix operator-(const matrix& a, const matrix& b) {
  if (!same_shape(a, b)) kelm_raise(28);
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = a.data[i] - b.data[i];
  return r;
}

matrix operator+(double x, const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = x + a.data[i];
  return r;
}

matrix operator-(double x, const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = x - a.data[i];
  return r;
}

matrix operator*(double x, const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = x * a.data[i];
  return r;
}

matrix operator*(const matrix& a, double x) { return x * a; }

// i-k-j order: every element still adds its terms A(i,k)B(k,j) in ascending
// k, starting from 0.0, so the sums are those of the plain triple loop.
matrix operator*(const matrix& a, const matrix& b) {
  if (a.cols != b.rows) kelm_raise(30);
  matrix r = newmat(a.rows, b.cols);
  const int n = a.rows, m = b.cols, p = b.rows;
  for (int i = 0; i < n; ++i) {
    double* ri = r.data + static_cast<size_t>(i) * m;
    const double* ai = a.data + static_cast<size_t>(i) * a.cols;
    for (int k = 0; k < p; ++k) {
      const double aik = ai[k];
      const double* bk = b.data + static_cast<size_t>(k) * m;
      for (int j = 0; j < m; ++j) ri[j] = ri[j] + aik * bk[j];
    }
  }
  return r;
}

void operator+=(matrix& a, const matrix& b) {
  if (a.rows == 0) {
    a = b;
    return;
  }
  if (!same_shape(a, b)) kelm_raise(33);
  for (size_t i = 0, n = count(a); i < n; ++i) a.data[i] = a.data[i] + b.data[i];
}

void operator-=(matrix& a, const matrix& b) {
  if (!same_shape(a, b)) {
    kelm_printf_err("Kelm: -= encounters improp dimensioned args. Die.\n");
    return;
  }
  for (size_t i = 0, n = count(a); i < n; ++i) a.data[i] = a.data[i] - b.data[i];
}

matrix operator/(const matrix& a, const matrix& b) {
  if (a.cols == 0) return b;
  if (a.cols != b.cols) kelm_raise(9);
  matrix r = newmat(a.rows + b.rows, a.cols);
  if (count(a)) std::memcpy(r.data, a.data, count(a) * sizeof(double));
  if (count(b)) std::memcpy(r.data + count(a), b.data, count(b) * sizeof(double));
  return r;
}

matrix operator||(const matrix& a, const matrix& b) {
  if (a.rows == 0) return b;
  if (a.rows != b.rows) kelm_raise(8);
  matrix r = newmat(a.rows, a.cols + b.cols);
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) r(i, j) = a(i, j);
    for (int j = 0; j < b.cols; ++j) r(i, a.cols + j) = b(i, j);
  }
  return r;
}

matrix mult_like_S(const matrix& a, const matrix& b) {
  if (a.rows != b.rows) kelm_raise(30);
  if (b.cols >= 1 && a.cols == 1) {
    matrix r = newmat(a.rows, b.cols);
    for (int i = 0; i < a.rows; ++i)
      for (int j = 0; j < b.cols; ++j) r(i, j) = b(i, j) * a(i, 0);
    return r;
  }
  if (b.cols == 1 && a.cols >= 1) {
    matrix r = newmat(a.rows, a.cols);
    for (int i = 0; i < a.rows; ++i)
      for (int j = 0; j < a.cols; ++j) r(i, j) = a(i, j) * b(i, 0);
    return r;
  }
  kelm_raise(30);
}

matrix operator^(const matrix& a, int p) {
  if (p != -1) kelm_raise(26);
  return sweep(a);
}
