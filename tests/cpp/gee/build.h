// Small builders and comparisons for the estimating-equations tests.
#ifndef VEMO_TESTS_GEE_BUILD_H
#define VEMO_TESTS_GEE_BUILD_H

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "matrix/matrix"
#include "matrix_testing.h"

// r x c matrix filled row by row.
inline matrix rows_of(int r, int c, std::initializer_list<double> v) {
  matrix m = newmat(r, c);
  int i = 0;
  // No bounds check: the list must not hold more than r * c values.
  for (double x : v) m.data[i++] = x;
  return m;
}

inline void expect_matrix_near(const matrix& got, const matrix& want, double tol,
                               const char* what) {
  // A failed ASSERT returns from this helper only, which keeps the loop within both matrices; the
  // calling test goes on.
  ASSERT_EQ(got.rows, want.rows) << what;
  ASSERT_EQ(got.cols, want.cols) << what;
  for (int i = 0; i < got.rows; ++i)
    for (int j = 0; j < got.cols; ++j)
      EXPECT_NEAR(got(i, j), want(i, j), tol * (1 + std::fabs(want(i, j))))
          << what << " at (" << i << ", " << j << ")";
}

// Infinities and NaN both give false; a matrix without elements gives true.
inline bool all_finite(const matrix& m) {
  for (int i = 0; i < length(m); ++i)
    if (!std::isfinite(m.data[i])) return false;
  return true;
}

#endif
