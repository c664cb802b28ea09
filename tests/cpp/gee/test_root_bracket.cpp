// The bracketing root search on functions of known roots: every iterate
// inside its bracket, the criterion's lowest minimum taken, the secant's
// iterate kept where it lies in that bracket, and no root reported as such.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "build.h"
#include "gee/root_bracket.h"

namespace {

// A search on U = f over the default grid 0.01, ..., 0.99 (the grid's
// values given, as the grid-and-secant search leaves them), from the
// secant's iterate x_old and the previous root prev.
template <class F>
matrix search(const F& f, double x_old, double prev, root_report* rep,
              std::vector<double>* seen = nullptr) {
  std::vector<scan_point> pts;
  double x = 0.01;
  for (int i = 0; i < 99; ++i) {
    pts.push_back(scan_point{x, f(x)});
    x = x + 0.01;
  }
  auto u4 = [&](const double* xs, double* us, int m) {
    for (int t = 0; t < m; ++t) us[t] = f(xs[t]);
  };
  auto value = [&](double a) {
    if (seen) seen->push_back(a);
    return transp(make_row(f(a), 2 * a, 3 * a));
  };
  const matrix old = transp(make_row(x_old, f(x_old), 0.0, 0.0));
  return bracket_search(pts, u4, value, old, prev, 1e-12, 200, rep);
}

}  // namespace

TEST(root_bracket, brent_stays_inside_its_bracket_and_converges) {
  // a root steep on one side, where secant steps overshoot
  std::vector<double> at;
  auto f = [&](double a) {
    at.push_back(a);
    return std::exp(40 * (a - 0.935)) - 1;
  };
  const double r = brent_in(f, 0.93, 0.99, f(0.93), f(0.99), 1e-12, 200);
  EXPECT_NEAR(r, 0.935, 1e-10);
  for (double a : at) {
    EXPECT_GE(a, 0.93);
    EXPECT_LE(a, 0.99);
  }
  EXPECT_LT(at.size(), 60u);
}

TEST(root_bracket, takes_the_minimum_of_the_criterion_and_lists_every_root) {
  // + to - at 0.2 (a maximum of the criterion), - to + at 0.9
  auto f = [](double a) { return (0.2 - a) * (0.9 - a); };
  root_report rep;
  // the secant's iterate at the spurious root: not kept
  const matrix got = search(f, 0.2, std::nan(""), &rep);
  EXPECT_EQ(rep.status, root_solved);
  ASSERT_EQ(rep.count, 2);
  EXPECT_EQ(rep.chosen, 1);
  EXPECT_EQ(rep.up[0], 0);
  EXPECT_EQ(rep.up[1], 1);
  EXPECT_NEAR(rep.roots[1], 0.9, 1e-8);
  EXPECT_DOUBLE_EQ(rep.roots[0], 0.2);  // the iterate in its own bracket
  EXPECT_NEAR(got(0, 0), 0.9, 1e-8);
  EXPECT_DOUBLE_EQ(got(2, 0), 2 * got(0, 0));  // the column is the value at the root
}

TEST(root_bracket, of_two_minima_the_lower_criterion) {
  // roots 0.1 (- to +), 0.3 (+ to -), 0.95 (- to +); U = G'
  auto f = [](double a) { return 50 * (a - 0.1) * (a - 0.3) * (a - 0.95); };
  // G(0.95) - G(0.1) = integral of U over (0.1, 0.95) < 0: 0.95 is lower
  root_report rep;
  search(f, 0.5, std::nan(""), &rep);
  ASSERT_EQ(rep.count, 3);
  EXPECT_EQ(rep.chosen, 2);
  // mirrored, so that the lower minimum is the first
  auto g = [](double a) { return 50 * (a - 0.05) * (a - 0.7) * (a - 0.9); };
  search(g, 0.5, std::nan(""), &rep);
  ASSERT_EQ(rep.count, 3);
  EXPECT_EQ(rep.chosen, 0);
}

TEST(root_bracket, keeps_the_secant_iterate_in_the_bracket_and_finds_roots_near_one) {
  auto f = [](double a) { return a - 0.503; };
  root_report rep;
  const matrix got = search(f, 0.5030001, std::nan(""), &rep);
  EXPECT_EQ(rep.status, root_kept);
  EXPECT_EQ(got(0, 0), 0.5030001);
  EXPECT_EQ(got(2, 0), 0.0);  // the secant's own column
  // a root past the grid's last point, steep below it: the points near 1
  auto h = [](double a) { return -24 + 1e-3 / (1 - a); };
  const matrix near1 = search(h, -3.0, std::nan(""), &rep);
  EXPECT_EQ(rep.status, root_solved);
  EXPECT_NEAR(near1(0, 0), 1 - 1e-3 / 24, 1e-9);
}

TEST(root_bracket, no_root_keeps_the_previous_or_reports_missing) {
  auto f = [](double a) { return 1 + a; };
  root_report rep;
  std::vector<double> seen;
  const matrix got = search(f, 0.5, 0.7, &rep, &seen);
  EXPECT_EQ(rep.status, root_previous);
  EXPECT_EQ(rep.sign, 1);
  EXPECT_EQ(got(0, 0), 0.7);
  const matrix none = search(f, 0.5, std::nan(""), &rep);
  EXPECT_EQ(rep.status, root_missing);
  EXPECT_TRUE(std::isnan(none(0, 0)));
  auto g = [](double a) { return -1 - a; };
  search(g, 0.5, std::nan(""), &rep);
  EXPECT_EQ(rep.sign, -1);
}
