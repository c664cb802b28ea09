/*
 * Maps a scalar function over a matrix into a new one of the same shape, or reduces a matrix to a
 * single number. The operands stay unchanged, and most loops treat the block as one flat array
 * because position does not matter to them.
 */
#include <cmath>
#include <limits>

#include "matrix"

namespace {
size_t count(const matrix& m) { return static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols); }
const double nan_value = std::numeric_limits<double>::quiet_NaN();
}  // namespace

matrix apply_elwise(const matrix& a, double (*f)(double)) {
  matrix r = a;
  for (size_t i = 0, n = count(r); i < n; ++i) r.data[i] = f(r.data[i]);
  return r;
}

// b must cover a's shape: its leading block of a's shape is used.
matrix dapply_elwise(const matrix& a, const matrix& b, double (*f)(double, double)) {
  // Rows and columns are indexed separately below, since a wider b keeps the matching element at
  // another offset.
  if (b.rows < a.rows || b.cols < a.cols) kelm_raise(46);
  matrix r = a;
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) r(i, j) = f(r(i, j), b(i, j));
  return r;
}

matrix matlog(const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) {
    // The negated comparison also catches NaN, which a plain test for <= 0 would let pass; zero
    // raises too instead of giving minus infinity.
    if (!(a.data[i] > 0)) kelm_raise(24);
    r.data[i] = std::log(a.data[i]);
  }
  return r;
}

matrix matexp(const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = std::exp(a.data[i]);
  return r;
}

matrix matsqrt(const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  // A negative element gives NaN and raises nothing, unlike in matlog.
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = std::sqrt(a.data[i]);
  return r;
}

matrix matabs(const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = std::fabs(a.data[i]);
  return r;
}

// An empty matrix has no largest or smallest element: NaN.
double max(const matrix& a) {
  size_t n = count(a);
  if (n == 0) return nan_value;
  double m = a.data[0];
  for (size_t i = 1; i < n; ++i)
    if (a.data[i] > m) m = a.data[i];
  return m;
}

double min(const matrix& a) {
  size_t n = count(a);
  if (n == 0) return nan_value;
  double m = a.data[0];
  for (size_t i = 1; i < n; ++i)
    if (a.data[i] < m) m = a.data[i];
  return m;
}

double elsum(const matrix& a) {
  // An empty matrix sums to 0, whereas max and min give NaN for it.
  double s = 0.0;
  for (size_t i = 0, n = count(a); i < n; ++i) s = s + a.data[i];
  return s;
}

// Only the diagonal elements inside storage: i < min(rows, cols).
double trace(const matrix& a) {
  double s = 0.0;
  int n = a.rows < a.cols ? a.rows : a.cols;
  for (int i = 0; i < n; ++i) s = s + a(i, i);
  return s;
}

double matmaxabs(const matrix& a) {
  size_t n = count(a);
  if (n == 0) return nan_value;
  // Starts from the first absolute value, so {-7, 3} gives 7.
  double m = std::fabs(a.data[0]);
  for (size_t i = 1; i < n; ++i) {
    double v = std::fabs(a.data[i]);
    if (v > m) m = v;
  }
  return m;
}
