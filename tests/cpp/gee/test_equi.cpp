// Equicorrelation estimating function and the factor differences.
#include <gtest/gtest.h>

#include <cmath>

#include "build.h"
#include "gee/basic_corr.h"
#include "gee/equi.h"
#include "gee/markov.h"
#include "tolerances.h"

namespace {

TEST(GeeEqui, FactorDifferencesOfTwoObservations) {
  // For n = 2, L = [[1, 0], [-a, 1]] and U~ = [[1, -a], [0, 1]] (worked by
  // hand from exinv): linear in a, so the forward differences are -1 at one
  // place, apart from rounding.
  for (double a : {-0.4, 0.0, 0.3, 0.8}) {
    expect_matrix_near(diffL(exinv, mat11(a), 2, col({0, 1}), 1e-6), rows_of(2, 2, {0, 0, -1, 0}),
                       gee_tol::forward_difference, "diffL");
    expect_matrix_near(diffLK(exinv, mat11(a), 2, col({0, 1}), 1e-6), rows_of(2, 2, {0, -1, 0, 0}),
                       gee_tol::forward_difference, "diffLK");
  }
  // one observation: the factors are the constant [1]
  expect_matrix_near(diffL(exinv, mat11(0.3), 1, col({0}), 1e-6), mat11(0.0), 0, "n = 1");
  expect_matrix_near(diffLK(exinv, mat11(0.3), 1, col({0}), 1e-6), mat11(0.0), 0, "n = 1");
}

TEST(GeeEqui, DifferencesUseTheFirstColumnOfAlphaPlusTheStep) {
  // a builder that exposes the alpha it receives as a 1x1 matrix
  auto echo = [](const matrix& alpha, int, const matrix&) {
    matrix s = newmat(2, 2);
    s(0, 0) = 1;
    s(1, 0) = alpha(0, 0);  // stored below the diagonal: becomes L(1, 0) / 1
    s(0, 1) = alpha(0, 0);
    s(1, 1) = 2;
    return s;
  };
  const matrix d = diffL(echo, mat11(0.25), 2, col({0, 1}), 0.5);
  EXPECT_NEAR(d(1, 0), 1.0, gee_tol::exact);  // ((0.25 + 0.5) - 0.25) / 0.5
}

TEST(GeeEqui, EstimatingFunctionCases) {
  struct {
    const char* name;
    matrix r, id;
    double a;
    double want;
    const char* source;
  } cases[] = {
      {"pair", col({0.5, -1}), col({1, 1}), 0.3, (0.3 * 1.25 + 1.0) / 0.91,
       "(a(r1^2 + r2^2) - 2 r1 r2) / (1 - a^2), by hand"},
      {"singleton", col({2.5}), col({1}), 0.3, 0.0, "a cluster of one adds 0"},
      {"alpha 0", col({1, 2, -1, 3, 0.5, 0.5}), col({1, 1, 2, 2, 3, 3}), 0.0, -2 * (2 - 3 + 0.25),
       "-2 sum r1 r2 over pairs, by hand"},
      // printed by equi_reference.R (beside this file)
      {"three", col({0.5, -1, 2}), col({7, 7, 7}), 0.3, 4.6898770138038692,
       "equi_reference.R: chol-based LDL' of solve((1-a)I + aJ), same 1e-6 differences"},
      // printed by equi_reference.R (beside this file)
      {"four", col({1.2, 0.4, -0.7, 0.1}), col({2, 2, 2, 2}), -0.2, -0.098379453363866221,
       "equi_reference.R: chol-based LDL' of solve((1-a)I + aJ), same 1e-6 differences"},
  };
  for (const auto& c : cases) {
    matrix t = newmat(c.r.rows, 1);  // times are split but not read
    const matrix u = UJ_equi_eval(c.r, c.id, t, 3.0, 2, mat11(c.a));
    ASSERT_EQ(u.rows, 3) << c.name;
    EXPECT_NEAR(u(0, 0), c.want, gee_tol::forward_difference * (1 + std::fabs(c.want)))
        << c.name << ": " << c.source;
    EXPECT_EQ(u(1, 0), 0.0) << c.name;
    EXPECT_EQ(u(2, 0), 0.0) << c.name;
  }
}

TEST(GeeEqui, PairAgreesWithTheMarkovTermAtUnitGap) {
  const matrix r = col({0.8, -0.3, 1.1, 0.4}), id = col({1, 1, 2, 2}), t = col({0, 1, 0, 1});
  for (double a : {-0.5, 0.1, 0.6}) {
    const double equi = UJ_equi_eval(r, id, t, 1.0, 0, mat11(a))(0, 0);
    const double markov = UJ_fom_eval(r, id, t, 1.0, 0, mat11(a))(0, 0);
    EXPECT_NEAR(equi, markov, gee_tol::forward_difference) << a;
  }
}
}  // namespace
