// Builders, reference computations and comparisons for the Gaussian-model
// tests.
#ifndef VEMO_TESTS_GAUSSIAN_HELPERS_H
#define VEMO_TESTS_GAUSSIAN_HELPERS_H

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "gaussian/gaussian.h"
#include "matrix_testing.h"
#include "tolerances.h"

inline ::testing::AssertionResult near_rel(double got, double want, double tol) {
  if (std::fabs(got - want) <= tol * (1 + std::fabs(want))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << got << " vs expected " << want << " (diff " << got - want << ", tol " << tol << ")";
}

inline ::testing::AssertionResult near_rel(const matrix& got, const matrix& want, double tol) {
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "shape " << got.rows << "x" << got.cols << ", expected "
                                         << want.rows << "x" << want.cols;
  for (int i = 0; i < got.rows; ++i)
    for (int j = 0; j < got.cols; ++j)
      if (!(std::fabs(got(i, j) - want(i, j)) <= tol * (1 + std::fabs(want(i, j)))))
        return ::testing::AssertionFailure() << "element (" << i << ", " << j << ") is "
                                             << got(i, j) << ", expected " << want(i, j);
  return ::testing::AssertionSuccess();
}

// A small clustered data set with unequal cluster sizes, irregular times,
// an intercept and two covariates; responses built from a fixed formula so
// that no random generator is involved.
struct gdata {
  matrix X, y, id, times;
};

inline gdata sample_data() {
  const std::vector<int> sizes = {3, 1, 4, 2, 5, 3};
  int n = 0;
  for (int s : sizes) n += s;
  gdata d{newmat(n, 3), newmat(n, 1), newmat(n, 1), newmat(n, 1)};
  int i = 0;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    double t = 0.3 * k;
    for (int j = 0; j < sizes[k]; ++j, ++i) {
      t += 0.6 + 0.35 * std::fabs(std::sin(1.7 * i + k));
      d.id(i, 0) = 10.0 + k;
      d.times(i, 0) = t;
      d.X(i, 0) = 1.0;
      d.X(i, 1) = t;
      d.X(i, 2) = std::cos(0.9 * i) + (k % 2);
      d.y(i, 0) = 1.0 + 0.5 * t - 0.8 * d.X(i, 2) + 0.7 * std::sin(2.3 * i + 0.4 * k) +
                  0.4 * std::cos(1.1 * k);
    }
  }
  return d;
}

// Column-major copy of a matrix, as the host passes it.
inline std::vector<double> host(const matrix& m) {
  std::vector<double> v(static_cast<std::size_t>(m.rows) * m.cols + 1);
  to_S(m, v.data());
  v.resize(static_cast<std::size_t>(m.rows) * m.cols);
  return v;
}

// Inverse by Gauss-Jordan elimination with partial pivoting: an independent
// route to compare the sweep-based results with.
inline matrix ref_inverse(const matrix& a) {
  const int n = a.rows;
  matrix w = a, inv = ident(n);
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(w(r, c)) > std::fabs(w(piv, c))) piv = r;
    for (int j = 0; j < n; ++j) {
      std::swap(w(c, j), w(piv, j));
      std::swap(inv(c, j), inv(piv, j));
    }
    const double d = w(c, c);
    for (int j = 0; j < n; ++j) {
      w(c, j) /= d;
      inv(c, j) /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = w(r, c);
      for (int j = 0; j < n; ++j) {
        w(r, j) -= f * w(c, j);
        inv(r, j) -= f * inv(c, j);
      }
    }
  }
  return inv;
}

// log det by the same elimination (the blocks here are positive definite).
inline double ref_logdet(const matrix& a) {
  const int n = a.rows;
  matrix w = a;
  double s = 0.0;
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(w(r, c)) > std::fabs(w(piv, c))) piv = r;
    for (int j = 0; j < n; ++j) std::swap(w(c, j), w(piv, j));
    s += std::log(std::fabs(w(c, c)));
    for (int r = c + 1; r < n; ++r) {
      const double f = w(r, c) / w(c, c);
      for (int j = c; j < n; ++j) w(r, j) -= f * w(c, j);
    }
  }
  return s;
}

// Central difference of a scalar function of one parameter.
template <class F>
double central(F f, double x, double h = gauss_tol::fd_step) {
  return (f(x + h) - f(x - h)) / (2 * h);
}

#endif
