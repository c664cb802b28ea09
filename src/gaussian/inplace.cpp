/*
 * Implements the matrix operations of the cluster loops on storage that the caller keeps.
 * Functions with an output first check the shapes, then reshape it and overwrite every element, so
 * nothing left from an earlier cluster survives. The accumulating ones update their first argument
 * element by element and keep its shape, except that add_inplace can start from an empty one.
 */
#include "inplace.h"

#include <cstddef>

namespace {
std::size_t count(const matrix& m) {
  // Both factors are widened before the product: 50000 x 50000 elements would overflow an int.
  return static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols);
}
}  // namespace

void reshape(matrix& m, int r, int c) {
  if (m.rows != r || m.cols != c) m = newmat(r, c);
}

void resid_into(const matrix& y, const matrix& x, const matrix& beta, matrix& out) {
  if (x.cols != beta.rows) kelm_raise(30);
  if (y.rows != x.rows || y.cols != beta.cols) kelm_raise(28);
  const int n = x.rows, m = beta.cols, p = beta.rows;
  reshape(out, n, m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      // The whole product is summed before it is taken from y; subtracting term by term would
      // round differently. Writing to out while x, y and beta are still read is why it must be a
      // separate matrix.
      double s = 0.0;
      for (int k = 0; k < p; ++k) s = s + x(i, k) * beta(k, j);
      out(i, j) = y(i, j) - s;
    }
}

// a * transp(b) sums a(i, c) b(j, c) in ascending c from 0.0 (one term for
// columns).
void outer_into(const matrix& a, const matrix& b, matrix& out) {
  if (a.cols != b.cols) kelm_raise(30);
  const int n = a.rows, m = b.rows, c = a.cols;
  reshape(out, n, m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      double s = 0.0;
      for (int k = 0; k < c; ++k) s = s + a(i, k) * b(j, k);
      out(i, j) = s;
    }
}

void outer_minus_into(const matrix& a, const matrix& b, const matrix& v, matrix& out) {
  outer_into(a, b, out);
  // The shape of v is checked only here, when out already holds the product.
  sub_inplace(out, v);
}

void minus_into(const matrix& a, const matrix& b, matrix& out) {
  if (a.rows != b.rows || a.cols != b.cols) kelm_raise(28);
  reshape(out, a.rows, a.cols);
  for (std::size_t i = 0, n = count(a); i < n; ++i) out.data[i] = a.data[i] - b.data[i];
}

void copy_into(const matrix& a, matrix& out) {
  reshape(out, a.rows, a.cols);
  for (std::size_t i = 0, n = count(a); i < n; ++i) out.data[i] = a.data[i];
}

void scale_inplace(double x, matrix& a) {
  for (std::size_t i = 0, n = count(a); i < n; ++i) a.data[i] = x * a.data[i];
}

void scale_into(double x, const matrix& a, matrix& out) {
  reshape(out, a.rows, a.cols);
  for (std::size_t i = 0, n = count(a); i < n; ++i) out.data[i] = x * a.data[i];
}

void add_inplace(matrix& acc, const matrix& b) {
  // An accumulator without rows takes the shape and values of the first term, so a loop can start
  // from a 0 x 0 matrix; plus_inplace raises an error for that unless b is 0 x 0 too.
  if (acc.rows == 0) {
    acc = b;
    return;
  }
  if (acc.rows != b.rows || acc.cols != b.cols) kelm_raise(33);
  for (std::size_t i = 0, n = count(acc); i < n; ++i) acc.data[i] = acc.data[i] + b.data[i];
}

void plus_inplace(matrix& acc, const matrix& b) {
  if (acc.rows != b.rows || acc.cols != b.cols) kelm_raise(32);
  for (std::size_t i = 0, n = count(acc); i < n; ++i) acc.data[i] = acc.data[i] + b.data[i];
}

void sub_inplace(matrix& acc, const matrix& b) {
  if (acc.rows != b.rows || acc.cols != b.cols) kelm_raise(28);
  for (std::size_t i = 0, n = count(acc); i < n; ++i) acc.data[i] = acc.data[i] - b.data[i];
}

// Only the diagonal of the product, each element summed as operator* sums
// it, then the diagonal summed as trace sums it.
double trace_of_prod(const matrix& a, const matrix& b) {
  if (a.cols != b.rows) kelm_raise(30);
  // For a product that is not square the diagonal ends at the shorter side. With a = (1 2; 3 4)
  // and b = (0 1; 1 0) the two sums are 2 and 3, so the result is 5, without the off-diagonal
  // elements ever being formed.
  const int n = a.rows < b.cols ? a.rows : b.cols;
  double t = 0.0;
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = 0; k < a.cols; ++k) s = s + a(i, k) * b(k, i);
    t = t + s;
  }
  return t;
}
