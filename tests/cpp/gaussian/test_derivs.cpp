// Scores against central differences of l = -1/2 * (minus twice the
// log-likelihood), and Hessian blocks against central differences of the
// scores (or of l where no score carries the parameter), away from the theta
// limits of the damped exponential.
#include "helpers.h"

namespace {

using gauss_tol::fd_first;
using gauss_tol::fd_second;

// One matrix per cluster, in data order; index k refers to the same cluster in the x, y and t
// lists, which the score and Hessian functions rely on.
typedef std::vector<matrix> pieces;

// Holds the sample data whole, for the likelihoods, and split by cluster, for the scores and
// Hessians. Members are initialised in declaration order, so d has to stay ahead of x, y and t.
// beta and s2 are fixed numbers, not estimates fitted to the data.
struct fixture {
  gdata d = sample_data();
  pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id), t = split_vec(d.times, d.id);
  matrix beta = col({0.8, 0.4, -0.6});
  double s2 = 0.9;
};

// Works on a copy, so the base point survives repeated calls. Since h is an offset, callers
// difference around 0: central(..., 0) evaluates m with entry i moved by plus and minus the step.
matrix bump(const matrix& m, int i, double h) {
  matrix r = m;
  r(i, 0) += h;
  return r;
}

class GaussianCsDerivs : public ::testing::TestWithParam<double> {};

TEST_P(GaussianCsDerivs, ScoreAndHessian) {
  const fixture f;
  const double rho = GetParam();
  // mvnlik returns minus twice the log-likelihood, so the factor -0.5 gives the l whose
  // derivatives the scores are.
  auto l = [&](const matrix& b, double s2, double r) {
    return -0.5 * mvnlik(f.d.X, f.d.y, f.d.id, b, s2, r);
  };
  const score_cs s = score_mvg_cs(f.x, f.y, f.beta, f.s2, rho);
  EXPECT_TRUE(
      near_rel(s.rho, central([&](double r) { return l(f.beta, f.s2, r); }, rho), fd_first));
  EXPECT_TRUE(
      near_rel(s.sigma2, central([&](double v) { return l(f.beta, v, rho); }, f.s2), fd_first));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(near_rel(s.beta(i, 0),
                         central([&](double h) { return l(bump(f.beta, i, h), f.s2, rho); }, 0),
                         fd_first));

  const hess_cs hs = hess_mvg_cs(f.x, f.y, f.beta, f.s2, rho);
  // Recomputes the whole score at a moved point; each check below picks the one field it
  // differences.
  auto sc = [&](const matrix& b, double s2, double r) { return score_mvg_cs(f.x, f.y, b, s2, r); };
  EXPECT_TRUE(
      near_rel(hs.rho, central([&](double r) { return sc(f.beta, f.s2, r).rho; }, rho), fd_second));
  EXPECT_TRUE(near_rel(
      hs.sigma2, central([&](double v) { return sc(f.beta, v, rho).sigma2; }, f.s2), fd_second));
  // The mixed block is checked from both sides: the sigma2 score differenced in rho, then the rho
  // score differenced in sigma2. Both must reproduce the same number.
  EXPECT_TRUE(near_rel(hs.sigma2_rho,
                       central([&](double r) { return sc(f.beta, f.s2, r).sigma2; }, rho),
                       fd_second));
  EXPECT_TRUE(near_rel(hs.sigma2_rho,
                       central([&](double v) { return sc(f.beta, v, rho).rho; }, f.s2), fd_second));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(near_rel(hs.beta_rho(i, 0),
                         central([&](double r) { return sc(f.beta, f.s2, r).beta(i, 0); }, rho),
                         fd_second));
    // j selects the coefficient that moves and i the score component that is read, so all nine
    // entries are checked, not just one triangle.
    for (int j = 0; j < 3; ++j)
      EXPECT_TRUE(near_rel(
          hs.beta(i, j),
          central([&](double e) { return sc(bump(f.beta, j, e), f.s2, rho).beta(i, 0); }, 0),
          fd_second));
  }
}

// A compound-symmetry block of size m is positive definite only for rho > -1/(m - 1). The largest
// sample cluster has 5 observations, so the bound is -0.25, and -0.1 leaves 1 + 4 * (-0.1) = 0.6 >
// 0. A larger cluster in sample_data would tighten this bound.
INSTANTIATE_TEST_SUITE_P(Rho, GaussianCsDerivs, ::testing::Values(-0.1, 0.0, 0.35, 0.7));

struct dec_case {
  double gamma, theta;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of dec_case; without it a failing case would be printed as raw bytes.
void PrintTo(const dec_case& c, std::ostream* os) {
  *os << "gamma " << c.gamma << ", theta " << c.theta;
}

class GaussianDecDerivs : public ::testing::TestWithParam<dec_case> {};

TEST_P(GaussianDecDerivs, ScoreAndHessian) {
  const fixture f;
  const matrix p = col({GetParam().gamma, GetParam().theta});
  // tesk_mvnlik takes the correlation parameters before sigma2, while score_mvg_dec takes them
  // after. Both lambdas here use the order (beta, sigma2, parameters), which hides the difference.
  auto l = [&](const matrix& b, double s2, const matrix& q) {
    return -0.5 * tesk_mvnlik(f.d.X, f.d.y, f.d.id, f.d.times, b, q, s2);
  };
  const matrix s = score_mvg_dec(f.x, f.y, f.t, f.beta, f.s2, p);
  // An assertion that stops the test, because the loops below read rows 0 (gamma) and 1 (theta).
  ASSERT_EQ(s.rows, 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(near_rel(
        s(i, 0), central([&](double e) { return l(f.beta, f.s2, bump(p, i, e)); }, 0), fd_first));

  const hess_dec hd = hess_mvg_dec(f.x, f.y, f.t, f.beta, f.s2, p);
  auto sc = [&](const matrix& b, double s2, const matrix& q) {
    return score_mvg_dec(f.x, f.y, f.t, b, s2, q);
  };
  EXPECT_EQ(hd.corr(0, 1), hd.corr(1, 0));
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j)
      EXPECT_TRUE(near_rel(
          hd.corr(i, j),
          central([&](double e) { return sc(f.beta, f.s2, bump(p, j, e))(i, 0); }, 0), fd_second));
  }
  EXPECT_TRUE(near_rel(hd.sigma2_gamma,
                       central([&](double v) { return sc(f.beta, v, p)(0, 0); }, f.s2), fd_second));
  EXPECT_TRUE(near_rel(hd.sigma2_theta,
                       central([&](double v) { return sc(f.beta, v, p)(1, 0); }, f.s2), fd_second));
  // The score holds only the gamma and theta components, so the beta cross blocks are obtained by
  // moving beta and differencing row 0 or row 1.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(near_rel(
        hd.beta_gamma(i, 0),
        central([&](double e) { return sc(bump(f.beta, i, e), f.s2, p)(0, 0); }, 0), fd_second));
    EXPECT_TRUE(near_rel(
        hd.beta_theta(i, 0),
        central([&](double e) { return sc(bump(f.beta, i, e), f.s2, p)(1, 0); }, 0), fd_second));
  }
  // no score carries sigma2 here: a second central difference of l
  const double h = 1e-4;
  // Dividing by h * h = 1e-8 magnifies the rounding error of l by 1e8. A much smaller h would let
  // rounding swamp the result, and a larger one increases the truncation error.
  const double second =
      (l(f.beta, f.s2 + h, p) - 2 * l(f.beta, f.s2, p) + l(f.beta, f.s2 - h, p)) / (h * h);
  EXPECT_TRUE(near_rel(hd.sigma2, second, 1e-5));
}

// Each theta lies outside the flat band below 0.001 and the linear band from 0.999 to 1.001, where
// the derivative functions are not the true derivatives of dec.
INSTANTIATE_TEST_SUITE_P(GammaTheta, GaussianDecDerivs,
                         ::testing::Values(dec_case{0.4, 0.6}, dec_case{0.7, 1.3},
                                           dec_case{0.55, 2.1}));

// Below theta = 0.001, dR/dgamma is J - I: the gamma score is the rho score
// at rho = gamma; the gamma curvature is not rho's, because d2_dec_d_gamma2
// keeps (d^(2 theta) - 1) / gamma.
TEST(GaussianDerivs, SmallThetaAgainstCompoundSymmetry) {
  const fixture f;
  const double g = 0.45;
  const matrix p = col({g, 0.0005});
  const score_cs sc = score_mvg_cs(f.x, f.y, f.beta, f.s2, g);
  EXPECT_TRUE(
      near_rel(score_mvg_dec(f.x, f.y, f.t, f.beta, f.s2, p)(0, 0), sc.rho, gauss_tol::algebra));
  const hess_dec hd = hess_mvg_dec(f.x, f.y, f.t, f.beta, f.s2, p);
  const hess_cs hc = hess_mvg_cs(f.x, f.y, f.beta, f.s2, g);
  // These three blocks involve R and its first derivative at most, and both coincide with compound
  // symmetry here, so they must agree without a correction.
  EXPECT_TRUE(near_rel(hd.sigma2, hc.sigma2, gauss_tol::algebra));
  EXPECT_TRUE(near_rel(hd.sigma2_gamma, hc.sigma2_rho, gauss_tol::algebra));
  EXPECT_TRUE(near_rel(hd.beta_gamma, hc.beta_rho, gauss_tol::algebra));
  // the difference is exactly the curvature term 1/2 sum trace(C2 sigma2 d2R)
  double extra = 0.0;
  // Rebuilds the term cluster by cluster: r is the residual, b the inverse of V = sigma2 R from
  // the independent elimination, and c2 = b (r r' - V) b. A cluster of one adds nothing, since the
  // second derivative of R is zero on the diagonal.
  for (std::size_t k = 0; k < f.x.size(); ++k) {
    const matrix r = f.y[k] - f.x[k] * f.beta;
    const matrix b = ref_inverse(f.s2 * cs(g, f.x[k].rows));
    const matrix c2 = b * (r * transp(r) - f.s2 * cs(g, f.x[k].rows)) * b;
    extra += 0.5 * trace((c2 * f.s2) * d2_dec_d_gamma2(p, f.t[k]));
  }
  // Guards the next check: with a zero term it could not tell the two curvatures apart.
  EXPECT_NE(extra, 0.0);
  EXPECT_TRUE(near_rel(hd.corr(0, 0), hc.rho + extra, gauss_tol::algebra));
}

TEST(GaussianDerivs, ClosedFormsAndFixedPoint) {
  const fixture f;
  // clusters of size 1 under compound symmetry
  const matrix own = col({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  // The 18 distinct identifiers match the 3 + 1 + 4 + 2 + 5 + 3 sample rows, so each block is the
  // 1 x 1 matrix 1 and the value 0.5 given for rho has no influence.
  const pieces x1 = split_vec(f.d.X, own), y1 = split_vec(f.d.y, own);
  const hess_cs h = hess_mvg_cs(x1, y1, f.beta, f.s2, 0.5);
  const matrix r = f.d.y - f.d.X * f.beta;
  double want = 0.0;
  // Each observation contributes -1/2 log(sigma2) - r^2 / (2 sigma2) to l; its second derivative
  // in sigma2 is the summand here.
  for (int i = 0; i < 18; ++i)
    want += 1 / (2 * f.s2 * f.s2) - r(i, 0) * r(i, 0) / (f.s2 * f.s2 * f.s2);
  EXPECT_TRUE(near_rel(h.sigma2, want, gauss_tol::algebra));
  EXPECT_TRUE(near_rel(h.beta, (-1 / f.s2) * (transp(f.d.X) * f.d.X), gauss_tol::algebra));
  EXPECT_EQ(h.rho, 0.0);
  EXPECT_EQ(h.sigma2_rho, 0.0);
  EXPECT_TRUE(near_rel(h.beta_rho, newmat(3, 1), 0));
  EXPECT_EQ(score_mvg_cs(x1, y1, f.beta, f.s2, 0.5).rho, 0.0);
  // rho = 0: -X' X / sigma2
  EXPECT_TRUE(near_rel(hess_mvg_cs(f.x, f.y, f.beta, f.s2, 0.0).beta,
                       (-1 / f.s2) * (transp(f.d.X) * f.d.X), gauss_tol::algebra));
  // at the generalized least-squares estimate for rho the beta and sigma2
  // scores vanish
  const mat_and_scalar g = glsbeta_sig2(f.d.X, f.d.y, f.d.id, 0.3);
  const score_cs s = score_mvg_cs(f.x, f.y, g.mat, g.scal, 0.3);
  EXPECT_TRUE(near_rel(s.beta, newmat(3, 1), gauss_tol::algebra));
  EXPECT_NEAR(s.sigma2, 0.0, gauss_tol::algebra);
  // no clusters: zero scores and Hessians of the stated shapes
  const score_cs s0 = score_mvg_cs({}, {}, f.beta, f.s2, 0.3);
  // With no pieces to take a column count from, the length 3 has to come from beta. near_rel
  // compares shapes too, so an empty result would fail.
  EXPECT_TRUE(near_rel(s0.beta, newmat(3, 1), 0));
  EXPECT_EQ(s0.sigma2, 0.0);
  const hess_dec h0 = hess_mvg_dec({}, {}, {}, f.beta, f.s2, col({0.5, 1.0}));
  EXPECT_TRUE(near_rel(h0.corr, newmat(2, 2), 0));
  EXPECT_TRUE(near_rel(h0.beta_theta, newmat(3, 1), 0));
}

}  // namespace
