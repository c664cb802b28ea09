// Element-wise maps and reductions.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "helpers.h"

namespace {

const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

double square(double x) { return x * x; }
double add(double x, double y) { return x + y; }
// For single digits the result shows which two elements met and in which order: 3 with 4 gives 34,
// while the swapped pair gives 43.
double pair_code(double x, double y) { return 10 * x + y; }

// Outlives a single test, so a test that reads it has to clear it first.
std::vector<double> seen;
// Returns the negated value, so results that were stored can be told from elements left as they
// were.
double record(double x) {
  seen.push_back(x);
  return -x;
}

TEST(MatrixMaps, ApplyElwise) {
  const matrix a = col({1, 2, 3});
  EXPECT_TRUE(same(apply_elwise(a, square), col({1, 4, 9})));
  EXPECT_TRUE(same(a, col({1, 2, 3})));
  EXPECT_TRUE(shape(apply_elwise(newmat(0, 3), square), 0, 3));
}

// One call per element, in storage order.
TEST(MatrixMaps, ApplyElwiseVisitsStorageOrder) {
  seen.clear();
  EXPECT_TRUE(
      same(apply_elwise(M({{1, 2, 3}, {4, 5, 6}}), record), M({{-1, -2, -3}, {-4, -5, -6}})));
  EXPECT_EQ(seen, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(MatrixMaps, DapplyElwise) {
  EXPECT_TRUE(same(dapply_elwise(col({1, 2}), col({3, 4}), add), col({4, 6})));
  // a larger second matrix contributes its leading block of the first's shape
  const matrix b = M({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  // Only the block (1, 2; 4, 5) of b takes part. Element (1, 0) pairs 3 with 4 and gives 34;
  // walking b's storage without skipping its third column would pair 3 with 3 and give 33.
  EXPECT_TRUE(same(dapply_elwise(M({{1, 2}, {3, 4}}), b, pair_code), M({{11, 22}, {34, 45}})));
  EXPECT_TRUE(shape(dapply_elwise(newmat(0, 2), newmat(0, 2), add), 0, 2));
}

TEST(MatrixMaps, ElementFunctions) {
  // std::exp(1.0) is already rounded, so its logarithm may miss 1 slightly; hence the tolerance.
  EXPECT_TRUE(same(matlog(col({1, std::exp(1.0)})), col({0, 1}), tol::rounding));
  EXPECT_TRUE(same(matexp(col({0, 1})), col({1, std::exp(1.0)})));
  // a negative element gives NaN, not an error
  EXPECT_TRUE(same(matsqrt(col({4, -1})), col({2, nan_v})));
  EXPECT_TRUE(same(matabs(M({{-1.5, 2}, {-0.0, -inf_v}})), M({{1.5, 2}, {0, inf_v}})));
  EXPECT_TRUE(shape(matlog(newmat(2, 0)), 2, 0));
}

// trace adds the elements (i, i) up to the shorter side, so the tall 3x2 gives 1 + 4 = 5. maxabs
// is the largest magnitude: 7 for the column (-7, 3), whose max is 3.
struct reduction_case {
  const char* what;
  matrix a;
  double max, min, sum, trace, maxabs;
};

TEST(MatrixMaps, Reductions) {
  // In "NaN later" the sum is NaN because addition carries it on, while trace reads only the first
  // element of the row and stays 1.
  const reduction_case cases[] = {
      {"rows (1, 5), (3, -2)", M({{1, 5}, {3, -2}}), 5, -2, 7, -1, 5},
      {"column (-7, 3)", col({-7, 3}), 3, -7, -4, -7, 7},
      {"wide 2x3", M({{1, 2, 3}, {4, 5, 6}}), 6, 1, 21, 6, 6},
      // more rows than columns: the diagonal ends with the columns
      {"tall 3x2", M({{1, 2}, {3, 4}, {5, 6}}), 6, 1, 21, 5, 6},
      {"tall 3x1", col({-4, 2, 9}), 9, -4, 7, -4, 9},
      // a NaN first element stays; later NaNs never replace the current value
      {"NaN first", make_row(nan_v, 1, -3), nan_v, nan_v, nan_v, nan_v, nan_v},
      {"NaN later", make_row(1, nan_v, -3), 1, -3, nan_v, 1, 3},
      // nothing to compare: no largest or smallest element
      {"0x0", matrix(), nan_v, nan_v, 0, 0, nan_v},
      {"0x3", newmat(0, 3), nan_v, nan_v, 0, 0, nan_v},
      {"3x0", newmat(3, 0), nan_v, nan_v, 0, 0, nan_v},
  };
  // NaN is not equal to itself, so plain equality would fail the rows that expect it.
  auto eq = [](double got, double want) {
    return (std::isnan(got) && std::isnan(want)) || got == want;
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_PRED2(eq, max(k.a), k.max);
    EXPECT_PRED2(eq, min(k.a), k.min);
    EXPECT_PRED2(eq, elsum(k.a), k.sum);
    EXPECT_PRED2(eq, trace(k.a), k.trace);
    EXPECT_PRED2(eq, matmaxabs(k.a), k.maxabs);
  }
}

TEST(MatrixMaps, MisuseRaisesItsCode) {
  struct ecase {
    const char* what;
    std::function<void()> run;
    int code;
  };
  const matrix a22 = M({{1, 2}, {3, 4}});
  // A negative element makes matlog raise 24, where matsqrt returns NaN for it.
  const ecase cases[] = {
      {"matlog of (1, 0, -1)",
       [] {
         matlog(col({1, 0, -1}));
       },
       24},
      {"matlog of a negative",
       [] {
         matlog(col({2, -1}));
       },
       24},
      {"matlog of NaN", [] { matlog(col({nan_v})); }, 24},
      {"dapply_elwise: second has fewer rows",
       [&] {
         dapply_elwise(a22, M({{1, 2}}), add);
       },
       46},
      {"dapply_elwise: second has fewer columns",
       [&] {
         dapply_elwise(a22, col({1, 2}), add);
       },
       46},
      {"dapply_elwise: second is empty", [&] { dapply_elwise(a22, matrix(), add); }, 46},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // raised gives 0 when nothing fails, so a call that wrongly succeeds shows up as 0 against the
    // expected code.
    EXPECT_EQ(raised(k.run), k.code);
  }
}

}  // namespace
