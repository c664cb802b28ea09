// Scalar family functions and the family table.  Reference values are
// worked by hand from the formulas (and their IEEE outcomes).
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <vector>

#include "gee/family.h"
#include "tolerances.h"

namespace {
// Pins the scalar link, variance and quasi-likelihood functions to hand-worked values, then checks
// the table that gathers them into a gee_family by integer code. The early tests call functions
// directly through rows of function pointers; the later ones go through gee_family_select and
// check both which pointers it fills in and how they fit together. The sweep over all codes
// differences linkinv against mu_eta, and quasi against the score built from variance, so a
// mismatched set fails even when each function is right alone. The last test fixes the values at
// which the probit and cloglog functions are held.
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
      {"cube", cube, -2, -8},
      {"nhrecip32(4)", nhrecip32, 4, -0.0625},
      {"nhrecip32(0)", nhrecip32, 0, -inf},
      {"nhrecip32(-1)", nhrecip32, -1, nan_v},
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

// Equality is exact, so the order of operations in alogit and alogitxcomp matters. 709 is the last
// whole number whose exp is finite in a double; there t / (1 + t) rounds to 1 and the product
// below is 0.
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
      {"ql_cubev(2,1)", ql_cubev, 2, 1, 0},
      {"ql_cubev(1,2)", ql_cubev, 1, 2, 0.375},
      {"ql_cubev(1,0)", ql_cubev, 1, 0, nan_v},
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
  // Code 3 is checked by value at one point, not by address; equality is exact, so both functions
  // must return just what std::exp returns.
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
  // Filled with a marker code and null pointers, so that a failed selection can be seen to leave
  // the caller's struct as it was.
  gee_family f{99, nullptr, nullptr, nullptr, nullptr};
  for (int code : {0, family_last + 1, -1, 1000}) {
    EXPECT_FALSE(gee_family_select(code, &f)) << code;
    EXPECT_EQ(f.code, 99);
    EXPECT_EQ(f.linkinv, nullptr);
  }
}

// Every family code: its variance function, and d mu / d eta and the
// quasi-score dQ / d mu = (y - mu) / V(mu) against central differences at
// points inside the link's range.
struct link_case {
  int code;
  int variance;                        // family_variance_code
  double (*variance_fn)(double);       // the variance function expected
  double (*quasi_fn)(double, double);  // the quasi-likelihood expected
  std::vector<double> etas;            // inside the range of the link
};

TEST(GeeFamily, EveryCodeDerivativesAgreeWithDifferences) {
  const link_case cases[] = {
      {family_gaussian, family_gaussian, const1, ql_constv, {-3, 0.2, 4}},
      {family_binomial, family_binomial, muxcomp, ql_bincomplv, {-4, -0.3, 2.5}},
      {family_poisson, family_poisson, dident, ql_identv, {-2, 0.5, 3}},
      {family_gamma, family_gamma, square, ql_quadrv, {0.1, 0.7, 5}},
      {family_gamma_log, family_gamma, square, ql_quadrv, {-2, 0.3, 4}},
      {family_binomial_log, family_binomial, muxcomp, ql_bincomplv, {-5, -1, -0.05}},
      {family_binomial_probit, family_binomial, muxcomp, ql_bincomplv, {-2.5, 0.1, 1.7}},
      {family_binomial_cloglog, family_binomial, muxcomp, ql_bincomplv, {-3, -0.4, 0.9}},
      {family_poisson_identity, family_poisson, dident, ql_identv, {0.2, 1.5, 30}},
      {family_poisson_sqrt, family_poisson, dident, ql_identv, {0.3, 1.2, 6}},
      {family_gaussian_log, family_gaussian, const1, ql_constv, {-1.5, 0.4, 3}},
      {family_inverse_gaussian, family_inverse_gaussian, cube, ql_cubev, {0.2, 0.7, 4}},
      {family_inverse_gaussian_log, family_inverse_gaussian, cube, ql_cubev, {-2, 0.3, 3.2}},
  };
  int seen = 0;
  for (const link_case& c : cases) {
    gee_family f;
    ASSERT_TRUE(gee_family_select(c.code, &f)) << c.code;
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(family_variance_code(c.code), c.variance) << c.code;
    EXPECT_EQ(f.variance, c.variance_fn) << c.code;
    EXPECT_EQ(f.quasi, c.quasi_fn) << c.code;
    for (double eta : c.etas) {
      const double h = 1e-5 * std::max(1.0, std::fabs(eta));
      const double fd = (f.linkinv(eta + h) - f.linkinv(eta - h)) / (2 * h);
      const double d = f.mu_eta(eta);
      EXPECT_NEAR(fd, d, gee_tol::central_difference * std::max(1.0, std::fabs(d)))
          << "code " << c.code << " eta " << eta;
      const double mu = f.linkinv(eta);
      const double y =
          c.variance == family_binomial ? 0.3 : (c.variance == family_gaussian ? -0.8 : 1.7);
      // a step relative to the distance from the nearer end of the mean's range
      const double hm = 1e-5 * (c.variance == family_binomial ? std::min(mu, 1 - mu)
                                                              : std::max(1e-3, std::fabs(mu)));
      const double qs = (f.quasi(y, mu + hm) - f.quasi(y, mu - hm)) / (2 * hm);
      const double want = (y - mu) / f.variance(mu);
      EXPECT_NEAR(qs, want, gee_tol::central_difference * std::max(1.0, std::fabs(want)))
          << "code " << c.code << " mu " << mu;
    }
    ++seen;
  }
  EXPECT_EQ(seen, family_last);  // a row per code
}

// The bounds the new links share with R's binomial links.
TEST(GeeFamily, LinkBoundsAreThoseOfTheFrontEnd) {
  const double eps = std::numeric_limits<double>::epsilon();
  // probit: eta held at -qnorm(eps), the mean at pnorm of it (about eps)
  EXPECT_EQ(probit_mu(40), probit_mu(8.125890664701906));
  EXPECT_EQ(probit_mu(-40), probit_mu(-8.125890664701906));
  EXPECT_NEAR(probit_mu(-8.125890664701906), eps, 1e-3 * eps);
  EXPECT_GT(probit_mu(-40), 0);
  EXPECT_LT(probit_mu(40), 1);
  EXPECT_EQ(probit_dmu(50), eps);
  EXPECT_NEAR(probit_mu(0), 0.5, gee_tol::exact);
  EXPECT_NEAR(probit_mu(1.959963984540054), 0.975, gee_tol::exact);
  // cloglog: the mean inside [eps, 1 - eps], d mu / d eta at least eps
  EXPECT_EQ(cloglog_mu(-100), eps);
  EXPECT_EQ(cloglog_mu(5), 1 - eps);
  EXPECT_EQ(cloglog_dmu(800), eps);
  EXPECT_EQ(cloglog_dmu(-100), eps);
  EXPECT_NEAR(cloglog_mu(0), 1 - std::exp(-1.0), gee_tol::exact);
  EXPECT_NEAR(cloglog_dmu(0), std::exp(-1.0), gee_tol::exact);
  EXPECT_EQ(twice(-1.5), -3);
  EXPECT_EQ(family_variance_code(0), 0);
  EXPECT_EQ(family_variance_code(family_last + 1), 0);
}

// The 1 / mu^2 link: mu = eta^-1/2 inside its range, and no mean (NaN,
// which ends the fit as failed) where eta is not positive.
TEST(GeeFamily, InverseGaussianLinkRange) {
  gee_family f;
  ASSERT_TRUE(gee_family_select(family_inverse_gaussian, &f));
  EXPECT_EQ(f.linkinv(0.25), 2);
  EXPECT_EQ(f.mu_eta(0.25), -4);
  EXPECT_EQ(f.variance(2), 8);
  EXPECT_TRUE(std::isnan(f.linkinv(-0.5)));
  EXPECT_TRUE(std::isnan(f.mu_eta(-0.5)));
  EXPECT_EQ(f.linkinv(0), inf);
  ASSERT_TRUE(gee_family_select(family_inverse_gaussian_log, &f));
  EXPECT_EQ(f.linkinv(1.5), std::exp(1.5));
  EXPECT_EQ(f.mu_eta, f.linkinv);  // the engine then takes d mu / d eta = mu
}
}  // namespace
