// Grid search and secant solver, driven by small estimating functions that
// record where they are evaluated.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "build.h"
#include "gee/secant.h"
#include "tolerances.h"

namespace {
std::vector<double> visited;
double (*shape)(double) = nullptr;

// An estimating function U(alpha) = shape(alpha), rows 2 and 3 carrying
// alpha + 1 and alpha + 2 so that the solver's copy of them can be traced.
matrix recorded(const matrix&, const matrix&, const matrix&, double, int, const matrix& alpha) {
  const double a = alpha(0, 0);
  visited.push_back(a);
  return transp(make_row(shape(a), a + 1, a + 2));
}

double linear(double a) { return 2 * (a - 0.3); }
double constant(double) { return 1.0; }
double huge(double) { return 1e6; }
double not_a_number(double) { return std::numeric_limits<double>::quiet_NaN(); }
double no_root(double a) { return 1 + a * a; }
double abs_from_half(double a) { return std::fabs(a - 0.5) < 1e-9 ? 7 : 3; }

const matrix none = newmat(1, 1);

matrix grid(double (*f)(double), double lo, double hi, int n) {
  visited.clear();
  shape = f;
  return kro_grid_minabs(recorded, none, none, none, 1.0, 0, mat11(0.0), lo, hi, n);
}

matrix solve(double (*f)(double), double lo, double hi, int n, double step, double tol, int m) {
  visited.clear();
  shape = f;
  return kro_secant_solve(recorded, none, none, none, 1.0, 0, mat11(0.0), lo, hi, n, step, tol, m);
}

TEST(GeeGrid, EvaluatesNPointsByRepeatedAddition) {
  const matrix best = grid(linear, 0, 1, 10);
  ASSERT_EQ(visited.size(), 10u);
  double x = 0;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(visited[i], x) << i;  // 0, 0.1, 0.2, ... about 0.9; 1 is not evaluated
    x = x + 0.1;
  }
  EXPECT_NEAR(visited.back(), 0.9, 1e-15);
  EXPECT_NEAR(best(0, 0), 0.3, 1e-15);
}

TEST(GeeGrid, EdgeCases) {
  struct {
    const char* name;
    double (*f)(double);
    double lo, hi;
    int n;
    double want;
    size_t evaluations;
  } cases[] = {
      {"n = 0 evaluates nothing", linear, 0, 1, 0, 0, 0},
      {"ties: the earliest point wins", constant, 0.2, 1, 4, 0.2, 4},
      {"ties running downwards", constant, 1, 0.2, 4, 1, 4},
      {"nothing below 100000", huge, 0.2, 1, 4, 0, 4},
      {"not a number never wins", not_a_number, 0.2, 1, 4, 0, 4},
      {"a larger value loses", abs_from_half, 0.5, 1, 2, 0.75, 2},
  };
  for (const auto& c : cases) {
    const matrix best = grid(c.f, c.lo, c.hi, c.n);
    EXPECT_EQ(best.rows, 1) << c.name;
    EXPECT_EQ(best(0, 0), c.want) << c.name;
    EXPECT_EQ(visited.size(), c.evaluations) << c.name;
  }
}

TEST(GeeSecant, FindsTheRootOfALinearFunction) {
  const matrix a = solve(linear, 0, 1, 10, 0.01, 1e-8, 50);
  ASSERT_EQ(a.rows, 4);
  ASSERT_EQ(a.cols, 1);
  EXPECT_NEAR(a(0, 0), 0.3, 1e-12);
  // rows 2 to 4 are the column returned at the iterate before the newest
  const double last = visited.back();
  EXPECT_NEAR(a(1, 0), linear(last), gee_tol::exact);
  EXPECT_EQ(a(2, 0), last + 1);
  EXPECT_EQ(a(3, 0), last + 2);
}

TEST(GeeSecant, TakesAStepEvenWhenTheGridHitsTheRoot) {
  // the grid point 0.5 is the exact root, but a positive tolerance forces a step
  const matrix a = solve([](double x) { return x - 0.5; }, 0, 1, 2, 0.01, 1e-6, 50);
  EXPECT_GE(visited.size(), 2u + 2u);
  EXPECT_NEAR(a(0, 0), 0.5, 1e-12);
}

TEST(GeeSecant, StopsAfterMaxIterStepsWithTheNewestIterate) {
  const int n = 5, m = 3;
  const matrix a = solve(no_root, 0, 1, n, 0.01, 1e-8, m);
  ASSERT_EQ(visited.size(), static_cast<size_t>(n + 2 * m));  // two evaluations a step
  // the newest iterate is the secant point of the last two evaluations
  const double x0 = visited[n + 2 * m - 2], x1 = visited[n + 2 * m - 1];
  const double f0 = no_root(x0), f1 = no_root(x1);
  EXPECT_EQ(a(0, 0), x1 - (x1 - x0) * f1 / (f1 - f0));
  EXPECT_EQ(a(1, 0), f1);
  EXPECT_EQ(a(2, 0), x1 + 1);
}

TEST(GeeSecant, NoEvaluationLeavesZeroAuxiliaryRows) {
  // an iteration argument below 1
  const matrix a = solve(linear, 0, 1, 10, 0.01, 1e-6, 0);
  EXPECT_EQ(visited.size(), 10u);
  EXPECT_NEAR(a(0, 0), 0.3 + 0.01, 1e-15);
  expect_matrix_near(rowseg(a, 1, 3), col({0, 0, 0}), 0, "m = 0");
  // a zero tolerance with a zero step: the first test already stops
  const matrix b = solve(linear, 0, 1, 10, 0.0, 0.0, 50);
  EXPECT_EQ(visited.size(), 10u);
  expect_matrix_near(b, col({visited[3], 0, 0, 0}), 0, "tol = 0, step = 0");
}

TEST(GeeSecant, NotANumberEndsTheIteration) {
  const matrix a = solve(not_a_number, 0, 1, 4, 0.01, 1e-6, 50);
  EXPECT_EQ(visited.size(), 4u + 2u);  // one step, then the test fails on NaN
  EXPECT_TRUE(std::isnan(a(0, 0)));
  EXPECT_TRUE(std::isnan(a(1, 0)));
}
}  // namespace
