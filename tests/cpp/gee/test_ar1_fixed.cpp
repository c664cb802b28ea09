// The ar1 estimator (least squares of alpha^lag on the standardized pair
// products), the fixed and unstructured-correlation matrices, and their
// codes in the correlation table.  Expected values by hand or by brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "build.h"
#include "gee/ar1.h"
#include "gee/basic_corr.h"
#include "gee/corr_matrix.h"
#include "gee/driver.h"
#include "gee/pieces.h"
#include "tolerances.h"

namespace {

matrix colv(const std::vector<double>& v) {
  matrix m = newmat(static_cast<int>(v.size()), 1);
  for (size_t i = 0; i < v.size(); ++i) m.data[i] = v[i];
  return m;
}

// sum over pairs (r_j r_k / s - a^|w_j - w_k|)^2, pair by pair
double pair_loss(const std::vector<double>& r, const std::vector<int>& id,
                 const std::vector<double>& w, double s, double a) {
  double f = 0;
  for (size_t i = 0; i < r.size(); ++i)
    for (size_t j = i + 1; j < r.size(); ++j)
      if (id[i] == id[j]) {
        const double e = r[i] * r[j] / s - std::pow(a, std::fabs(w[i] - w[j]));
        f += e * e;
      }
  return f;
}

TEST(GeeAr1, LagOnePairsGiveTheMeanProduct) {
  // clusters of two: alpha = mean(r1 r2) / (sum r^2 / N)
  const matrix r = col({1, 2, -1, 0.5, 2, 1});
  const matrix id = col({1, 1, 2, 2, 3, 3});
  const matrix w = col({0, 1, 0, 1, 0, 1});
  const double phi = LZ_scalefun(r, id, w, 2);
  const double s = (1 + 4 + 1 + 0.25 + 4 + 1) / 6.0;
  EXPECT_NEAR(pair_scale(r, id, w, phi, 2), s, gee_tol::exact);
  const double want = ((2 - 0.5 + 2) / 3.0) / s;
  EXPECT_NEAR(first_of(ls_ar1alp(r, id, w, phi, 2, mat11(0), 0, 0)), want, gee_tol::algebra);
  // a fixed scale is used as given; beyond 1 the estimate stays at 1
  EXPECT_NEAR(pair_scale(r, id, w, 2.0, 2), 2.0, 0);
  EXPECT_NEAR(first_of(ls_ar1alp(r, id, w, 2.0, 2, mat11(0), 0, 0)), (2 - 0.5 + 2) / 6.0,
              gee_tol::algebra);
  EXPECT_EQ(first_of(ls_ar1alp(r, id, w, 1.0, 2, mat11(0), 0, 0)), 1.0);
}

TEST(GeeAr1, EstimateMinimisesThePairLoss) {
  struct data {
    std::vector<double> r;
    std::vector<int> id;
    std::vector<double> w;  // waves, one missing in the second case
  } cases[] = {
      {{1.2, 0.8, 0.3, -0.2, 0.5, 0.9, 1.1, -0.4, -0.6, -0.1, 0.2, 0.7},
       {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3},
       {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      {{1.2, 0.8, -0.2, 0.5, 0.9, 1.1, -0.4, -0.6, 0.2, 0.7},
       {1, 1, 1, 2, 2, 2, 2, 3, 3, 3},
       {0, 1, 3, 0, 1, 2, 3, 0, 2, 3}},
      // negative lag-one products
      {{1, -1, 1, -1, 0.5, -0.7, 0.6, -0.4}, {1, 1, 1, 1, 2, 2, 2, 2}, {0, 1, 2, 3, 0, 1, 2, 3}},
  };
  for (const data& c : cases) {
    std::vector<double> idd(c.id.begin(), c.id.end());
    const matrix r = colv(c.r), id = colv(idd), w = colv(c.w);
    const double phi = LZ_scalefun(r, id, w, 1);
    const double s = pair_scale(r, id, w, phi, 1);
    const double a = first_of(ls_ar1alp(r, id, w, phi, 1, mat11(0), 0, 0));
    ASSERT_LT(std::fabs(a), 1.0);
    // no point of a fine grid does better, and the slope vanishes
    for (int i = 0; i <= 2000; ++i) {
      const double b = -1 + i / 1000.0;
      EXPECT_LE(pair_loss(c.r, c.id, c.w, s, a), pair_loss(c.r, c.id, c.w, s, b) + 1e-12) << b;
    }
    const double h = 1e-6;
    const double slope =
        (pair_loss(c.r, c.id, c.w, s, a + h) - pair_loss(c.r, c.id, c.w, s, a - h)) / (2 * h);
    EXPECT_NEAR(slope, 0, gee_tol::central_difference * 100);
  }
}

TEST(GeeCorrMatrix, FixedIsTheStartAsAMatrix) {
  const matrix m = col({1, 0.5, 0.2, 0.5, 1, 0.4, 0.2, 0.4, 1});
  const matrix got = fixed_alp(col({1}), col({1}), col({0}), 1, 1, m, 0, 0);
  expect_matrix_near(got, rows_of(3, 3, {1, 0.5, 0.2, 0.5, 1, 0.4, 0.2, 0.4, 1}), 0, "fixed");
  // its inverse over positions 0 and 2 is that of the 2 x 2 submatrix
  const matrix inv = unstrinv(got, 2, col({0, 2}));
  expect_matrix_near(inv * rows_of(2, 2, {1, 0.2, 0.2, 1}), ident(2), gee_tol::algebra, "sub");
}

TEST(GeeCorrMatrix, UnstructuredCorrelationByHand) {
  // positions 0, 1, 2; cluster 2 misses position 1
  const matrix r = col({1, 2, -1, 0.5, 2, 3, -1});
  const matrix id = col({1, 1, 1, 2, 2, 3, 3});
  const matrix t = col({0, 1, 2, 0, 2, 0, 1});
  const double phi = LZ_scalefun(r, id, t, 1);
  const double s = (1 + 4 + 1 + 0.25 + 4 + 9 + 1) / 7.0;
  const matrix a = unstr_corr_alp(r, id, t, phi, 1, mat11(0), 0, 0);
  const double a01 = (1 * 2 + 3 * -1) / 2.0 / s, a02 = (1 * -1 + 0.5 * 2) / 2.0 / s,
               a12 = (2 * -1) / 1.0 / s;
  expect_matrix_near(a, rows_of(3, 3, {1, a01, a02, a01, 1, a12, a02, a12, 1}), gee_tol::algebra,
                     "unstructured correlation");
}

TEST(GeeCorrMatrix, TableHasTheNewCodes) {
  gee_corr c;
  ASSERT_TRUE(gee_corr_select(corr_ar1, &c));
  EXPECT_EQ(c.direct, &ls_ar1alp);
  EXPECT_EQ(c.estfun, nullptr);
  ASSERT_TRUE(gee_corr_select(corr_fixed, &c));
  EXPECT_EQ(c.direct, &fixed_alp);
  EXPECT_EQ(c.inverse, &unstrinv);
  ASSERT_TRUE(gee_corr_select(corr_unstructured_corr, &c));
  EXPECT_EQ(c.direct, &unstr_corr_alp);
  EXPECT_EQ(c.inverse, &unstrinv);
  EXPECT_FALSE(gee_corr_select(corr_last + 1, &c));
  for (int k = 1; k <= corr_last; ++k)
    EXPECT_EQ(corr_alpha_matrix(k),
              k == corr_unstructured || k == corr_fixed || k == corr_unstructured_corr);
}
}  // namespace

namespace {

// Clusters of 32 rows and more take their lag sums from a transform of the
// residuals laid out by wave: the estimate is still the minimum of the sum
// over all pairs of (r_j r_k / phi - alpha^|w_j - w_k|)^2, found here as
// the root of its slope over the pairs themselves; waves irregular and in no
// order, next to a small cluster that takes the pairs.
TEST(GeeAr1, LargeClustersMinimiseTheSumOverAllPairs) {
  for (int n : {40, 256, 900}) {
    SCOPED_TRACE(n);
    const int small = 5, rows = n + small;
    matrix r = newmat(rows, 1), id = newmat(rows, 1), w = newmat(rows, 1);
    double wave = 0;
    for (int i = 0; i < rows; ++i) {
      const bool first = i < n;
      id(i, 0) = first ? 1 : 2;
      wave = (i == 0 || i == n) ? 0 : wave + 1 + (i % 7 == 3) + 2 * (i % 11 == 5);
      w(i, 0) = wave;
      r(i, 0) = std::sin(0.9 * i) + 0.6 * std::sin(0.9 * (i - 1));
    }
    for (int i = 0; i + 3 < n; i += 4) std::swap(w(i, 0), w(i + 3, 0));  // no order
    const double phi = 1.3;
    // the slope of the pair loss, whose root bisection finds to rounding
    auto slope = [&](double a) {
      double s = 0;
      for (int i = 0; i < rows; ++i)
        for (int j = i + 1; j < rows; ++j) {
          if (id(i, 0) != id(j, 0)) continue;
          const double d = std::fabs(w(i, 0) - w(j, 0));
          s += (std::pow(a, d) - r(i, 0) * r(j, 0) / phi) * d * std::pow(a, d - 1);
        }
      return s;
    };
    double lo = 0.05, hi = 0.95;
    ASSERT_LT(slope(lo), 0);
    ASSERT_GT(slope(hi), 0);
    for (int it = 0; it < 60; ++it) (slope(0.5 * (lo + hi)) < 0 ? lo : hi) = 0.5 * (lo + hi);
    const double got = first_of(ls_ar1alp(r, id, w, phi, 1, mat11(0), 0, 0));
    EXPECT_NEAR(got, 0.5 * (lo + hi), 1e-10);
  }
}

}  // namespace
