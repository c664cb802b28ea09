// Correlation blocks: compound symmetry and the damped exponential with its
// derivatives.  Reference values are worked by hand from gamma^(d^theta) or
// obtained by central differences of the functions under test.
#include <limits>

#include "helpers.h"

namespace {

using gauss_tol::exact;

matrix par(double gamma, double theta) { return col({gamma, theta}); }

TEST(GaussianCs, BlocksAndDerivative) {
  EXPECT_TRUE(near_rel(cs(0.3, 1), ident(1), 0));
  matrix want = newmat(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) want(i, j) = i == j ? 1.0 : 0.3;
  EXPECT_TRUE(near_rel(cs(0.3, 3), want, 0));
  matrix jm = newmat(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) jm(i, j) = i == j ? 0.0 : 1.0;
  EXPECT_TRUE(near_rel(d_cs_d_rho(3), jm, 0));
  EXPECT_EQ(cs(0.3, 0).rows, 0);
  EXPECT_EQ(d_cs_d_rho(0).rows, 0);
  EXPECT_EQ(dec(par(0.5, 1), newmat(0, 1)).rows, 0);
}

TEST(GaussianDec, HandWorkedValues) {
  // times (0, 1, 3), gamma 0.5, theta 2: distances 1, 2, 3 give d^2 = 1, 4, 9
  const matrix r = dec(par(0.5, 2), col({0, 1, 3}));
  EXPECT_EQ(r(0, 0), 1.0);
  EXPECT_EQ(r(0, 1), 0.5);
  EXPECT_EQ(r(1, 2), std::pow(0.5, 4));
  EXPECT_EQ(r(0, 2), std::pow(0.5, 9));
  EXPECT_EQ(r(2, 0), r(0, 2));
  // only the first column of the times is read
  matrix wide = newmat(3, 2);
  const double t[] = {0, 1, 3};
  for (int i = 0; i < 3; ++i) {
    wide(i, 0) = t[i];
    wide(i, 1) = 100 + i;
  }
  EXPECT_TRUE(near_rel(dec(par(0.5, 2), wide), r, 0));
}

// The band limits are numbers of the model, which the R front end states
// too: a change here changes every fit with theta near them.
TEST(GaussianDec, BandLimitsAreTheModels) {
  EXPECT_EQ(dec_theta_flat_below, 0.001);
  EXPECT_EQ(dec_theta_linear_above, 0.999);
  EXPECT_EQ(dec_theta_linear_below, 1.001);
}

// The exponent chosen for d = 3 at each theta, next to the branch limits.
TEST(GaussianDec, BranchConstantsAreStrict) {
  const double g = 0.6, d = 3.0;
  struct row {
    double theta, e;
  } rows[] = {
      {0.0, 1.0},
      {0.00099, 1.0},
      {dec_theta_flat_below, std::pow(d, dec_theta_flat_below)},  // the limit itself is general
      {0.5, std::pow(d, 0.5)},
      {dec_theta_linear_above, std::pow(d, dec_theta_linear_above)},
      {0.9995, d},
      {1.0, d},
      {1.0009, d},
      {dec_theta_linear_below, std::pow(d, dec_theta_linear_below)},
      {2.5, std::pow(d, 2.5)},
  };
  const matrix times = col({1.0, 1.0 + d});
  for (const row& c : rows) {
    SCOPED_TRACE(c.theta);
    const matrix p = par(g, c.theta);
    EXPECT_TRUE(near_rel(dec(p, times)(0, 1), std::pow(g, c.e), exact));
    EXPECT_TRUE(near_rel(d_dec_d_gamma(p, times)(1, 0), std::pow(g, c.e) * c.e / g, exact));
  }
  // a theta that is not a number takes the general case, and poisons it
  const matrix p = par(g, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(dec(p, times)(0, 1)));
  EXPECT_EQ(dec(p, times)(0, 0), 1.0);
}

TEST(GaussianDec, EqualTimes) {
  const matrix times = col({2.0, 2.0});
  EXPECT_EQ(dec(par(0.4, dec_theta_flat_below), times)(0, 1), 1.0);
  EXPECT_EQ(dec(par(0.4, 1.0), times)(0, 1), 1.0);
  EXPECT_EQ(dec(par(0.4, 1.7), times)(0, 1), 1.0);
  EXPECT_EQ(dec(par(0.4, 0.0), times)(0, 1), 0.4);
  // log d is minus infinity: the theta derivative is not finite there
  EXPECT_FALSE(std::isfinite(d_dec_d_theta(par(0.4, 0.0), times)(0, 1)));
}

// In the general case the five functions are the derivatives of dec:
// central differences of dec and of the first derivatives agree.
TEST(GaussianDec, DerivativesMatchDifferences) {
  const matrix times = col({0.0, 0.7, 1.9, 4.2});
  const double h = gauss_tol::fd_step, tol = gauss_tol::fd_first;
  for (double gamma : {0.3, 0.8}) {
    for (double theta : {0.4, 1.3, 2.2}) {
      SCOPED_TRACE(::testing::Message() << "gamma " << gamma << " theta " << theta);
      const matrix up_g = par(gamma + h, theta), dn_g = par(gamma - h, theta);
      const matrix up_t = par(gamma, theta + h), dn_t = par(gamma, theta - h);
      const matrix p = par(gamma, theta);
      auto diff = [&](matrix (*f)(const matrix&, const matrix&), const matrix& up,
                      const matrix& dn) { return (1 / (2 * h)) * (f(up, times) - f(dn, times)); };
      EXPECT_TRUE(near_rel(d_dec_d_gamma(p, times), diff(dec, up_g, dn_g), tol));
      EXPECT_TRUE(near_rel(d_dec_d_theta(p, times), diff(dec, up_t, dn_t), tol));
      EXPECT_TRUE(near_rel(d2_dec_d_gamma2(p, times), diff(d_dec_d_gamma, up_g, dn_g), tol));
      EXPECT_TRUE(near_rel(d2_dec_d_theta2(p, times), diff(d_dec_d_theta, up_t, dn_t), tol));
      EXPECT_TRUE(near_rel(d2_dec_d_gamma_d_theta(p, times), diff(d_dec_d_gamma, up_t, dn_t), tol));
      EXPECT_TRUE(near_rel(d2_dec_d_gamma_d_theta(p, times), diff(d_dec_d_theta, up_g, dn_g), tol));
    }
  }
}

// In the two special bands e replaces d^theta where it stands alone, but
// d^(2 theta) and the factors log d stay: worked by hand for d = 2.5.
TEST(GaussianDec, SpecialBranchFormulas) {
  const double g = 0.7, d = 2.5, ld = std::log(d), lg = std::log(g);
  const matrix times = col({0.5, 0.5 + d});
  struct row {
    double theta, e;
  } rows[] = {{0.0005, 1.0}, {1.0004, d}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.theta);
    const matrix p = par(g, c.theta);
    const double e = c.e, d2t = std::pow(d, 2 * c.theta), ge = std::pow(g, e);
    EXPECT_TRUE(near_rel(d_dec_d_theta(p, times)(0, 1), e * ge * ld * lg, exact));
    EXPECT_TRUE(near_rel(d2_dec_d_gamma2(p, times)(0, 1), (d2t - e) * std::pow(g, e - 2), exact));
    EXPECT_TRUE(
        near_rel(d2_dec_d_theta2(p, times)(0, 1), ld * ld * ge * lg * (lg * d2t + e), exact));
    EXPECT_TRUE(near_rel(d2_dec_d_gamma_d_theta(p, times)(0, 1),
                         ld * std::pow(g, e - 1) * (lg * d2t + e), exact));
    for (auto f :
         {d_dec_d_gamma, d_dec_d_theta, d2_dec_d_gamma2, d2_dec_d_theta2, d2_dec_d_gamma_d_theta})
      EXPECT_EQ(f(p, times)(0, 0), 0.0);
  }
  // theta in the flat band: the gamma curvature is (d^(2 theta) - 1) / gamma, not 0
  const double flat = 0.0005;
  const double v = d2_dec_d_gamma2(par(g, flat), times)(0, 1);
  EXPECT_NE(v, 0.0);
  EXPECT_TRUE(near_rel(v, (std::pow(d, 2 * flat) - 1) / g, exact));
  EXPECT_TRUE(near_rel(d_dec_d_gamma(par(g, flat), times)(0, 1), 1.0, exact));
}

}  // namespace
