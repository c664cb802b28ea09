// Builders and an element-wise comparison of matrices for the GoogleTest
// suites of every folder.
#ifndef VEMO_TESTS_MATRIX_TESTING_H
#define VEMO_TESTS_MATRIX_TESTING_H

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "matrix/matrix"

// Matrix from its rows: M({{1, 2}, {3, 4}}).
inline matrix M(std::initializer_list<std::initializer_list<double>> rows) {
  const int r = static_cast<int>(rows.size());
  const int c = r ? static_cast<int>(rows.begin()->size()) : 0;
  matrix m = newmat(r, c);
  int i = 0;
  for (const auto& row : rows) {
    int j = 0;
    for (double x : row) m(i, j++) = x;
    ++i;
  }
  return m;
}

// Column vector from its elements.
inline matrix col(std::initializer_list<double> v) {
  matrix m = newmat(static_cast<int>(v.size()), 1);
  int i = 0;
  for (double x : v) m(i++, 0) = x;
  return m;
}

// Same shape and every element within tolerance; NaN matches NaN.
inline ::testing::AssertionResult same_within(const matrix& got, const matrix& want,
                                              double tolerance) {
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "shape " << got.rows << "x" << got.cols << ", expected "
                                         << want.rows << "x" << want.cols;
  for (int i = 0; i < got.rows; ++i)
    for (int j = 0; j < got.cols; ++j) {
      const double g = got(i, j), w = want(i, j);
      if (std::isnan(g) && std::isnan(w)) continue;
      if (g == w) continue;
      if (!(std::fabs(g - w) <= tolerance))
        return ::testing::AssertionFailure()
               << "element (" << i << ", " << j << ") is " << g << ", expected " << w;
    }
  return ::testing::AssertionSuccess();
}

#endif
