// Small builders and checks shared by the matrix-library tests.
#ifndef VEMO_TEST_MATRIX_HELPERS_H
#define VEMO_TEST_MATRIX_HELPERS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "matrix/matrix"
#include "matrix_testing.h"
#include "tolerances.h"

// Same shape and every element within tol; NaN matches NaN.
inline ::testing::AssertionResult same(const matrix& got, const matrix& want,
                                       double tolerance = tol::exact) {
  return same_within(got, want, tolerance);
}

inline ::testing::AssertionResult shape(const matrix& m, int r, int c) {
  if (m.rows == r && m.cols == c) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "shape " << m.rows << "x" << m.cols << ", expected " << r << "x" << c;
}

// Code raised by f inside a catcher scope, or 0 when f returns normally.
template <class F>
int raised(F f) {
  kelm_catcher guard;
  try {
    f();
  } catch (const kelm_error& e) {
    return e.code;
  }
  return 0;
}

// Collects what the core writes to its two channels while in scope.
class captured_output {
 public:
  captured_output() {
    out_text().clear();
    err_text().clear();
    kelm_set_writers(to_out, to_err);
  }
  ~captured_output() { kelm_set_writers(pass_out, pass_err); }
  std::string out() const { return out_text(); }
  std::string err() const { return err_text(); }

 private:
  static std::string& out_text() {
    static std::string s;
    return s;
  }
  static std::string& err_text() {
    static std::string s;
    return s;
  }
  static void to_out(const char* s) { out_text() += s; }
  static void to_err(const char* s) { err_text() += s; }
  static void pass_out(const char* s) { std::fputs(s, stdout); }
  static void pass_err(const char* s) { std::fputs(s, stderr); }
};

#endif
