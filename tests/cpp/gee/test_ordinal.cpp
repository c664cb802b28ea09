// The cumulative-link pass: the link functions' derivatives, the pass's
// Jacobian against central differences of its estimating function, and the
// same sums on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gee/blocks.h"
#include "gee/ordinal.h"
#include "tolerances.h"

namespace {

// Holds one random data set for the pass. d stores raw pointers into this struct's own vectors, so
// the fixture must outlive every use of d; a copy's d would still point at the original's storage,
// and resizing a vector would leave d dangling.
struct ord_fixture {
  std::vector<int> size, y;
  std::vector<double> x, off;
  ordinal_data d;
  ord_fixture(const std::vector<int>& sizes, int p, int k, unsigned seed) : size(sizes) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nrm(0.0, 1.0);
    // k thresholds cut the response into k + 1 categories numbered from 1, so k = 3 draws y from 1
    // to 4.
    std::uniform_int_distribution<int> cat(1, k + 1);
    int n = 0;
    for (int s : size) n += s;
    y.resize(n);
    x.resize(static_cast<size_t>(n) * p);
    off.resize(n);
    for (int i = 0; i < n; ++i) {
      y[i] = cat(gen);
      off[i] = 0.2 * nrm(gen);
    }
    for (double& v : x) v = nrm(gen);
    d.n = n;
    d.p = p;
    d.k = k;
    d.clusters = static_cast<int>(size.size());
    d.size = size.data();
    d.y = y.data();
    d.x = x.data();
    d.offset = off.data();
  }
};

TEST(GeeOrdinal, LinkDerivatives) {
  for (int link = ord_logit; link <= ord_cloglog; ++link)
    for (double s : {-3.0, -0.7, 0.0, 0.4, 2.5}) {
      // The step grows with the argument: 1e-5 for |s| up to 1, 3e-5 at s = -3.
      const double h = 1e-5 * std::max(1.0, std::fabs(s));
      const ordinal_cdf c = ordinal_link_at(link, s), lo = ordinal_link_at(link, s - h),
                        hi = ordinal_link_at(link, s + h);
      EXPECT_NEAR(c.f, (hi.F - lo.F) / (2 * h), gee_tol::central_difference) << link << " " << s;
      EXPECT_NEAR(c.g, (hi.f - lo.f) / (2 * h), gee_tol::central_difference) << link << " " << s;
    }
  // the logit's tails without overflow
  EXPECT_EQ(ordinal_link_at(ord_logit, -800).F, 0.0);
  // exp(800) overflows a double, so a plain exp(s) / (1 + exp(s)) would give inf / inf, a NaN,
  // here.
  EXPECT_EQ(ordinal_link_at(ord_logit, 800).F, 1.0);
}

TEST(GeeOrdinal, JacobianIsMinusTheDerivativeOfU) {
  const ord_fixture fx({1, 4, 2, 3, 5}, 2, 3, 11);
  // Three increasing thresholds come first, then the two slopes, which makes q = k + p = 5.
  const std::vector<double> theta = {-1.0, 0.2, 1.1, 0.5, -0.3};
  const int q = 5;
  for (int link = ord_logit; link <= ord_cloglog; ++link)
    for (double alpha : {0.0, 0.3, -0.15}) {
      const ordinal_sums s = ordinal_pass(fx.d, link, theta.data(), alpha, true, true, 1);
      // Fatal on purpose: a stopped pass leaves u empty, and the loops below index into the sums.
      ASSERT_EQ(s.bad_cluster, -1);
      for (int j = 0; j < q; ++j) {
        std::vector<double> tp = theta, tm = theta;
        const double h = 1e-5 * std::max(1.0, std::fabs(theta[j]));
        tp[j] += h;
        tm[j] -= h;
        // Only theta[j] moves while alpha stays fixed, so the difference quotient is column j of
        // the derivative of U. Just u is read from these two passes, hence both flags are off.
        const ordinal_sums up = ordinal_pass(fx.d, link, tp.data(), alpha, false, false, 1);
        const ordinal_sums dn = ordinal_pass(fx.d, link, tm.data(), alpha, false, false, 1);
        for (int r = 0; r < q; ++r) {
          const double num = (up.u[r] - dn.u[r]) / (2 * h);
          // jac is stored by column, row r of column j at r + j * q. The tolerance is absolute for
          // derivatives up to 1 in size and relative beyond.
          EXPECT_NEAR(-s.jac[r + j * q], num,
                      gee_tol::central_difference * std::max(1.0, std::fabs(num)))
              << "link " << link << " alpha " << alpha << " (" << r << ", " << j << ")";
        }
      }
      // the clusters' scores add up to U
      for (int r = 0; r < q; ++r) {
        double t = 0.0;
        for (int c = 0; c < fx.d.clusters; ++c) t += s.scores[c + r * fx.d.clusters];
        EXPECT_NEAR(t, s.u[r], gee_tol::algebra);
      }
    }
}

TEST(GeeOrdinal, DisorderedThresholdsStopThePass) {
  const ord_fixture fx({2, 2}, 1, 3, 5);
  // The second threshold, 0.1, lies below the first, 0.5, so category 2 would get the negative
  // probability F(0.1) - F(0.5).
  const std::vector<double> theta = {0.5, 0.1, 1.0, 0.0};
  const ordinal_sums s = ordinal_pass(fx.d, ord_logit, theta.data(), 0.0, true, true, 1);
  // Cluster indices count from 0, with -1 meaning that no cluster stopped the pass.
  EXPECT_EQ(s.bad_cluster, 0);
  EXPECT_TRUE(s.u.empty());
}

TEST(GeeOrdinal, SameSumsOnAnyNumberOfThreads) {
  // more clusters than one block holds
  const std::vector<int> sizes(gee_block_clusters + 300, 2);
  const ord_fixture fx(sizes, 2, 2, 3);
  const std::vector<double> theta = {-0.4, 0.6, 0.3, -0.2};
  const ordinal_sums one = ordinal_pass(fx.d, ord_probit, theta.data(), 0.2, true, false, 1);
  const ordinal_sums four = ordinal_pass(fx.d, ord_probit, theta.data(), 0.2, true, false, 4);
  // Compared exactly, not within a tolerance: floating-point addition is not associative, so the
  // order in which partial sums are combined must not depend on the thread count.
  EXPECT_EQ(one.u, four.u);
  EXPECT_EQ(one.info, four.info);
  EXPECT_EQ(one.jac, four.jac);
  EXPECT_EQ(one.cross, four.cross);
}

}  // namespace
