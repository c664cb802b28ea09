// log det(X' R^-1 X) and its derivatives: the value against the quadratic
// form evaluator and an independent elimination, the gradient against
// central differences of the value, the Hessian against central
// differences of the gradient (away from the theta bands).
#include "gaussian/reml.h"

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

}  // namespace
