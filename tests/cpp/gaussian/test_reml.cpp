// log det(X' R^-1 X) and its derivatives: the value against the quadratic
// form evaluator and an independent elimination, the gradient against
// central differences of the value, the Hessian against central
// differences of the gradient (away from the theta bands).  The fused
// passes of the restricted fit: the same bits as the separate score,
// Hessian and term, and the restricted profile's gradient against central
// differences of its value.
#include <cmath>

#include "gaussian/reml.h"
#include "gaussian/structured.h"

#include "helpers.h"

namespace {

using gauss_tol::algebra;
using gauss_tol::fd_first;
using gauss_tol::fd_second;

typedef std::vector<matrix> pieces;

struct fixture {
  gdata d = sample_data();
  // Members initialise in declaration order, so d must stay above x and t, which are split from
  // it.
  pieces x = split_vec(d.X, d.id), t = split_vec(d.times, d.id);
};

// Shifts parameter i alone by h, so a central difference in h around 0 gives the partial
// derivative at m.
matrix bump(const matrix& m, int i, double h) {
  matrix r = m;
  r(i, 0) += h;
  return r;
}

class RemlCs : public ::testing::TestWithParam<double> {};

TEST_P(RemlCs, ValueGradientHessian) {
  const fixture f;
  const double rho = GetParam();
  const xrx_terms r = xrx_logdet_cs(f.x, rho, 3);
  const matrix a = eval_quadform_bdmat(cs_block, mat11(rho), f.x, f.x, 3);
  EXPECT_TRUE(near_rel(r.logdet, ref_logdet(a), algebra));
  // The shapes are asserted first because the elements are read below.
  ASSERT_EQ(r.grad.rows, 1);
  ASSERT_EQ(r.hess.rows, 1);
  auto v = [&](double q) { return xrx_logdet_cs(f.x, q, 3); };
  EXPECT_TRUE(
      near_rel(r.grad(0, 0), central([&](double q) { return v(q).logdet; }, rho), fd_first));
  // Differences the analytic gradient, not the value twice, so an error in grad can also fail this
  // check.
  EXPECT_TRUE(
      near_rel(r.hess(0, 0), central([&](double q) { return v(q).grad(0, 0); }, rho), fd_second));
}

// A cluster of size m needs 1 + (m - 1) rho > 0; -0.1 allows up to size 10, where 1 - 0.9 = 0.1.
INSTANTIATE_TEST_SUITE_P(Rho, RemlCs, ::testing::Values(-0.1, 0.0, 0.35, 0.7));

struct dec_case {
  double gamma, theta;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// dec_case.
void PrintTo(const dec_case& c, std::ostream* os) {
  *os << "gamma " << c.gamma << ", theta " << c.theta;
}

class RemlDec : public ::testing::TestWithParam<dec_case> {};

TEST_P(RemlDec, ValueGradientHessian) {
  const fixture f;
  const matrix p = col({GetParam().gamma, GetParam().theta});
  const xrx_terms r = xrx_logdet_dec(f.x, f.t, p, 3);
  const matrix a = eval_quadform_bdmat(dec_block, p, f.x, f.t, 3);
  EXPECT_TRUE(near_rel(r.logdet, ref_logdet(a), algebra));
  ASSERT_EQ(r.grad.rows, 2);
  ASSERT_EQ(r.hess.rows, 2);
  // Compared without tolerance: both mixed elements must hold the same number.
  EXPECT_EQ(r.hess(0, 1), r.hess(1, 0));
  auto v = [&](const matrix& q) { return xrx_logdet_dec(f.x, f.t, q, 3); };
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(near_rel(r.grad(i, 0),
                         central([&](double e) { return v(bump(p, i, e)).logdet; }, 0), fd_first));
    // Element (i, j) is the change in gradient element i as parameter j moves.
    for (int j = 0; j < 2; ++j)
      EXPECT_TRUE(near_rel(r.hess(i, j),
                           central([&](double e) { return v(bump(p, j, e)).grad(i, 0); }, 0),
                           fd_second));
  }
}

// A step across a band edge, such as theta 0.001, would difference two formulas.
INSTANTIATE_TEST_SUITE_P(GammaTheta, RemlDec,
                         ::testing::Values(dec_case{0.4, 0.6}, dec_case{0.7, 1.3},
                                           dec_case{0.55, 2.1}));

// The fused passes against the separate ones, bit for bit, on irregular
// times (the dense and tridiagonal inverses) and on times that repeat from
// cluster to cluster (the inverse reused, the pairs listed).
struct fused_case {
  double a, b;  // rho (b unused), or gamma and theta
  bool dec, regular;
};

void PrintTo(const fused_case& c, std::ostream* os) {
  *os << (c.dec ? "dec " : "cs ") << c.a << (c.dec ? " " + std::to_string(c.b) : "")
      << (c.regular ? ", repeated times" : "");
}

class RemlFused : public ::testing::TestWithParam<fused_case> {};

struct fused_data {
  gdata d = sample_data();
  pieces x, y, t;
  explicit fused_data(bool regular) {
    if (regular)
      for (int i = 0; i < d.times.rows; ++i)
        d.times(i, 0) = i > 0 && d.id(i, 0) == d.id(i - 1, 0) ? d.times(i - 1, 0) + 1.5 : 0.5;
    x = split_vec(d.X, d.id);
    y = split_vec(d.y, d.id);
    t = split_vec(d.times, d.id);
  }
};

TEST_P(RemlFused, SameBitsAsTheSeparatePasses) {
  const fused_case c = GetParam();
  const fused_data f(c.regular);
  const matrix beta = col({0.9, 0.3, -0.7});
  const double s2 = 1.3;
  if (!c.dec) {
    const matrix a = quadform_sum(cs_block, mat11(c.a), f.x, f.x, 3);
    const reml_score s = reml_score_cs(f.x, f.y, beta, s2, c.a, a);
    const xrx_terms x = xrx_logdet_cs(f.x, c.a, 3);
    EXPECT_EQ(s.score(0, 0), score_mvg_cs(f.x, f.y, beta, s2, c.a).rho);
    EXPECT_EQ(s.grad(0, 0), x.grad(0, 0));
    const reml_hess_cs h = reml_hess_mvg_cs(f.x, f.y, beta, s2, c.a);
    const hess_cs e = hess_mvg_cs(f.x, f.y, beta, s2, c.a);
    EXPECT_TRUE(near_rel(h.lik.beta, e.beta, 0));
    EXPECT_TRUE(near_rel(h.lik.beta_rho, e.beta_rho, 0));
    EXPECT_EQ(h.lik.sigma2, e.sigma2);
    EXPECT_EQ(h.lik.sigma2_rho, e.sigma2_rho);
    EXPECT_EQ(h.lik.rho, e.rho);
    EXPECT_EQ(h.xrx.logdet, x.logdet);
    EXPECT_TRUE(near_rel(h.xrx.grad, x.grad, 0));
    EXPECT_TRUE(near_rel(h.xrx.hess, x.hess, 0));
    return;
  }
  const matrix p = col({c.a, c.b});
  const matrix a = quadform_sum(dec_block, p, f.x, f.t, 3);
  const reml_score s = reml_score_dec(f.x, f.y, f.t, beta, s2, p, a);
  const xrx_terms x = xrx_logdet_dec(f.x, f.t, p, 3);
  EXPECT_TRUE(near_rel(s.score, score_mvg_dec(f.x, f.y, f.t, beta, s2, p), 0));
  EXPECT_TRUE(near_rel(s.grad, x.grad, 0));
  const reml_hess_dec h = reml_hess_mvg_dec(f.x, f.y, f.t, beta, s2, p);
  const hess_dec e = hess_mvg_dec(f.x, f.y, f.t, beta, s2, p);
  EXPECT_TRUE(near_rel(h.lik.beta_gamma, e.beta_gamma, 0));
  EXPECT_TRUE(near_rel(h.lik.beta_theta, e.beta_theta, 0));
  EXPECT_EQ(h.lik.sigma2, e.sigma2);
  EXPECT_EQ(h.lik.sigma2_gamma, e.sigma2_gamma);
  EXPECT_EQ(h.lik.sigma2_theta, e.sigma2_theta);
  EXPECT_TRUE(near_rel(h.lik.corr, e.corr, 0));
  EXPECT_TRUE(near_rel(h.xwx, a, 0));
  const pieces r = split_vec(f.d.y - f.d.X * beta, f.d.id);
  EXPECT_TRUE(near_rel(h.xwr, inrprod_sum(dec_block, p, f.x, r, f.t, 3, 1), gauss_tol::exact));
  EXPECT_EQ(h.xrx.logdet, x.logdet);
  EXPECT_TRUE(near_rel(h.xrx.grad, x.grad, 0));
  EXPECT_TRUE(near_rel(h.xrx.hess, x.hess, 0));
}

// The restricted profile -log L_R / 2 up to a constant, with beta and
// sigma2 at their restricted estimates: its gradient is minus the full
// score at those estimates plus half the term's gradient.  (At theta = 1,
// inside a band, the value is flat in theta: only gamma is differenced.)
TEST_P(RemlFused, RestrictedGradientMatchesDifferences) {
  const fused_case c = GetParam();
  const fused_data f(c.regular);
  const int n = f.d.y.rows, pc = 3;
  const corr_block blk = c.dec ? dec_block : cs_block;
  const pieces& b = c.dec ? f.t : f.x;
  struct at {
    matrix beta, a;
    double s2, value;
  };
  auto profile = [&](const matrix& par) {
    const matrix a = quadform_sum(blk, par, f.x, b, pc);
    const matrix beta = ref_inverse(a) * inrprod_sum(blk, par, f.x, f.y, b, pc, 1);
    const pieces r = split_vec(f.d.y - f.d.X * beta, f.d.id);
    const double rss = inrprod_sum(blk, par, r, r, b, 1, 1)(0, 0);
    const double s2 = rss / (n - pc);
    const double v = 0.5 * ((n - pc) * std::log(s2) + logdet_sum(blk, par, b) + ref_logdet(a));
    return at{beta, a, s2, v};
  };
  const matrix par = c.dec ? col({c.a, c.b}) : mat11(c.a);
  const at o = profile(par);
  const reml_score s = c.dec ? reml_score_dec(f.x, f.y, f.t, o.beta, o.s2, par, o.a)
                             : reml_score_cs(f.x, f.y, o.beta, o.s2, c.a, o.a);
  const int free = c.dec && c.b == 1.0 ? 1 : par.rows;
  for (int i = 0; i < free; ++i)
    EXPECT_TRUE(near_rel(-s.score(i, 0) + 0.5 * s.grad(i, 0),
                         central([&](double e) { return profile(bump(par, i, e)).value; }, 0),
                         fd_first));
}

INSTANTIATE_TEST_SUITE_P(
    Models, RemlFused,
    ::testing::Values(fused_case{-0.1, 0, false, false}, fused_case{0.45, 0, false, false},
                      fused_case{0.4, 0.6, true, false}, fused_case{0.6, 1.0, true, false},
                      fused_case{0.55, 1.7, true, true}, fused_case{0.6, 1.0, true, true}));

}  // namespace
