// The covariance of one cluster and its cross block; the trap.
#include <csetjmp>
#include <cstring>

#include "bivariate/model.h"
#include "helpers.h"

namespace {
using namespace biv;

// Sigma of the worked example, by hand: R1 has 0.3, R2 0.6 off the
// diagonal (theta = 1 takes gamma^d, d = 1); C0 = (0.5, 0.5^2; 0.5^4, 0.5)
// since the shifted lag is 2 and 2^1 = 2, 2^2 = 4; s = sqrt(9) sqrt(4) = 6.
const matrix worked_sigma =
    M({{4, 1.2, 3, 1.5}, {1.2, 4, 0.375, 3}, {3, 0.375, 9, 5.4}, {1.5, 3, 5.4, 9}});

TEST(BivariateCovariance, WorkedExample) {
  const matrix p = worked_parm(), t = worked_time();
  EXPECT_TRUE(same(abvdec(p, t), worked_sigma, biv_tol::rounding));
  EXPECT_TRUE(same(adecp(col({0.5, 1, 2}), col({0, 1})), M({{0.5, 0.25}, {0.0625, 0.5}})));
  EXPECT_TRUE(same(p, worked_parm()));  // inputs untouched
  EXPECT_TRUE(same(t, worked_time()));
}

// Only the first half of the stacked times is read, and m rounds down.
TEST(BivariateCovariance, ReadsTheFirstHalfOfTheTimes) {
  const matrix p = worked_parm();
  EXPECT_TRUE(same(abvdec(p, col({0, 1, 7, 42})), abvdec(p, worked_time())));
  EXPECT_TRUE(same(abvdec(p, col({0, 1, 99, 7, 42})), abvdec(p, worked_time())));
  EXPECT_TRUE(same(abvdec(p, col({3})), matrix()));
  // extra columns are ignored
  EXPECT_TRUE(same(abvdec(p, M({{0, 5}, {1, 6}, {0, 7}, {1, 8}})), abvdec(p, worked_time())));
}

TEST(BivariateCovariance, CrossBlockCases) {
  // gamma12 = 0: no cross covariance at all, diagonal included
  matrix p = worked_parm();
  p(g12, 0) = 0;
  const matrix s = abvdec(p, worked_time());
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(s(i, 2 + j), 0.0);
      EXPECT_EQ(s(2 + i, j), 0.0);
    }
  // equal times: the shifted lag is 1 in both directions
  const matrix e = abvdec(worked_parm(), col({2, 2, 0, 0}));
  EXPECT_DOUBLE_EQ(e(0, 3), 6 * 0.5);
  EXPECT_DOUBLE_EQ(e(1, 2), 6 * 0.5);
  // theta12 governs the upper triangle of the cross block, theta21 the lower
  const matrix a = abvdec(worked_parm(), col({0, 1, 3, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(a(0, 5), 6 * std::pow(0.5, std::pow(4.0, 1.0)));
  EXPECT_DOUBLE_EQ(a(2, 3), 6 * std::pow(0.5, std::pow(4.0, 2.0)));
  EXPECT_DOUBLE_EQ(a(5, 0), a(0, 5));
}

// A parameter vector shorter than the entries a member reads is a trapped
// failure: the member returns the empty matrix, and only dabv_dg12 says so.
TEST(BivariateCovariance, ShortParameterVectorIsTrapped) {
  const matrix shortp = col({0.5}), t = worked_time();
  const abv_fn all[] = {abvdec,         dabv_dg1,      dabv_dt1,      dabv_dv1,      dabv_dg2,
                        dabv_dt2,       dabv_dv2,      dabv_dg12,     dabv_dt12,     dabv_dt21,
                        d2abv_dg1_2,    d2abv_dt1_2,   d2abv_dg1dt1,  d2abv_dg1dv1,  d2abv_dt1dv1,
                        d2abv_dv1_2,    d2abv_dg2_2,   d2abv_dt2_2,   d2abv_dg2dt2,  d2abv_dg2dv2,
                        d2abv_dt2dv2,   d2abv_dv2_2,   d2abv_dv1dg12, d2abv_dv1dt12, d2abv_dv1dt21,
                        d2abv_dv2dg12,  d2abv_dv2dt12, d2abv_dv2dt21, d2abv_dg12_2,  d2abv_dg12dt12,
                        d2abv_dg12dt21, d2abv_dt12_2,  d2abv_dt21_2};
  for (abv_fn f : all) {
    captured_output cap;
    const matrix r = f(shortp, t);
    EXPECT_TRUE(same(r, matrix()));
    EXPECT_EQ(cap.out(), f == dabv_dg12 ? "some problem! foo=36" : "");
  }
  // the members read no further than they need: series 1 needs 3 entries
  EXPECT_EQ(dabv_dg1(col({0.3, 1, 4}), t).rows, 4);
  EXPECT_EQ(dabv_dg2(col({0.3, 1, 4}), t).rows, 0);
}

// The members catch their own failures even when a caller has armed
// kelm_env: no jump leaves them.
TEST(BivariateCovariance, OwnCatcherWinsOverArmedJumpBuffer) {
  captured_output cap;
  volatile int jumped = 0;
  if (setjmp(kelm_env) != 0) jumped = 1;
  matrix r = newmat(1, 1);
  if (!jumped) r = dabv_dg12(col({0.5, 1}), worked_time());
  std::memset(&kelm_env, 0, sizeof kelm_env);
  EXPECT_EQ(jumped, 0);
  EXPECT_TRUE(same(r, matrix()));
  EXPECT_EQ(cap.out(), "some problem! foo=36");
}

// The log-determinant of a large cluster: the product of the sweep pivots
// underflows (small variances, 500 rows); their logarithms do not.
TEST(BivariateCovariance, LogDeterminantOfALargeCluster) {
  const int m = 250;
  matrix t = newmat(2 * m, 1);
  for (int i = 0; i < m; ++i) t(i, 0) = t(m + i, 0) = 0.7 * i;
  const matrix p = col({0.35, 1.4, 0.1, 0.55, 0.6, 0.1, 0.45, 0.8, 1.3});
  const matrix r = chol(abvdec(p, t));
  double want = 0.0;
  for (int i = 0; i < 2 * m; ++i) want += 2 * std::log(r(i, i));
  const std::vector<matrix> pieces = {t};
  const double got = abv_log_det(pieces, p);
  EXPECT_NEAR(got, want, 1e-10 * std::fabs(want));
}

}  // namespace
