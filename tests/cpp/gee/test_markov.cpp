// Markov inverse and estimating functions.  Expected values are worked by
// hand from the pair formulas (P1 = a^d, w = 1 - a^(2d)).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "build.h"
#include "gee/markov.h"
#include "tolerances.h"

namespace {

TEST(GeeMarkov, InverseCorrelation) {
  const matrix r = rows_of(3, 3, {1, 0.5, 0.125, 0.5, 1, 0.25, 0.125, 0.25, 1});
  expect_matrix_near(fominv(mat11(0.5), 3, col({0, 1, 3})) * r, ident(3), gee_tol::algebra,
                     "times 0, 1, 3");
  expect_matrix_near(fominv(mat11(0.0), 3, col({0, 1, 3})), ident(3), gee_tol::exact, "a = 0");
  // two equal times make R singular
  EXPECT_FALSE(all_finite(fominv(mat11(0.5), 3, col({0, 1, 1}))));
  expect_matrix_near(fominv(mat11(0.5), 1, col({4})), mat11(1.0), 0, "one observation");
}

struct pair_case {
  const char* name;
  double a, d, h, g, phi;
};

// Hand forms for one pair at gap d, residuals h (earlier) and g (later).
double cross(const pair_case& c) {
  const double p1 = std::pow(c.a, c.d);
  return (p1 * c.h - c.g) * c.h + (p1 * c.g - c.h) * c.g;
}
double sq(const pair_case& c) {
  const double p1 = std::pow(c.a, c.d);
  return (c.g - p1 * c.h) * (c.g - p1 * c.h) + (c.h - p1 * c.g) * (c.h - p1 * c.g);
}

TEST(GeeMarkov, EstimatingFunctionsOnOnePair) {
  const pair_case cases[] = {
      // d = 1: UJ adds C / (1 - a^2) to U and 1 / (1 - a^2) to I
      {"d=1", 0.3, 1, 0.5, -1, 1.5},
      {"d=2", 0.6, 2, 1.2, 0.7, 0.8},
      {"d=0.5", 0.4, 0.5, -0.3, 0.9, 2.0},
  };
  for (const pair_case& c : cases) {
    const matrix r = col({c.h, c.g}), id = col({1, 1}), t = col({3, 3 + c.d});
    const double w = 1 - std::pow(c.a, 2 * c.d);
    const double uj = c.d * std::pow(c.a, c.d - 1) * cross(c) / w;
    const double ij = c.d * c.d * std::pow(c.a, 2 * c.d - 2) / w;
    const double rest = c.d * std::pow(c.a, 2 * c.d - 1) / (w * w);

    const matrix j = UJ_fom_eval(r, id, t, c.phi, 2, mat11(c.a));
    expect_matrix_near(j, col({uj, 2 * c.phi * ij, uj * uj}), gee_tol::exact, c.name);
    const matrix q = UQ_fom_eval(r, id, t, c.phi, 2, mat11(c.a));
    expect_matrix_near(q, col({uj + rest * sq(c), 0, 0}), gee_tol::exact, c.name);
    const matrix g = UG_fom_eval(r, id, t, c.phi, 2, mat11(c.a));
    expect_matrix_near(g, col({uj + rest * (sq(c) - 2 * c.phi * w), 0, 0}), gee_tol::exact, c.name);
  }
  // the worked d = 1 case in numbers: C = 1.15 * 0.5 + 0.8 = 1.375
  const matrix j = UJ_fom_eval(col({0.5, -1}), col({1, 1}), col({0, 1}), 1.5, 0, mat11(0.3));
  EXPECT_NEAR(j(0, 0), 1.375 / 0.91, gee_tol::exact);
  EXPECT_NEAR(j(1, 0), 3.0 / 0.91, gee_tol::exact);
  // S = (-1 - 0.15)^2 + (0.5 + 0.3)^2 = 1.9625, w^2 = 0.8281, 2 phi w = 2.73
  const matrix q = UQ_fom_eval(col({0.5, -1}), col({1, 1}), col({0, 1}), 1.5, 0, mat11(0.3));
  EXPECT_NEAR(q(0, 0), 1.375 / 0.91 + 0.3 * 1.9625 / 0.8281, gee_tol::exact);
  const matrix g = UG_fom_eval(col({0.5, -1}), col({1, 1}), col({0, 1}), 1.5, 0, mat11(0.3));
  EXPECT_NEAR(g(0, 0), 1.375 / 0.91 + 0.3 * (1.9625 - 2.73) / 0.8281, gee_tol::exact);
}

TEST(GeeMarkov, ClustersSumAndSingletonsAddNothing) {
  const double a = 0.3, phi = 1.0;
  // cluster A: times 0, 1, 2 with residuals 1, -0.5, 0.25; B: a singleton;
  // C: times 0, 1 with residuals 0.4, 0.8
  const matrix r = col({1, -0.5, 0.25, 9, 0.4, 0.8});
  const matrix id = col({1, 1, 1, 2, 3, 3});
  const matrix t = col({0, 1, 2, 5, 0, 1});
  auto one = [&](double h, double g) {
    return UJ_fom_eval(col({h, g}), col({1, 1}), col({0, 1}), phi, 0, mat11(a))(0, 0);
  };
  const double ua = one(1, -0.5) + one(-0.5, 0.25), uc = one(0.4, 0.8);
  const matrix j = UJ_fom_eval(r, id, t, phi, 0, mat11(a));
  EXPECT_NEAR(j(0, 0), ua + uc, gee_tol::exact);
  EXPECT_NEAR(j(1, 0), 2 * phi * 3 / (1 - a * a), gee_tol::exact);
  EXPECT_NEAR(j(2, 0), ua * ua + uc * uc, gee_tol::exact);
  const matrix single = UQ_fom_eval(col({3}), col({1}), col({0}), phi, 0, mat11(a));
  expect_matrix_near(single, col({0, 0, 0}), 0, "singleton");
}

// The grid search's four points at a time give each point's U bit for bit,
// over clusters of one to five rows with irregular gaps, for all three
// functions and any range of clusters.
TEST(GeeMarkov, FourPointsAtOnceGiveEachPointsU) {
  std::vector<double> rv, iv, tv;
  for (int k = 0, row = 0; k < 40; ++k) {
    double t = 0;
    for (int j = 0; j < 1 + k % 5; ++j, ++row) {
      rv.push_back(std::sin(1.7 * row) * (1 + row % 3));
      iv.push_back(k);
      tv.push_back(t);
      t += 1 + (row * 7) % 3;
    }
  }
  auto column = [](const std::vector<double>& v) {
    matrix m = newmat(static_cast<int>(v.size()), 1);
    for (size_t i = 0; i < v.size(); ++i) m(static_cast<int>(i), 0) = v[i];
    return m;
  };
  const matrix r = column(rv), id = column(iv), t = column(tv);
  const markov_pairs q = markov_prepare(r, id, t);
  const double xs[4] = {0.01, 0.37, 0.9, 0.9};
  for (markov_kind kind : {markov_uj, markov_ug, markov_uq})
    for (int k0 : {0, 7})
      for (int k1 : {q.runs.count, 23}) {
        std::vector<gap_powers> pw[4];
        for (int i = 0; i < 4; ++i) pw[i] = markov_powers(kind, q, xs[i]);
        const std::vector<gap_powers>* const pp[4] = {&pw[0], &pw[1], &pw[2], &pw[3]};
        double u[4];
        markov_range_u4(kind, q, pp, 1.3, k0, k1, u);
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(u[i], markov_range(kind, q, pw[i], kind == markov_uq ? 0.0 : 1.3, k0, k1).u)
              << kind << " " << k0 << " " << k1 << " " << i;
      }
  // the root search's U from sums by gap and its cheaper powers: the same
  // function to rounding (the grid's U reads no term of I)
  std::vector<double> n(q.gaps.size()), s(q.gaps.size()), c(q.gaps.size());
  markov_gap_sums(q, 0, q.runs.count, n.data(), s.data(), c.data());
  for (markov_kind kind : {markov_uj, markov_ug, markov_uq})
    for (double a : {0.01, 0.37, 0.9, 0.999}) {
      const double phi = kind == markov_uq ? 0.0 : 1.3;
      const double u = markov_range(kind, q, markov_powers(kind, q, a), phi, 0, q.runs.count).u;
      EXPECT_NEAR(markov_u_from_sums(kind, q, n.data(), s.data(), c.data(), phi, a), u,
                  1e-12 * (1 + std::fabs(u)))
          << kind << " " << a;
      EXPECT_NEAR(markov_range(kind, q, markov_powers_scan(kind, q, a), phi, 0, q.runs.count).u, u,
                  1e-12 * (1 + std::fabs(u)));
      EXPECT_EQ(markov_range(kind, q, markov_powers(kind, q, a, true), phi, 0, q.runs.count).u, u);
    }
}
}  // namespace
