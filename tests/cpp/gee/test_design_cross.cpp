// The weighted cross-product of a column-major design against the plain
// double sum, at sizes around the blocks of rows it takes at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gee/design_cross.h"
#include "host/front_cross.h"
#include "host/guard.h"
#include "tolerances.h"

namespace {

double value(int i, int a) { return std::sin(0.7 * i + 1.3 * a) + (a == 0 ? 1.0 : 0.0); }

TEST(GeeDesignCross, AgreesWithThePlainSumsAndIsSymmetric) {
  for (int n : {1, 3, 127, 128, 129, 300})
    for (int p : {1, 2, 9, 50})
      for (bool weighted : {false, true}) {
        SCOPED_TRACE("n " + std::to_string(n) + " p " + std::to_string(p) +
                     (weighted ? " weighted" : ""));
        std::vector<double> z(static_cast<size_t>(n) * p), w(n), out(static_cast<size_t>(p) * p);
        for (int a = 0; a < p; ++a)
          for (int i = 0; i < n; ++i) z[static_cast<size_t>(a) * n + i] = value(i, a);
        for (int i = 0; i < n; ++i) w[i] = i % 7 == 0 ? 0.0 : 0.5 + 0.01 * i;
        design_cross(z.data(), n, p, weighted ? w.data() : nullptr, out.data());
        for (int a = 0; a < p; ++a)
          for (int k = 0; k < p; ++k) {
            long double s = 0;
            for (int i = 0; i < n; ++i)
              s += static_cast<long double>(weighted ? w[i] : 1.0) * value(i, a) * value(i, k);
            const double want = static_cast<double>(s);
            EXPECT_NEAR(out[static_cast<size_t>(a) * p + k], want,
                        gee_tol::algebra * (1 + std::fabs(want)));
            EXPECT_EQ(out[static_cast<size_t>(a) * p + k], out[static_cast<size_t>(k) * p + a]);
          }
      }
}

// A value that is not finite reaches every element of its row and column,
// even where the other factor is zero.
TEST(GeeDesignCross, ValuesThatAreNotFiniteSpread) {
  const int n = 5, p = 3;
  std::vector<double> z(n * p, 0.0), out(p * p);
  z[0 * n + 2] = std::numeric_limits<double>::quiet_NaN();
  design_cross(z.data(), n, p, nullptr, out.data());
  for (int k = 0; k < p; ++k) {
    EXPECT_TRUE(std::isnan(out[0 * p + k]));
    EXPECT_TRUE(std::isnan(out[k * p + 0]));
  }
  EXPECT_EQ(out[1 * p + 2], 0.0);
}

// The entry point refuses what it cannot take, naming itself, before it
// writes anything.
TEST(GeeDesignCross, EntryPointRefusesBadSizes) {
  double z[4] = {1, 2, 3, 4}, w[2] = {1, 1}, out[4] = {-1, -1, -1, -1};
  struct bad {
    int n, p, weighted;
    const char* words;
  };
  const bad cases[] = {{0, 2, 0, "the number of rows is 0"},
                       {2, 0, 0, "the number of columns is 0"},
                       {2, 2, 2, "the weights flag is 2"}};
  for (const bad& c : cases) {
    int n = c.n, p = c.p, weighted = c.weighted;
    host_clear_error();
    vemo_front_cross(&n, &p, z, w, &weighted, out);
    EXPECT_NE(std::string(host_last_error()).find(std::string("vemo_front_cross: ") + c.words),
              std::string::npos)
        << host_last_error();
    for (double x : out) EXPECT_EQ(x, -1);
  }
  int n = 2, p = 2, weighted = 1;
  host_clear_error();
  vemo_front_cross(&n, &p, z, w, &weighted, out);
  EXPECT_STREQ(host_last_error(), "");
  EXPECT_EQ(out[0], 5);   // 1 + 4
  EXPECT_EQ(out[1], 11);  // 3 + 8
  EXPECT_EQ(out[3], 25);  // 9 + 16
}

}  // namespace
