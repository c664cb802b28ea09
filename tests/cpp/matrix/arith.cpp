// Arithmetic operators: element-wise forms, products, concatenation,
// accumulation and host-style row scaling.
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "helpers.h"

namespace {

// Both operands are shared by several tests, so an operator that changed its operand would upset
// later checks. Their elements are whole numbers or halves, so the sums and products worked out
// below are exact in binary.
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
  // There are no elements to compare here. What counts is that the sum keeps its 3 columns and
  // does not collapse to 0 x 0.
  EXPECT_TRUE(shape(newmat(0, 3) + newmat(0, 3), 0, 3));
}

TEST(MatrixArith, TransposeAndIncrement) {
  const matrix a = M({{1, 2, 3}, {4, 5, 6}});
  const matrix t = M({{1, 4}, {2, 5}, {3, 6}});
  EXPECT_TRUE(same(transp(a), t));
  // The prefix operator gives the transpose as a new value and does not change its operand, unlike
  // an ordinary increment. The next line would fail if it worked in place.
  EXPECT_TRUE(same(++a, t));
  EXPECT_TRUE(same(a, M({{1, 2, 3}, {4, 5, 6}})));
  EXPECT_TRUE(shape(transp(newmat(0, 3)), 3, 0));
  EXPECT_TRUE(shape(transp(matrix()), 0, 0));
}

TEST(MatrixArith, Product) {
  // worked by hand
  const matrix a = M({{1, 2, 3}, {4, 5, 6}});
  const matrix b = M({{1, 0}, {-1, 2}, {0.5, 1}});
  // Element (0, 0) is 1*1 + 2*(-1) + 3*0.5 = 0.5, and element (1, 1) is 4*0 + 5*2 + 6*1 = 16.
  EXPECT_TRUE(same(a * b, M({{0.5, 7}, {2, 16}})));
  // With an inner dimension of 0 each element is an empty sum, so the outer dimensions alone set
  // the shape of the result.
  EXPECT_TRUE(same(newmat(2, 0) * newmat(0, 3), newmat(2, 3)));
  EXPECT_TRUE(shape(newmat(0, 2) * newmat(2, 3), 0, 3));
  EXPECT_TRUE(same(A * ident(2), A));
}

// Each element adds its terms in ascending k from 0.0.  With terms 1e16, 1
// and -1e16 the partial sum 1e16 + 1 rounds to 1e16 and the element is 0,
// where the exact sum is 1; summed in descending k the second row would
// give 1, so the pair pins the order down.
TEST(MatrixArith, ProductAddsTermsInAscendingOrder) {
  // The first row cannot tell the two orders apart: in descending order -1e16 + 1 also rounds back
  // to -1e16 and the sum is again 0.
  const matrix a = M({{1e16, 1, -1e16}, {1, 1e16, -1e16}});
  const matrix b = col({1, 1, 1});
  EXPECT_TRUE(same(a * b, col({0, 0})));
}

TEST(MatrixArith, HorizontalConcatenation) {
  const matrix x = M({{1, 2}, {3, 4}, {5, 6}});
  // A left operand without rows gives way to the right one. The 4 columns of the second case are
  // dropped, not added, and the row counts 0 and 3 are not held to be a mismatch.
  EXPECT_TRUE(same(matrix() || x, x));
  EXPECT_TRUE(same(newmat(0, 4) || x, x));
  EXPECT_TRUE(same(x || newmat(3, 0), x));
  EXPECT_TRUE(same(x || col({7, 8, 9}), M({{1, 2, 7}, {3, 4, 8}, {5, 6, 9}})));
}

TEST(MatrixArith, VerticalConcatenation) {
  const matrix x = M({{1, 2, 3}, {4, 5, 6}});
  // Here it is the left operand without columns that gives way, so 3 rows over a 2-row matrix is
  // accepted and the 3 rows vanish.
  EXPECT_TRUE(same(matrix() / x, x));
  EXPECT_TRUE(same(newmat(3, 0) / x, x));
  EXPECT_TRUE(same(x / M({{7, 8, 9}}), M({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})));
  EXPECT_TRUE(same(x / newmat(0, 3), x));
}

TEST(MatrixArith, AccumulationFromEmpty) {
  matrix acc;
  // The first addition takes over the operand, so a running sum can start from a default matrix
  // without knowing its shape. It must take a copy of the elements: if the storage were shared,
  // the second addition would double B as well, which the check on B below would show.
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
  // The copy must own its elements. If it shared them with A, the subtraction would change A too
  // and the A - B it is compared with would be a different matrix.
  matrix a = A;
  a -= B;
  EXPECT_TRUE(same(a, A - B));
}

TEST(MatrixArith, RowScalingLikeTheHost) {
  const matrix v = col({2, 3});
  const matrix ones = M({{1, 1}, {1, 1}});
  const matrix want = M({{2, 2}, {3, 3}});
  // Element i of the column multiplies row i of the other operand, whichever side the column
  // stands on. With two columns, as in the third check, the product is taken row by row: 2*4 = 8
  // and 3*5 = 15.
  EXPECT_TRUE(same(mult_like_S(v, ones), want));
  EXPECT_TRUE(same(mult_like_S(ones, v), want));
  EXPECT_TRUE(same(mult_like_S(v, col({4, 5})), col({8, 15})));
  EXPECT_TRUE(
      same(mult_like_S(col({2, -1}), M({{1, 2, 3}, {4, 5, 6}})), M({{2, 4, 6}, {-4, -5, -6}})));
}

// Bit for bit (signed zeros too); a NaN matches any NaN.
::testing::AssertionResult bitwise(const matrix& got, const matrix& want) {
  // The shapes are compared first because the loop takes its length from got alone and would read
  // past the end of a smaller want.
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "shape " << got.rows << "x" << got.cols;
  for (int i = 0; i < length(got); ++i) {
    const double g = got.data[i], w = want.data[i];
    // Two NaNs may differ in their bits, so they are matched before the byte comparison. The bytes
    // are compared, not the values, because 0.0 == -0.0 is true and would hide a lost sign.
    if (std::isnan(g) && std::isnan(w)) continue;
    if (std::isnan(g) || std::isnan(w) || std::memcmp(&g, &w, sizeof g) != 0)
      return ::testing::AssertionFailure() << "element " << i << " is " << g << ", expected " << w;
  }
  return ::testing::AssertionSuccess();
}

// The plain triple loop: each element's terms in ascending k from 0.0.
matrix naive_product(const matrix& a, const matrix& b) {
  matrix r = newmat(a.rows, b.cols);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < b.cols; ++j) {
      // Starting from +0.0 matters for the sign: terms that are all -0.0 add up to +0.0, whereas a
      // sum begun with its first term would stay -0.0 and fail the bitwise check.
      double s = 0.0;
      for (int k = 0; k < a.cols; ++k) s = s + a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

// Values that make the order of a sum visible (large terms that cancel),
// signed zeros and an infinity.
matrix awkward(int r, int c, int seed) {
  matrix m = newmat(r, c);
  const double pool[] = {1e16, -1e16, 1, 0.1, -0.0, 0.0, 3.5, -2.25, 1e-300, 7};
  // As 7 and 10 share no factor, any ten consecutive elements visit each pool value once. Seed 1
  // starts at index 3 (0.1) and then goes to index 0 (1e16); another seed shifts the start.
  for (int i = 0; i < r * c; ++i) m.data[i] = pool[(i * 7 + seed * 3) % 10];
  // Where the infinity meets a zero the product is NaN, which is why the bitwise comparison has to
  // accept NaN.
  if (r * c > 5) m.data[5] = std::numeric_limits<double>::infinity();
  return m;
}

TEST(MatrixArith, ProductsIntoKeptMatricesAddAsThePlainLoop) {
  const int shapes[][3] = {{1, 4, 4}, {3, 4, 1}, {3, 4, 3}, {4, 1, 4}, {5, 6, 7},
                           {2, 0, 3}, {0, 2, 3}, {3, 2, 0}, {8, 8, 8}, {16, 3, 16},
                           {4, 4, 5}, {3, 5, 2}, {2, 7, 6}, {3, 9, 2}, {2, 12, 6}};
  // One result matrix serves all the shapes, so each call must refit it and leave nothing of the
  // previous product behind, including when the inner dimension is 0.
  matrix kept;
  for (const auto& s : shapes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " * " + std::to_string(s[1]) +
                 "x" + std::to_string(s[2]));
    const matrix a = awkward(s[0], s[1], 1), b = awkward(s[1], s[2], 2);
    const matrix want = naive_product(a, b);
    EXPECT_TRUE(bitwise(a * b, want));
    mult_into(a, b, kept);
    EXPECT_TRUE(bitwise(kept, want));
    // tmult_into multiplies by the transpose of its first argument. Passing the transpose of a
    // therefore asks for the same product, with the same order of terms, and the same expected
    // matrix applies.
    const matrix at = transp(a);
    tmult_into(at, b, kept);
    EXPECT_TRUE(bitwise(kept, want));
  }
}

TEST(MatrixArith, KeptMatricesReuseTheirBlock) {
  const matrix a = M({{1, 2}, {3, 4}}), b = M({{0.5, -1}, {2, 0.25}});
  matrix out = newmat(1, 4);  // four elements: the block is kept, reshaped
  const double* block = out.data;
  mult_into(a, b, out);
  EXPECT_EQ(out.data, block);
  EXPECT_TRUE(same(out, a * b));
  mult_into(a, col({1, 1}), out);  // two elements: a new block
  EXPECT_TRUE(same(out, col({3, 7})));
  zeros_into(out, 2, 1);
  EXPECT_TRUE(same(out, newmat(2, 1)));
  // Writing straight into the operand would spoil it: element (0, 0) becomes 1*0.5 + 2*2 = 4.5,
  // but element (0, 1) still needs the old 1. The expected value is computed from a, which stays
  // intact.
  matrix self = a;  // the result may be an operand
  mult_into(self, b, self);
  EXPECT_TRUE(same(self, a * b));
  self = a;
  tmult_into(self, b, self);
  EXPECT_TRUE(same(self, transp(a) * b));
  matrix sink;
  // The plain product needs the columns of the first operand to match the rows of the second (3
  // against 2 here). The transposed one compares rows with rows (2 against 3).
  EXPECT_EQ(raised([&] { mult_into(newmat(2, 3), newmat(2, 3), sink); }), 30);
  EXPECT_EQ(raised([&] { tmult_into(newmat(2, 3), newmat(3, 3), sink); }), 30);
}

struct error_case {
  const char* what;
  std::function<void()> run;
  int code;
};

TEST(MatrixArith, ShapeMismatchesRaiseTheirCodes) {
  // Only the shapes matter, so the elements are left as newmat gives them. The sum and difference
  // cases break one dimension at a time, first the columns and then the rows.
  const matrix m22 = newmat(2, 2), m23 = newmat(2, 3), m32 = newmat(3, 2);
  const error_case cases[] = {
      {"2x2 + 2x3", [&] { m22 + m23; }, 32},
      {"2x2 + 3x2", [&] { m22 + m32; }, 32},
      {"2x2 - 2x3", [&] { m22 - m23; }, 28},
      {"2x2 - 3x2", [&] { m22 - m32; }, 28},
      {"2x3 * 2x3", [&] { m23* m23; }, 30},
      {"3x2 || 2x2", [&] { m32 || m22; }, 8},
      {"2x3 / 2x2", [&] { m23 / m22; }, 9},
      {"2x2 += 2x3",
       [&] {
         matrix a = m22;
         a += m23;
       },
       33},
      {"2x2 += 3x2",
       [&] {
         matrix a = m22;
         a += m32;
       },
       33},
      {"2x2 += empty",
       [&] {
         // Emptiness is accepted only on the left of +=, where it starts a sum; an empty right
         // operand is a mismatch.
         matrix a = m22;
         a += matrix();
       },
       33},
      {"mult_like_S rows differ",
       [&] {
         mult_like_S(col({1, 2}), col({1, 2, 3}));
       },
       30},
      {"mult_like_S 2x2 with 2x2", [&] { mult_like_S(m22, m22); }, 30},
      {"mult_like_S column with 2x0",
       [&] {
         // The row counts agree here, yet an operand without columns is still refused.
         mult_like_S(col({1, 2}), newmat(2, 0));
       },
       30},
      {"A^2", [&] { A ^ 2; }, 26},
      {"A^1", [&] { A ^ 1; }, 26},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(raised(k.run), k.code);
  }
}

}  // namespace
