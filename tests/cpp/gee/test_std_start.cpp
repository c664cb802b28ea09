// The standardized design with the start values from one call: the numbers
// of the separate steps, and the entry point's refusals.  (That they are
// the front end's numbers is checked in R, against its separate calls.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gee/design_cross.h"
#include "gee/design_std.h"
#include "gee/std_start.h"
#include "host/front_std_start.h"
#include "host/guard.h"

namespace {

// The design x is stored by columns, so row i of column j is x[j * n + i]. The rows listed in part
// count from 0, as the in-process functions take them; the host entry point takes them from 1.
struct fixture {
  int n, p;
  std::vector<double> x, y, w, off;
  std::vector<int> part;  // 0-based
};

// n rows: an intercept and p - 1 columns of several scales, a Poisson-like
// response, weights 1 and 2, offsets that vanish on the even rows.
fixture make(int n, int p, int m) {
  fixture d{n,
            p,
            std::vector<double>(n * p),
            std::vector<double>(n),
            std::vector<double>(n),
            std::vector<double>(n),
            std::vector<int>(m)};
  for (int i = 0; i < n; ++i) {
    d.x[i] = 1.0;
    double eta = 0.1;
    for (int j = 1; j < p; ++j) {
      // The amplitude runs through 10, 100, 1000 and 1 as j goes from 1 to 4, around a centre of
      // 100. The linear predictor below uses the bare sine instead, so the means stay moderate
      // whatever the column's scale.
      d.x[j * n + i] = 100 + std::pow(10.0, j % 4) * std::sin(0.37 * i * j + j);
      eta += 0.2 * std::sin(0.37 * i * j + j);
    }
    // The fraction lies in [0, 1), so the floor gives a whole count at or just above the mean's
    // integer part: a mean of 1.3 gives 1 for fractions below 0.7 and 2 otherwise.
    d.y[i] = std::floor(std::exp(eta) + std::fmod(0.618034 * i, 1.0));
    d.w[i] = 1.0 + (i % 3 == 0);
    d.off[i] = i % 2 ? 0.1 * std::cos(i) : 0.0;
  }
  // Spreads the part evenly from the first row to the last, which needs m of at least 2. With n =
  // 20 and m = 5 the spacing is 4.75 and the rows are 0, 5, 10, 14 and 19.
  for (int k = 0; k < m; ++k) d.part[k] = static_cast<int>(std::lround(k * (n - 1.0) / (m - 1)));
  return d;
}

TEST(GeeStdStart, OneCallGivesTheNumbersOfTheSeparateSteps) {
  const int n = 900, p = 10, m = 300;
  for (bool off : {false, true})
    for (double y_half : {0.0, 0.5}) {  // 0.5: a count that is not whole, refused
      SCOPED_TRACE(std::string(off ? "offset" : "no offset") + (y_half ? ", refused" : ""));
      fixture d = make(n, p, m);
      d.y[7] += y_half;
      const start_family f = y_half ? start_logit : start_log;
      // the separate steps
      std::vector<double> z = d.x, ctr(p), scl(p), ss(p), zs(m * p), ys(m), ws(m), os(m);
      design_standardize(z.data(), n, p, 0, false, ctr.data(), scl.data(), ss.data());
      // The part is copied after standardizing, so its columns carry the centres and scales of all
      // n rows, not its own.
      for (int k = 0; k < m; ++k) {
        for (int j = 0; j < p; ++j) zs[j * m + k] = z[j * n + d.part[k]];
        ys[k] = d.y[d.part[k]];
        ws[k] = d.w[d.part[k]];
        os[k] = d.off[d.part[k]];
      }
      std::vector<double> cs(p * p), b(p), r(p * p);
      design_cross(zs.data(), m, p, nullptr, cs.data());
      bool ran =
          start_irls(start_rows{zs.data(), m, p, ys.data(), ws.data(), off ? os.data() : nullptr},
                     f, true, cs.data(), false, 1e-2, 25, b.data(), r.data());
      // Scaling the factor R by 1.7 multiplies R'R by 2.89, close to the 900 / 300 = 3 times as
      // many rows that the refining steps sum over. The single call gets the same 1.7.
      for (double& v : r) v = v * 1.7;
      // Refining starts from the part's coefficients and factor, so it is skipped when the first
      // steps refuse.
      ran = ran && start_refine(start_rows{z.data(), n, p, d.y.data(), d.w.data(),
                                           off ? d.off.data() : nullptr},
                                f, r.data(), 1e-3, 8, b.data());
      EXPECT_EQ(ran, y_half == 0.0);
      // one call
      std::vector<double> z1 = d.x, ctr1(p), scl1(p), ss1(p), cs1(p * p), b1(p);
      const std_start_rows rows{d.y.data(),    d.w.data(), off ? d.off.data() : nullptr,
                                d.part.data(), m,          off};
      EXPECT_EQ(standardize_and_start(z1.data(), n, p, 0, ctr1.data(), scl1.data(), ss1.data(),
                                      cs1.data(), rows, f, 1.7, 1e-3, b1.data()),
                ran);
      // the design and its sums are formed whether or not the steps ran
      EXPECT_EQ(z1, z);
      // These comparisons are exact, so the single call has to do its arithmetic in the same order
      // as the separate steps; a reordered sum could fail here.
      EXPECT_EQ(ctr1, ctr);
      EXPECT_EQ(scl1, scl);
      EXPECT_EQ(ss1, ss);
      EXPECT_EQ(cs1, cs);
      // After a refusal the coefficients are left unchecked; only the return value and the
      // design's numbers count.
      if (ran) {
        EXPECT_EQ(b1, b);
      }
      // and the same on threads
      std::vector<double> z3 = d.x, ctr3(p), scl3(p), ss3(p), cs3(p * p), b3(p);
      // The last argument asks for 3 threads. The result may not depend on how the work is
      // divided, down to the last bit.
      EXPECT_EQ(standardize_and_start(z3.data(), n, p, 0, ctr3.data(), scl3.data(), ss3.data(),
                                      cs3.data(), rows, f, 1.7, 1e-3, b3.data(), 3),
                ran);
      EXPECT_EQ(z3, z1);
      EXPECT_EQ(ss3, ss1);
      if (ran) {
        EXPECT_EQ(b3, b1);
      }
    }
}

TEST(GeeStdStart, EntryPointRefusesBadArguments) {
  fixture d = make(20, 3, 5);
  struct bad {
    int n, p, icpt, m, row, has_off, part_off, family;
    double tol;
    const char* words;
    int threads;
  };
  // Each case changes one value of an otherwise valid call, so the expected words can only come
  // from that argument's check. The intercept column counts from 1 here.
  const bad cases[] = {
      {0, 3, 1, 5, 1, 0, 0, 2, 0.1, "the number of rows is 0", 1},
      {20, 65, 1, 5, 1, 0, 0, 2, 0.1, "the number of columns is 65, more than 64", 1},
      {20, 3, 4, 5, 1, 0, 0, 2, 0.1, "the intercept column is 4, not in 0 to 3", 1},
      {20, 3, 1, 21, 1, 0, 0, 2, 0.1, "the part has 21 rows, not 1 to 20", 1},
      {20, 3, 1, 5, 21, 0, 0, 2, 0.1, "row 1 of the part is 21, not in 1 to 20", 1},
      {20, 3, 1, 5, 0, 0, 0, 2, 0.1, "row 1 of the part is 0", 1},
      {20, 3, 1, 5, 1, 2, 0, 2, 0.1, "an offset flag is 2", 1},
      {20, 3, 1, 5, 1, 0, 1, 2, 0.1, "the part has an offset and the rows have none", 1},
      {20, 3, 1, 5, 1, 0, 0, 4, 0.1, "the family code is 4", 1},
      {20, 3, 1, 5, 1, 0, 0, 2, NAN, "the step tolerance is nan", 1},
      {20, 3, 1, 5, 1, 0, 0, 2, 0.1, "the number of threads is 0, not at least 1", 0}};
  for (const bad& c : cases) {
    SCOPED_TRACE(c.words);
    std::vector<int> rows = {c.row, 5, 10, 15, 20};
    // The list is made as long as the count claimed, so the case of 21 rows is refused for its
    // count; the added entries are the valid row 1.
    rows.resize(c.m > 5 ? c.m : 5, 1);
    int n = c.n, p = c.p, icpt = c.icpt, m = c.m, has_off = c.has_off, part_off = c.part_off;
    int family = c.family, status = -1, threads = c.threads;
    double tol = c.tol, scale = 1.0;
    // The buffers fit 20 rows and 3 columns even when a case claims 65 columns, so the refusal
    // must come before any of them is used. The -1 fill shows up any write.
    std::vector<double> z = d.x, ctr(3, -1), scl(3, -1), ss(3, -1), cs(9, -1), coef(3, -1);
    host_clear_error();
    vemo_front_std_start(&n, &p, z.data(), &icpt, ctr.data(), scl.data(), ss.data(), &m,
                         rows.data(), cs.data(), d.y.data(), d.w.data(), d.off.data(), &has_off,
                         &part_off, &family, &scale, &tol, coef.data(), &status, &threads);
    EXPECT_NE(std::string(host_last_error()).find(std::string("vemo_front_std_start: ") + c.words),
              std::string::npos)
        << host_last_error();
    EXPECT_EQ(status, -1);
    // The design is standardized in place, so an unchanged z shows that the refusal came before
    // that work began.
    EXPECT_EQ(z, d.x);
    EXPECT_EQ(ctr[0], -1);
    EXPECT_EQ(coef[0], -1);
  }
}

}  // namespace
