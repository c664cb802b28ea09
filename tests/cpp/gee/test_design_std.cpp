// The standardization of a design in place against the same arithmetic
// written out column by column, and the entry point's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gee/design_std.h"
#include "host/front_std.h"
#include "host/guard.h"

namespace {

// The 3a term gives each column a different mean and the factor 1 + a a different spread, so a
// centre or scale taken from the wrong column would not match.
double value(int i, int a) { return std::sin(0.7 * i + 1.3 * a) * (1 + a) + 3.0 * a; }

struct design {
  int n, p, icpt;  // icpt 0-based, -1 none
  int constant;    // a column of 5s (-1: none)
};

// Every number as R forms it: colSums in long double, (x - c) in double, the
// small case's sums of squares and cross-products one term after the other;
// on any number of threads (the last case's columns span blocks of rows).
TEST(GeeDesignStd, SameNumbersAsTheColumnByColumnArithmetic) {
  // The shapes include a single cell, more columns than rows (7 by 8), an intercept that is not
  // the first column, and a constant column both with and without an intercept.
  const design cases[] = {{1, 1, -1, -1},    {5, 3, 0, -1}, {130, 9, 0, 4},  {300, 50, 0, 7},
                          {300, 50, -1, -1}, {7, 8, 2, 0},  {257, 4, -1, 1}, {70001, 6, 0, 3}};
  for (const design& c : cases)
    for (bool small : {true, false})
      for (int threads : {1, 3}) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " p " + std::to_string(c.p) +
                     (small ? " small" : " many") + " threads " + std::to_string(threads));
        const size_t n = c.n, p = c.p;
        std::vector<double> x(n * p);
        // Storage is by column, so row i of column a is at a * n + i.
        for (size_t a = 0; a < p; ++a)
          for (size_t i = 0; i < n; ++i)
            x[a * n + i] = static_cast<int>(a) == c.icpt       ? 1.0
                           : static_cast<int>(a) == c.constant ? 5.0
                                                               : value(i, a);
        // The small case fills a full p by p matrix of cross-products, the other only its
        // diagonal, hence the two lengths.
        std::vector<double> z = x, ctr(p), scl(p), cross(small ? p * p : p);
        design_standardize(z.data(), c.n, c.p, c.icpt, small, ctr.data(), scl.data(), cross.data(),
                           threads);
        std::vector<double> d(n * p);
        for (size_t a = 0; a < p; ++a) {
          double want_c = 0.0, want_s = 1.0;
          const bool other = static_cast<int>(a) != c.icpt;
          // Columns are centred only when the design has an intercept; without one the centre
          // stays 0 and the scale is a root mean square about zero.
          if (other && c.icpt >= 0) {
            long double s = 0;
            for (size_t i = 0; i < n; ++i) s += x[a * n + i];
            want_c = static_cast<double>(s) / static_cast<double>(n);
          }
          double ss = 0.0;
          long double ls = 0;
          for (size_t i = 0; i < n; ++i) {
            const double e = x[a * n + i] - want_c;
            ss = ss + e * e;
            // Storing the square in a double rounds it before it enters the long double sum;
            // adding e * e directly could keep extra bits and break the exact comparison below.
            const double q = e * e;
            ls += q;
          }
          const double sd =
              std::sqrt((small ? ss : static_cast<double>(ls)) / static_cast<double>(n));
          // With an intercept, a column of 5s has centre 5 and sd 0, so it falls to the else
          // branch and stays 5s under centre 0 and scale 1. Without an intercept its sd is 5 and
          // it becomes 1s.
          if (other && std::isfinite(sd) && sd > 0)
            want_s = sd;
          else
            want_c = 0.0;
          EXPECT_EQ(ctr[a], want_c) << a;
          EXPECT_EQ(scl[a], want_s) << a;
          for (size_t i = 0; i < n; ++i) {
            d[a * n + i] = x[a * n + i] - want_c;
            EXPECT_EQ(z[a * n + i], d[a * n + i] / want_s);
          }
        }
        for (size_t a = 0; a < p; ++a)
          for (size_t b = 0; b < p; ++b) {
            if (!small && a != b) continue;
            double t = 0.0;
            long double lt = 0;
            for (size_t i = 0; i < n; ++i) {
              t = t + d[a * n + i] * d[b * n + i];
              const double q = d[a * n + i] * d[b * n + i];
              lt += q;
            }
            // The sums run over centred but unscaled values and are divided by both scales once at
            // the end; summing products of the scaled z would round differently and fail
            // EXPECT_EQ.
            const double want = (small ? t : static_cast<double>(lt)) / (scl[a] * scl[b]);
            EXPECT_EQ(small ? cross[a * p + b] : cross[a], want) << a << " " << b;
          }
      }
}

// A column too large to square (an infinite scale) is left as it is.
TEST(GeeDesignStd, UnscalableColumnsAreLeftAsTheyAre) {
  const int n = 4, p = 2;
  // The second column has mean 5e299, so its squared deviations overflow to infinity and the sd is
  // not finite.
  std::vector<double> z = {1, 1, 1, 1, 1e300, -1e300, 2e300, 0}, ctr(p), scl(p), cross(p);
  const std::vector<double> x = z;
  design_standardize(z.data(), n, p, 0, false, ctr.data(), scl.data(), cross.data());
  EXPECT_EQ(z, x);
  EXPECT_EQ(ctr[1], 0.0);
  EXPECT_EQ(scl[1], 1.0);
}

TEST(GeeDesignStd, EntryPointRefusesBadArguments) {
  double z[4] = {1, 2, 3, 4}, out[4] = {-1, -1, -1, -1}, ctr[2] = {-1, -1}, scl[2] = {-1, -1};
  struct bad {
    int n, p, icpt, small, threads;
    const char* words;
  };
  // Each row has one bad argument. The intercept is 1-based here, with 0 for none, unlike the
  // 0-based argument of design_standardize.
  const bad cases[] = {{0, 2, 0, 1, 1, "the number of rows is 0"},
                       {2, 0, 0, 1, 1, "the number of columns is 0"},
                       {2, 2, 3, 1, 1, "the intercept column is 3, not in 0 to 2"},
                       {2, 2, 1, 2, 1, "the small flag is 2"},
                       {2, 2, 1, 1, 0, "the number of threads is 0, not at least 1"}};
  for (const bad& c : cases) {
    int n = c.n, p = c.p, icpt = c.icpt, small = c.small, threads = c.threads;
    host_clear_error();
    vemo_front_std(&n, &p, z, &icpt, &small, ctr, scl, out, &threads);
    EXPECT_NE(std::string(host_last_error()).find(std::string("vemo_front_std: ") + c.words),
              std::string::npos)
        << host_last_error();
    for (double v : out) EXPECT_EQ(v, -1);
    EXPECT_EQ(z[0], 1);
  }
  // The refused calls must have left z at 1, 2, 3, 4 for the values below to hold; intercept 1 is
  // the first column, so 3 and 4 are standardized with sd 0.5.
  int n = 2, p = 2, icpt = 1, small = 1, threads = 2;
  host_clear_error();
  vemo_front_std(&n, &p, z, &icpt, &small, ctr, scl, out, &threads);
  EXPECT_STREQ(host_last_error(), "");
  EXPECT_EQ(ctr[1], 3.5);  // the mean of 3 and 4
  EXPECT_EQ(z[2], -1.0);   // (3 - 3.5) / 0.5
}

}  // namespace
