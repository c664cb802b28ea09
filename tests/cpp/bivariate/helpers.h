// Builders, fixtures and checks shared by the bivariate-model tests.
#ifndef VEMO_TEST_BIVARIATE_HELPERS_H
#define VEMO_TEST_BIVARIATE_HELPERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "bivariate/bivariate.h"
#include "matrix/matrix"
#include "matrix_testing.h"
#include "tolerances.h"

namespace biv {

// The worked example: gamma1 0.3, theta1 1, v1 4, gamma2 0.6, theta2 1,
// v2 9, gamma12 0.5, theta12 1, theta21 2, times (0, 1, 0, 1).
inline matrix worked_parm() { return col({0.3, 1, 4, 0.6, 1, 9, 0.5, 1, 2}); }
inline matrix worked_time() { return col({0, 1, 0, 1}); }

// Parameters away from the theta branch limits (theta1, theta2 neither below
// 0.001 nor within 0.001 of 1), with a positive definite Sigma.
inline matrix general_parm() { return col({0.35, 1.4, 2.5, 0.55, 0.6, 1.7, 0.45, 0.8, 1.3}); }
inline matrix general_time() { return col({0, 1.5, 4, 0, 1.5, 4}); }

enum { g1, t1, v1, g2, t2, v2, g12, t12, t21 };

inline double fd_step(double x) { return biv_tol::fd_step * std::max(1.0, std::fabs(x)); }

inline double maxabs(const matrix& m) {
  double s = 0;
  for (int i = 0; i < m.rows * m.cols; ++i) s = std::max(s, std::fabs(m.data[i]));
  return s;
}

// Same shape and every element within tol; NaN matches NaN.
inline ::testing::AssertionResult same(const matrix& got, const matrix& want,
                                       double tolerance = biv_tol::exact) {
  return same_within(got, want, tolerance);
}

// Collects what the core writes to its output channel while in scope.
class captured_output {
 public:
  captured_output() {
    text().clear();
    kelm_set_writers(to_text, nullptr);
  }
  ~captured_output() { kelm_set_writers(pass, nullptr); }
  std::string out() const { return text(); }

 private:
  static std::string& text() {
    static std::string s;
    return s;
  }
  static void to_text(const char* s) { text() += s; }
  static void pass(const char* s) { std::fputs(s, stdout); }
};

}  // namespace biv

#endif
