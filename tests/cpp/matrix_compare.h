// Element-wise comparison of two matrices for the GoogleTest suites.
#ifndef VEMO_TESTS_MATRIX_COMPARE_H
#define VEMO_TESTS_MATRIX_COMPARE_H

#include <gtest/gtest.h>

#include <cmath>

#include "matrix/matrix"

// Same shape and every element within tolerance; NaN matches NaN.
inline ::testing::AssertionResult same_within(const matrix& got, const matrix& want,
                                              double tolerance) {
  // Shapes are compared before any element is read, so want is never indexed outside its bounds;
  // 2x3 against 3x2 fails despite equal lengths.
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "shape " << got.rows << "x" << got.cols
                                         << ", expected " << want.rows << "x" << want.cols;
  for (int i = 0; i < got.rows; ++i)
    for (int j = 0; j < got.cols; ++j) {
      const double g = got(i, j), w = want(i, j);
      if (std::isnan(g) && std::isnan(w)) continue;
      // Equal infinities must pass here, because their difference is NaN and would fail the
      // tolerance test.
      if (g == w) continue;
      // The negated <= also rejects a NaN on one side only; a plain > would let it through.
      if (!(std::fabs(g - w) <= tolerance))
        return ::testing::AssertionFailure() << "element (" << i << ", " << j << ") is " << g
                                             << ", expected " << w;
    }
  return ::testing::AssertionSuccess();
}

#endif
