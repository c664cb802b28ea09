// The compiled start steps: the Cholesky recursion, the fixed point the
// steps reach, the cases they leave to the R steps, and the entry points'
// refusals.  (That they give the R steps' numbers bit for bit is checked in
// R, against R's own arithmetic.)
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "gee/start_steps.h"
#include "gee/tolerances.h"
#include "host/front_start.h"
#include "host/guard.h"

namespace {

// A symmetric positive definite matrix of order n: B'B + n I.
std::vector<double> spd(int n) {
  std::vector<double> b(n * n), a(n * n);
  for (int k = 0; k < n * n; ++k) b[k] = std::sin(1.7 * k + 0.3);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = i == j ? n : 0.0;
      for (int l = 0; l < n; ++l) s += b[i * n + l] * b[j * n + l];
      a[j * n + i] = s;
    }
  return a;
}

TEST(GeeStartSteps, CholeskyRecursionFactorsAndFindsTheFirstBadMinor) {
  for (int n : {1, 2, 3, 5, 8, 13, 33, 64}) {
    SCOPED_TRACE("order " + std::to_string(n));
    const std::vector<double> a = spd(n);
    std::vector<double> r = a;
    for (int j = 0; j < n; ++j)
      for (int i = j + 1; i < n; ++i) r[j * n + i] = -7.0;  // not read, not written
    ASSERT_EQ(start_chol(r.data(), n, n), 0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        double s = 0.0;
        for (int l = 0; l <= i; ++l) s += r[i * n + l] * r[j * n + l];
        EXPECT_NEAR(s, a[j * n + i], gee_tol::algebra * n * n);
      }
    for (int j = 0; j < n; ++j)
      for (int i = j + 1; i < n; ++i) EXPECT_EQ(r[j * n + i], -7.0);
  }
  // the leading minor of order 3 is singular: column 3 = column 1 + column 2
  const int n = 5;
  std::vector<double> x(n * n);
  for (int k = 0; k < n * n; ++k) x[k] = std::cos(0.9 * k);
  for (int i = 0; i < n; ++i) x[2 * n + i] = x[i] + x[n + i];
  std::vector<double> a(n * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int l = 0; l < n; ++l) s += x[i * n + l] * x[j * n + l];
      a[j * n + i] = s;
    }
  a[2 * n + 2] -= 1e-3;  // below the singular value: not positive
  EXPECT_EQ(start_chol(a.data(), n, n), 3);
}

struct data {
  int n, p;
  std::vector<double> z, y, w, off;
  start_rows rows(bool with_off) const {
    return start_rows{z.data(), n, p, y.data(), w.data(), with_off ? off.data() : nullptr};
  }
};

// n rows, an intercept and p - 1 smooth covariates; responses of the family
// with means near those of a linear predictor of slope 0.3.
data make(start_family f, int n, int p) {
  data d{n,
         p,
         std::vector<double>(n * p),
         std::vector<double>(n),
         std::vector<double>(n, 1.0),
         std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    d.z[i] = 1.0;
    double eta = -0.2;
    for (int j = 1; j < p; ++j) {
      d.z[j * n + i] = std::sin(0.37 * i * j + j);
      eta += 0.3 * d.z[j * n + i];
    }
    const double u = std::fmod(0.618034 * i, 1.0);
    d.y[i] = f == start_logit ? (u < 1 / (1 + std::exp(-eta)) ? 1.0 : 0.0)
             : f == start_log ? std::floor(std::exp(eta) + u)
                              : eta + u - 0.5;
    d.w[i] = 1.0 + (i % 3 == 0);
    d.off[i] = 0.1 * std::cos(i);
  }
  return d;
}

// The score of the independence fit, Z'(w (y - mu)), at beta.
std::vector<double> score(const data& d, start_family f, const std::vector<double>& b, bool off) {
  std::vector<double> g(d.p, 0.0);
  for (int i = 0; i < d.n; ++i) {
    double eta = off ? d.off[i] : 0.0;
    for (int j = 0; j < d.p; ++j) eta += d.z[j * d.n + i] * b[j];
    const double mu = f == start_logit ? 1 / (1 + std::exp(-eta))
                      : f == start_log ? std::exp(eta)
                                       : eta;
    for (int j = 0; j < d.p; ++j) g[j] += d.z[j * d.n + i] * d.w[i] * (d.y[i] - mu);
  }
  return g;
}

// Both ways of forming the system reach the independence fit, and the
// fixed-matrix steps from a nearby point reach the same one.
TEST(GeeStartSteps, StepsReachTheIndependenceFit) {
  for (start_family f : {start_logit, start_log, start_identity})
    for (int p : {1, 4, 12})
      for (bool many : {false, true})
        for (bool off : {false, true}) {
          SCOPED_TRACE("family " + std::to_string(f) + " p " + std::to_string(p) +
                       (many ? " many" : " few") + (off ? " offset" : ""));
          const data d = make(f, 500, p);
          std::vector<double> b(p, 0.0), r(p * p);
          ASSERT_TRUE(
              start_irls(d.rows(off), f, many, nullptr, false, 1e-12, 50, b.data(), r.data()));
          for (double g : score(d, f, b, off)) EXPECT_LT(std::fabs(g), 1e-9 * d.n);
          // the largest step count too: the steps run until they settle
          for (int maxit : {200, INT_MAX}) {
            std::vector<double> c = b;
            for (double& v : c) v += 0.05;
            ASSERT_TRUE(start_refine(d.rows(off), f, r.data(), 1e-13, maxit, c.data()));
            for (int j = 0; j < p; ++j) EXPECT_NEAR(c[j], b[j], 1e-10);
          }
        }
}

// Where the R steps stop, these refuse and leave the coefficients to them.
TEST(GeeStartSteps, CasesOfTheRStepsAreRefused) {
  const int n = 60, p = 2;
  struct refused {
    start_family f;
    const char* what;
  };
  const refused cases[] = {{start_logit, "a binomial response above 1"},
                           {start_logit, "a count that is not whole"},
                           {start_log, "a negative count"},
                           {start_log, "a singular design"},
                           {start_logit, "no settling in one step"}};
  for (const refused& c : cases) {
    SCOPED_TRACE(c.what);
    data d = make(c.f, n, p);
    const std::string what = c.what;
    int maxit = 25;
    if (what == "a binomial response above 1") d.y[4] = 2;
    if (what == "a count that is not whole") d.y[4] = 0.5;
    if (what == "a negative count") d.y[4] = -1;
    if (what == "a singular design")
      for (int i = 0; i < n; ++i) d.z[n + i] = 0.0;
    if (what == "no settling in one step") maxit = 1;
    std::vector<double> b(p, 0.0), r(p * p);
    EXPECT_FALSE(
        start_irls(d.rows(false), c.f, false, nullptr, false, 1e-8, maxit, b.data(), r.data()));
  }
  // a mean out of range at the start: refused, coefficients untouched
  data d = make(start_log, n, p);
  std::vector<double> b = {800.0, 0.0}, r = {1, 0, 0, 1};
  EXPECT_FALSE(start_refine(d.rows(false), start_log, r.data(), 1e-8, 5, b.data()));
  EXPECT_EQ(b[0], 800.0);
}

TEST(GeeStartSteps, EntryPointsRefuseBadArguments) {
  data d = make(start_log, 4, 2);
  double cross[4] = {0, 0, 0, 0}, coef[2] = {-1, -1}, chol[4] = {-1, -1, -1, -1};
  struct bad {
    int n, p, has_off, family, many, max_steps;
    double tol;
    const char* words;
  };
  const bad cases[] = {{0, 2, 0, 2, 0, 5, 0.1, "the number of rows is 0"},
                       {4, 65, 0, 2, 0, 5, 0.1, "the number of columns is 65, more than 64"},
                       {4, 2, 2, 2, 0, 5, 0.1, "the offset flag is 2"},
                       {4, 2, 0, 4, 0, 5, 0.1, "the family code is 4"},
                       {4, 2, 0, 2, 3, 5, 0.1, "a flag is 3"},
                       {4, 2, 0, 2, 0, 0, 0.1, "the number of steps is 0"},
                       {4, 2, 0, 2, 0, 5, NAN, "the step tolerance is nan"}};
  for (const bad& c : cases) {
    SCOPED_TRACE(c.words);
    int n = c.n, p = c.p, has_off = c.has_off, family = c.family, many = c.many, zero = 0;
    int steps = c.max_steps, status = -1;
    double tol = c.tol;
    host_clear_error();
    vemo_front_irls(&n, &p, d.z.data(), d.y.data(), d.w.data(), d.off.data(), &has_off, &family,
                    &many, cross, &zero, &zero, &tol, &steps, coef, chol, &status);
    EXPECT_NE(std::string(host_last_error()).find(std::string("vemo_front_irls: ") + c.words),
              std::string::npos)
        << host_last_error();
    EXPECT_EQ(status, -1);
    EXPECT_EQ(coef[0], -1);
    if (c.p > 64 || c.many != 0) continue;
    host_clear_error();
    vemo_front_refine(&n, &p, d.z.data(), d.y.data(), d.w.data(), d.off.data(), &has_off, &family,
                      chol, &tol, &steps, coef, &status);
    EXPECT_NE(std::string(host_last_error()).find(std::string("vemo_front_refine: ") + c.words),
              std::string::npos)
        << host_last_error();
    EXPECT_EQ(status, -1);
  }
}

}  // namespace
