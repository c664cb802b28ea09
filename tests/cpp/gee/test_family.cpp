// Scalar family functions and the family table.  Reference values are
// worked by hand from the formulas (and their IEEE outcomes).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gee/family.h"
#include "tolerances.h"

namespace {
const double inf = std::numeric_limits<double>::infinity();
const double nan_v = std::numeric_limits<double>::quiet_NaN();

struct unary_case {
  const char* name;
  double (*f)(double);
  double x;
  double want;  // NaN: the result must be NaN
};

TEST(GeeFamily, UnaryFunctions) {
  const unary_case cases[] = {
      {"muxcomp", muxcomp, 0.25, 0.1875},
      {"square", square, -3, 9},
      {"recip", recip, 4, 0.25},
      {"recip(0)", recip, 0, inf},
      {"nqrecip", nqrecip, 2, -0.25},
      {"nqrecip(0)", nqrecip, 0, -inf},
      {"const1(NaN)", const1, nan_v, 1},
      {"dident", dident, -1.5, -1.5},
      {"reciproot", reciproot, 4, 0.5},
      {"reciproot(0)", reciproot, 0, inf},
      {"reciproot(-1)", reciproot, -1, nan_v},
      {"alogit(0)", alogit, 0, 0.5},
      {"alogit(log 3)", alogit, std::log(3.0), 0.75},
      {"alogit(-800)", alogit, -800, 0},
      // exp overflows here: the limit 1, not inf/inf
      {"alogit(710)", alogit, 710, 1},
      {"alogit(inf)", alogit, inf, 1},
      {"alogit(NaN)", alogit, nan_v, nan_v},
      {"alogitxcomp(0)", alogitxcomp, 0, 0.25},
      {"alogitxcomp(log 3)", alogitxcomp, std::log(3.0), 0.1875},
      {"alogitxcomp(710)", alogitxcomp, 710, 0},
      {"alogitxcomp(-800)", alogitxcomp, -800, 0},
      {"Log(e)", Log, std::exp(1.0), 1},
  };
  for (const unary_case& c : cases) {
    const double got = c.f(c.x);
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << c.name;
    else if (std::isinf(c.want))
      EXPECT_EQ(got, c.want) << c.name;
    else
      EXPECT_NEAR(got, c.want, gee_tol::exact) << c.name;
  }
}

TEST(GeeFamily, AlogitKeepsItsFormulaBelowOverflow) {
  // t / (1 + t) with t = exp(x): exactly what the formula gives.
  for (double x : {-30.0, -2.0, 0.7, 36.0, 709.0}) {
    const double t = std::exp(x);
    EXPECT_EQ(alogit(x), t / (1 + t)) << x;
    const double p = t / (1 + t);
    EXPECT_EQ(alogitxcomp(x), (1 - p) * p) << x;
  }
}

struct binary_case {
  const char* name;
  double (*f)(double, double);
  double y, mu;
  double want;
};

TEST(GeeFamily, QuasiLikelihoods) {
  const binary_case cases[] = {
      {"ql_constv", ql_constv, 3, 1, -2},
      {"ql_bincomplv", ql_bincomplv, 1, 0.75, std::log(3.0) + std::log(0.25)},
      {"ql_bincomplv y=0", ql_bincomplv, 0, 0.25, std::log(0.75)},
      {"ql_bincomplv(0,0)", ql_bincomplv, 0, 0, nan_v},
      {"ql_bincomplv(1,1)", ql_bincomplv, 1, 1, nan_v},
      {"ql_identv", ql_identv, 2, std::exp(1.0), 2 - std::exp(1.0)},
      {"ql_identv(0,0)", ql_identv, 0, 0, nan_v},
      {"ql_quadrv(2,1)", ql_quadrv, 2, 1, -2},
      {"ql_quadrv(1,2)", ql_quadrv, 1, 2, -0.5 - std::log(2.0)},
  };
  for (const binary_case& c : cases) {
    const double got = c.f(c.y, c.mu);
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << c.name;
    else
      EXPECT_NEAR(got, c.want, gee_tol::exact) << c.name;
  }
}

TEST(GeeFamily, TableSelectsTheFourFamilies) {
  gee_family f;
  ASSERT_TRUE(gee_family_select(1, &f));
  EXPECT_EQ(f.linkinv, &dident);
  EXPECT_EQ(f.mu_eta, &const1);
  EXPECT_EQ(f.variance, &const1);
  EXPECT_EQ(f.quasi, &ql_constv);
  ASSERT_TRUE(gee_family_select(2, &f));
  EXPECT_EQ(f.linkinv, &alogit);
  EXPECT_EQ(f.mu_eta, &alogitxcomp);
  EXPECT_EQ(f.variance, &muxcomp);
  EXPECT_EQ(f.quasi, &ql_bincomplv);
  ASSERT_TRUE(gee_family_select(3, &f));
  EXPECT_EQ(f.linkinv(1.5), std::exp(1.5));
  EXPECT_EQ(f.mu_eta(-0.5), std::exp(-0.5));
  EXPECT_EQ(f.variance, &dident);
  EXPECT_EQ(f.quasi, &ql_identv);
  ASSERT_TRUE(gee_family_select(4, &f));
  EXPECT_EQ(f.linkinv, &recip);
  EXPECT_EQ(f.mu_eta, &nqrecip);
  EXPECT_EQ(f.variance, &square);
  EXPECT_EQ(f.quasi, &ql_quadrv);
}

TEST(GeeFamily, UnknownCodesSelectNothing) {
  gee_family f{99, nullptr, nullptr, nullptr, nullptr};
  for (int code : {0, 5, -1, 1000}) {
    EXPECT_FALSE(gee_family_select(code, &f)) << code;
    EXPECT_EQ(f.code, 99);
    EXPECT_EQ(f.linkinv, nullptr);
  }
}
}  // namespace
