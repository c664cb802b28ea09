// Independence, exchangeable and unstructured working correlations and the
// scale.  Expected values are worked by hand from the stated formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "build.h"
#include "gee/basic_corr.h"
#include "tolerances.h"

namespace {

TEST(GeeBasicCorr, ExchangeableInverse) {
  // n = 3, a = 0.5: q = 2(0.25) - 0.5 - 1 = -1, diagonal 1.5, off-diagonal -0.5
  expect_matrix_near(exinv(mat11(0.5), 3, matrix()),
                     rows_of(3, 3, {1.5, -0.5, -0.5, -0.5, 1.5, -0.5, -0.5, -0.5, 1.5}),
                     gee_tol::exact, "n=3 a=0.5");
  // it inverts (1 - a) I + a J
  const int n = 4;
  const double a = 0.3;
  matrix r = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r(i, j) = i == j ? 1 : a;
  expect_matrix_near(exinv(mat11(a), n, matrix()) * r, ident(n), gee_tol::algebra, "S R = I");
  expect_matrix_near(exinv(mat11(0.0), 3, matrix()), ident(3), gee_tol::exact, "a = 0");
  expect_matrix_near(exinv(mat11(0.7), 1, matrix()), mat11(1.0), gee_tol::exact, "n = 1");
  EXPECT_TRUE(std::isnan(exinv(mat11(1.0), 1, matrix())(0, 0)));
  // a = -1/(n - 1) makes the exchangeable matrix singular: q = 0
  EXPECT_FALSE(all_finite(exinv(mat11(-0.5), 3, matrix())));
  EXPECT_EQ(exinv(mat11(0.5), 0, matrix()).rows, 0);
}

TEST(GeeBasicCorr, IndependenceAndScale) {
  expect_matrix_near(zeralp(col({1, 2}), col({1, 1}), col({0, 1}), 2.0, 1, mat11(0.4), 0, 0),
                     mat11(0.0), 0, "zeralp");
  expect_matrix_near(mident(mat11(0.9), 3, col({0, 1, 2})), ident(3), 0, "mident");
  // (1 + 4 + 9) / (3 - 1)
  EXPECT_DOUBLE_EQ(LZ_scalefun(col({1, 2, 3}), col({1, 1, 2}), col({0, 1, 0}), 1), 7.0);
}

TEST(GeeBasicCorr, ExchangeableEstimate) {
  // clusters (1, 2) and (1, -1, 3): cross sum 2 + (-1 + 3 - 3) = 1, K = 1 + 3,
  // alpha = 1 / (phi (K - p)) with phi = 2, p = 1
  const matrix r = col({1, 2, 1, -1, 3});
  const matrix id = col({4, 4, 9, 9, 9});
  expect_matrix_near(LZ_exchalp(r, id, col({0, 1, 0, 1, 2}), 2.0, 1, mat11(0.0), 0, 0),
                     mat11(1.0 / 6.0), gee_tol::exact, "sizes 2 and 3");
  // a single-observation cluster is skipped
  expect_matrix_near(
      LZ_exchalp(col({1, 2, 5}), col({4, 4, 7}), col({0, 1, 0}), 1.0, 0, mat11(0.0), 0, 0),
      mat11(2.0), gee_tol::exact, "with a singleton");
  // only singletons: 0 / (-phi p) is -0, and 0 / 0 for p = 0
  const double z =
      LZ_exchalp(col({1, 2}), col({1, 2}), col({0, 0}), 1.5, 2, mat11(0.0), 0, 0)(0, 0);
  EXPECT_EQ(z, 0.0);
  EXPECT_TRUE(std::signbit(z));
  EXPECT_TRUE(std::isnan(
      LZ_exchalp(col({1, 2}), col({1, 2}), col({0, 0}), 1.5, 0, mat11(0.0), 0, 0)(0, 0)));
}

// Clusters with positions (0, 1, 2), (0, 2) and (1), residuals (1, 2, 3),
// (4, 5) and (7); m = 3 clusters.  Sums over pairs j <= k:
// A(0,0) = 1 + 16, A(1,1) = 4, A(2,2) = 9 + 25, A(0,1) = 2, A(0,2) = 3 + 20,
// A(1,2) = 6; pair counts off the diagonal 1, 2, 1.
const matrix unstr_r = col({1, 2, 3, 4, 5, 7});
const matrix unstr_id = col({1, 1, 1, 2, 2, 3});
const matrix unstr_t = col({0, 1, 2, 0, 2, 1});

TEST(GeeBasicCorr, UnstructuredEstimate) {
  const matrix a0 = Pomrel_unstr(unstr_r, unstr_id, unstr_t, 9.0, 0, mat11(0.0), 0, 0);
  expect_matrix_near(a0,
                     rows_of(3, 3, {17.0 / 3, 2, 23.0 / 2, 2, 4.0 / 3, 6, 23.0 / 2, 6, 34.0 / 3}),
                     gee_tol::exact, "p = 0");
  // with p = 1 every diagonal divisor is m - p = 2, and a pair count of 1 gives 1/0
  const matrix a1 = Pomrel_unstr(unstr_r, unstr_id, unstr_t, 9.0, 1, mat11(0.0), 0, 0);
  EXPECT_DOUBLE_EQ(a1(0, 0), 17.0 / 2);
  EXPECT_DOUBLE_EQ(a1(1, 1), 4.0 / 2);
  EXPECT_DOUBLE_EQ(a1(0, 2), 23.0);
  EXPECT_TRUE(std::isinf(a1(0, 1)));
  // the dimension comes from the largest last position, singletons included
  const matrix a2 =
      Pomrel_unstr(col({1, 2, 3}), col({1, 1, 2}), col({0, 1, 3}), 1.0, 0, mat11(0.0), 0, 0);
  EXPECT_EQ(a2.rows, 4);
  EXPECT_EQ(a2.cols, 4);
}

TEST(GeeBasicCorr, UnstructuredInverse) {
  const matrix a = Pomrel_unstr(unstr_r, unstr_id, unstr_t, 1.0, 0, mat11(0.0), 0, 0);
  // a cluster at positions 0 and 2 inverts [[A00, A02], [A20, A22]]
  const matrix s = rows_of(2, 2, {a(0, 0), a(0, 2), a(2, 0), a(2, 2)});
  expect_matrix_near(unstrinv(a, 2, col({0, 2})) * s, ident(2), gee_tol::algebra, "positions 0, 2");
  expect_matrix_near(unstrinv(a, 1, col({1})), mat11(1 / a(1, 1)), gee_tol::exact, "position 1");
}

TEST(GeeBasicCorr, UnstructuredPositionsOutsideTheEstimateRaise) {
  // a cluster whose middle position exceeds every last position
  try {
    Pomrel_unstr(col({1, 2, 3}), col({1, 1, 1}), col({0, 5, 1}), 1.0, 0, mat11(0.0), 0, 0);
    FAIL() << "no error";
  } catch (const kelm_error& e) {
    EXPECT_TRUE(e.code == 43 || e.code == 44);
  }
  const matrix a = ident(2);
  EXPECT_THROW(unstrinv(a, 2, col({0, 2})), kelm_error);
  EXPECT_THROW(unstrinv(a, 1, col({-1})), kelm_error);
  EXPECT_THROW(unstrinv(a, 3, col({0, 1})), kelm_error);
}

TEST(GeeBasicCorr, IdentifiersThatAreNotWholeNumbersStayInsideTheirPieces) {
  // counting truncates (1.5 then 1 look alike), cutting does not: two pieces
  // for a count of one must not be written past the pieces' storage
  const matrix r = col({1, 2, 3, 4});
  const matrix id = col({1.5, 1, 1, 1});
  EXPECT_EQ(cluscount(id), 1);
  EXPECT_NO_THROW(LZ_exchalp(r, id, col({0, 1, 0, 1}), 1.0, 0, mat11(0.0), 0, 0));
}
}  // namespace
