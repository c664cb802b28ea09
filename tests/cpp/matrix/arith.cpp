// Arithmetic operators: element-wise forms, products, concatenation,
// accumulation and host-style row scaling.
#include <functional>

#include "helpers.h"

namespace {

const matrix A = M({{1, 2}, {3, 4}});
const matrix B = M({{5, -1}, {0.5, 2}});

TEST(MatrixArith, ElementWiseForms) {
  EXPECT_TRUE(same(A + B, M({{6, 1}, {3.5, 6}})));
  EXPECT_TRUE(same(A - B, M({{-4, 3}, {2.5, 2}})));
  EXPECT_TRUE(same(2.0 + A, M({{3, 4}, {5, 6}})));
  EXPECT_TRUE(same(2.0 - A, M({{1, 0}, {-1, -2}})));
  EXPECT_TRUE(same(2.0 * A, M({{2, 4}, {6, 8}})));
  EXPECT_TRUE(same(A * 2.0, 2.0 * A));
  EXPECT_TRUE(same(A, M({{1, 2}, {3, 4}})));  // operands untouched
  EXPECT_TRUE(shape(newmat(0, 3) + newmat(0, 3), 0, 3));
}

TEST(MatrixArith, TransposeAndIncrement) {
  const matrix a = M({{1, 2, 3}, {4, 5, 6}});
  const matrix t = M({{1, 4}, {2, 5}, {3, 6}});
  EXPECT_TRUE(same(transp(a), t));
  EXPECT_TRUE(same(++a, t));
  EXPECT_TRUE(same(a, M({{1, 2, 3}, {4, 5, 6}})));
  EXPECT_TRUE(shape(transp(newmat(0, 3)), 3, 0));
  EXPECT_TRUE(shape(transp(matrix()), 0, 0));
}

TEST(MatrixArith, Product) {
  // worked by hand
  const matrix a = M({{1, 2, 3}, {4, 5, 6}});
  const matrix b = M({{1, 0}, {-1, 2}, {0.5, 1}});
  EXPECT_TRUE(same(a * b, M({{0.5, 7}, {2, 16}})));
  EXPECT_TRUE(same(newmat(2, 0) * newmat(0, 3), newmat(2, 3)));
  EXPECT_TRUE(shape(newmat(0, 2) * newmat(2, 3), 0, 3));
  EXPECT_TRUE(same(A * ident(2), A));
}

// Each element adds its terms in ascending k from 0.0.  With terms 1e16, 1
// and -1e16 the partial sum 1e16 + 1 rounds to 1e16 and the element is 0,
// where the exact sum is 1; summed in descending k the second row would
// give 1, so the pair pins the order down.
TEST(MatrixArith, ProductAddsTermsInAscendingOrder) {
  const matrix a = M({{1e16, 1, -1e16}, {1, 1e16, -1e16}});
  const matrix b = col({1, 1, 1});
  EXPECT_TRUE(same(a * b, col({0, 0})));
}

TEST(MatrixArith, HorizontalConcatenation) {
  const matrix x = M({{1, 2}, {3, 4}, {5, 6}});
  EXPECT_TRUE(same(matrix() || x, x));
  EXPECT_TRUE(same(newmat(0, 4) || x, x));
  EXPECT_TRUE(same(x || newmat(3, 0), x));
  EXPECT_TRUE(same(x || col({7, 8, 9}), M({{1, 2, 7}, {3, 4, 8}, {5, 6, 9}})));
}

TEST(MatrixArith, VerticalConcatenation) {
  const matrix x = M({{1, 2, 3}, {4, 5, 6}});
  EXPECT_TRUE(same(matrix() / x, x));
  EXPECT_TRUE(same(newmat(3, 0) / x, x));
  EXPECT_TRUE(same(x / M({{7, 8, 9}}), M({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})));
  EXPECT_TRUE(same(x / newmat(0, 3), x));
}

TEST(MatrixArith, AccumulationFromEmpty) {
  matrix acc;
  acc += B;
  EXPECT_TRUE(same(acc, B));
  acc += B;
  EXPECT_TRUE(same(acc, 2.0 * B));
  EXPECT_TRUE(same(B, M({{5, -1}, {0.5, 2}})));

  matrix flat = newmat(0, 3);  // no rows: takes the right operand whatever its shape
  flat += A;
  EXPECT_TRUE(same(flat, A));
}

TEST(MatrixArith, InPlaceDifference) {
  matrix a = A;
  a -= B;
  EXPECT_TRUE(same(a, A - B));
}

TEST(MatrixArith, RowScalingLikeTheHost) {
  const matrix v = col({2, 3});
  const matrix ones = M({{1, 1}, {1, 1}});
  const matrix want = M({{2, 2}, {3, 3}});
  EXPECT_TRUE(same(mult_like_S(v, ones), want));
  EXPECT_TRUE(same(mult_like_S(ones, v), want));
  EXPECT_TRUE(same(mult_like_S(v, col({4, 5})), col({8, 15})));
  EXPECT_TRUE(same(mult_like_S(col({2, -1}), M({{1, 2, 3}, {4, 5, 6}})),
                   M({{2, 4, 6}, {-4, -5, -6}})));
}

struct error_case {
  const char* what;
  std::function<void()> run;
  int code;
};

TEST(MatrixArith, ShapeMismatchesRaiseTheirCodes) {
  const matrix m22 = newmat(2, 2), m23 = newmat(2, 3), m32 = newmat(3, 2);
  const error_case cases[] = {
      {"2x2 + 2x3", [&] { m22 + m23; }, 32},
      {"2x2 + 3x2", [&] { m22 + m32; }, 32},
      {"2x2 - 2x3", [&] { m22 - m23; }, 28},
      {"2x2 - 3x2", [&] { m22 - m32; }, 28},
      {"2x3 * 2x3", [&] { m23 * m23; }, 30},
      {"3x2 || 2x2", [&] { m32 || m22; }, 8},
      {"2x3 / 2x2", [&] { m23 / m22; }, 9},
      {"2x2 += 2x3", [&] { matrix a = m22; a += m23; }, 33},
      {"2x2 += 3x2", [&] { matrix a = m22; a += m32; }, 33},
      {"2x2 += empty", [&] { matrix a = m22; a += matrix(); }, 33},
      {"mult_like_S rows differ", [&] { mult_like_S(col({1, 2}), col({1, 2, 3})); }, 30},
      {"mult_like_S 2x2 with 2x2", [&] { mult_like_S(m22, m22); }, 30},
      {"mult_like_S column with 2x0", [&] { mult_like_S(col({1, 2}), newmat(2, 0)); }, 30},
      {"A^2", [&] { A ^ 2; }, 26},
      {"A^1", [&] { A ^ 1; }, 26},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(raised(k.run), k.code);
  }
}

}  // namespace
