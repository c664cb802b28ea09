// Tolerances of the matrix-library tests.  Most expected values are exact
// (small integers, dyadic fractions); these cover results that pass through
// division or square roots.
#ifndef VEMO_TEST_MATRIX_TOLERANCES_H
#define VEMO_TEST_MATRIX_TOLERANCES_H

namespace tol {
constexpr double exact = 0.0;
constexpr double rounding = 1e-14;  // a few ulps on values of order one
constexpr double inverse = 1e-12;   // products of a matrix with its inverse
}  // namespace tol

#endif
