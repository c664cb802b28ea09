// First and second derivatives of the covariance: the worked example, and
// agreement with central differences of abvdec and of the first derivatives.
#include "bivariate/cluster_terms.h"
#include "helpers.h"

namespace {
using namespace biv;

// Sigma-shaped matrix from its cross block K (zero diagonal blocks).
matrix cross_only(const matrix& k) {
  const int m = k.rows;
  matrix s = newmat(2 * m, 2 * m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      s(i, m + j) = k(i, j);
      s(m + j, i) = k(i, j);
    }
  return s;
}

// Values worked by hand with s = 6, x12 = 2 and x21 = 4 off the diagonal.
TEST(BivariateDerivatives, WorkedExample) {
  const matrix p = worked_parm(), t = worked_time();
  // 6 (1, 2 * 0.5; 4 * 0.5^3, 1)
  EXPECT_TRUE(same(dabv_dg12(p, t), cross_only(M({{6, 6}, {3, 6}}))));
  // UL = R1; K = (0.5 / 2) * 3 * C0
  matrix dv1 = cross_only(M({{0.375, 0.1875}, {0.046875, 0.375}}));
  dv1(0, 0) = dv1(1, 1) = 1;
  dv1(0, 1) = dv1(1, 0) = 0.3;
  EXPECT_TRUE(same(dabv_dv1(p, t), dv1));
  // 6 (0, 2 * 1 * 0.5^0; 4 * 3 * 0.5^2, 0)
  EXPECT_TRUE(same(d2abv_dg12_2(p, t), cross_only(M({{0, 12}, {18, 0}}))));
  // (0.5 / 4) dabv_dg12
  EXPECT_TRUE(same(d2abv_dv1dg12(p, t), cross_only(M({{0.75, 0.75}, {0.375, 0.75}}))));
}

// The theta derivatives of the cross block live in one triangle each, and
// vanish at gamma12 = 1, where gamma12 twice does not.
TEST(BivariateDerivatives, CrossTriangles) {
  const matrix p = general_parm(), t = general_time();
  const struct {
    abv_fn f;
    bool upper;
  } cases[] = {{dabv_dt12, true},       {dabv_dt21, false},   {d2abv_dg12dt12, true},
               {d2abv_dg12dt21, false}, {d2abv_dt12_2, true}, {d2abv_dt21_2, false}};
  for (const auto& c : cases) {
    const matrix d = c.f(p, t);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double k = d(i, 3 + j);
        if (i == j || (i < j) != c.upper)
          EXPECT_EQ(k, 0.0);
        else
          EXPECT_NE(k, 0.0);
      }
  }
  matrix one = p;
  one(g12, 0) = 1;
  for (abv_fn f : {dabv_dt12, dabv_dt21, d2abv_dt12_2, d2abv_dt21_2})
    EXPECT_TRUE(same(f(one, t), newmat(6, 6)));
  EXPECT_GT(maxabs(d2abv_dg12_2(one, t)), 0.0);
}

// Central difference of f in parameter k.
matrix central(abv_fn f, const matrix& parm, const matrix& time, int k) {
  const double h = fd_step(parm(k, 0));
  matrix up = parm, down = parm;
  up(k, 0) += h;
  down(k, 0) -= h;
  return (1 / (2 * h)) * (f(up, time) - f(down, time));
}

// d agrees with the difference; where the difference is exactly zero (a
// block that does not depend on the parameter) d is exactly zero too.
::testing::AssertionResult like_difference(const matrix& d, const matrix& diff) {
  if (d.rows != diff.rows || d.cols != diff.cols)
    return ::testing::AssertionFailure() << "shape " << d.rows << "x" << d.cols;
  const double scale = std::max(1.0, maxabs(diff));
  for (int i = 0; i < d.rows; ++i)
    for (int j = 0; j < d.cols; ++j) {
      if (diff(i, j) == 0.0 && d(i, j) != 0.0)
        return ::testing::AssertionFailure()
               << "(" << i << ", " << j << ") is " << d(i, j) << " in a block that is constant";
      if (!(std::fabs(d(i, j) - diff(i, j)) <= biv_tol::fd * scale))
        return ::testing::AssertionFailure()
               << "(" << i << ", " << j << ") is " << d(i, j) << ", difference " << diff(i, j);
    }
  return ::testing::AssertionSuccess();
}

TEST(BivariateDerivatives, FirstMatchCentralDifferences) {
  const struct {
    const char* name;
    abv_fn f;
    int k;
  } cases[] = {{"dg1", dabv_dg1, g1},    {"dt1", dabv_dt1, t1},    {"dv1", dabv_dv1, v1},
               {"dg2", dabv_dg2, g2},    {"dt2", dabv_dt2, t2},    {"dv2", dabv_dv2, v2},
               {"dg12", dabv_dg12, g12}, {"dt12", dabv_dt12, t12}, {"dt21", dabv_dt21, t21}};
  const matrix p = general_parm(), t = general_time();
  for (const auto& c : cases)
    EXPECT_TRUE(like_difference(c.f(p, t), central(abvdec, p, t, c.k))) << c.name;
}

// Each second derivative against the difference of one of its first
// derivatives in the other parameter (the variance-by-cross members are
// built from the cross derivative, so they are checked through dabv_dv*).
TEST(BivariateDerivatives, SecondMatchDifferencesOfFirst) {
  // every second derivative the observed Hessian uses, at its pair (j, k):
  // the difference in parameter k of the first derivative in j
  const abv_fn first[9] = {dabv_dg1, dabv_dt1,  dabv_dv1,  dabv_dg2, dabv_dt2,
                           dabv_dv2, dabv_dg12, dabv_dt12, dabv_dt21};
  const char* name[9] = {"g1", "t1", "v1", "g2", "t2", "v2", "g12", "t12", "t21"};
  const matrix p = general_parm(), t = general_time();
  for (const abv::pair_term& c : abv::observed_pairs)
    EXPECT_TRUE(like_difference(c.second(p, t), central(first[c.j], p, t, c.k)))
        << "d" << name[c.j] << " d" << name[c.k];
}

}  // namespace
