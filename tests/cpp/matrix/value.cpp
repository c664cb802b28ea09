// The value type: construction, queries, ownership and host conversions.
#include <cmath>
#include <cstring>
#include <utility>

#include "helpers.h"

namespace {

// Expected results for one rows-by-columns shape: length is r * c, and square is 1 when r equals
// c, which makes 0x0 square as well.
struct shape_case {
  int r, c, length, square;
};

TEST(MatrixValue, NewmatShapesAreZeroFilled) {
  const shape_case cases[] = {
      {0, 0, 0, 1}, {3, 0, 0, 0}, {0, 3, 0, 0}, {2, 3, 6, 0}, {4, 4, 16, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.r << "x" << k.c);
    const matrix m = newmat(k.r, k.c);
    EXPECT_TRUE(shape(m, k.r, k.c));
    EXPECT_EQ(length(m), k.length);
    EXPECT_EQ(is_square(m), k.square);
    // For the shapes with a zero dimension k.length is 0, so the loop never reads data.
    for (int i = 0; i < k.length; ++i) EXPECT_EQ(m.data[i], 0.0);
  }
}

TEST(MatrixValue, SmallConstructors) {
  EXPECT_TRUE(same(mat11(2.5), M({{2.5}})));
  EXPECT_TRUE(same(mat11(3), M({{3.0}})));
  EXPECT_TRUE(same(make_row(-1.25), mat11(-1.25)));
  EXPECT_TRUE(shape(ident(0), 0, 0));
  EXPECT_TRUE(same(ident(1), M({{1}})));
  EXPECT_TRUE(same(ident(3), M({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})));
  // The expected values are reciprocals of the square: 1 / (2 * 2) = 0.25 and 1 / (-0.5 * -0.5) =
  // 4, so the sign of the argument drops out.
  EXPECT_DOUBLE_EQ(qrecip(2.0), 0.25);
  EXPECT_DOUBLE_EQ(qrecip(-0.5), 4.0);
}

// Every overload: 1 to 7 arguments fill directly, 8 to 16 go through
// concatenation of shorter rows; all must hold 1, 2, ..., k in order.
TEST(MatrixValue, MakeRowHoldsArgumentsInOrder) {
  const matrix rows[] = {
      make_row(1),
      make_row(1, 2),
      make_row(1, 2, 3),
      make_row(1, 2, 3, 4),
      make_row(1, 2, 3, 4, 5),
      make_row(1, 2, 3, 4, 5, 6),
      make_row(1, 2, 3, 4, 5, 6, 7),
      make_row(1, 2, 3, 4, 5, 6, 7, 8),
      make_row(1, 2, 3, 4, 5, 6, 7, 8, 9),
      make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
      make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11),
      make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
      make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13),
      make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14),
      make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
      make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
  };
  for (int k = 1; k <= 16; ++k) {
    SCOPED_TRACE(testing::Message() << k << " arguments");
    const matrix& r = rows[k - 1];
    // A wrong shape ends the test here, before r(0, j) could index past the row.
    ASSERT_TRUE(shape(r, 1, k));
    for (int j = 0; j < k; ++j) EXPECT_EQ(r(0, j), j + 1.0);
  }
}

TEST(MatrixValue, KillEmptiesAndReleasesOnce) {
  matrix m = M({{1, 2}, {3, 4}});
  kill(m);
  EXPECT_TRUE(shape(m, 0, 0));
  EXPECT_EQ(length(m), 0);
  kill(m);  // a second kill and the destructor must not release again
  matrix e;
  kill(e);
  EXPECT_TRUE(shape(e, 0, 0));
  m = M({{5}});  // a killed matrix is usable again
  EXPECT_TRUE(same(m, M({{5}})));
}

TEST(MatrixValue, CopiesAreDeepAndMovesSteal) {
  const matrix a = M({{1, 2, 3}, {4, 5, 6}});

  matrix copy(a);
  // Writing through the copy shows whether the two share a block: if they did, a(0, 0) would read
  // 99.
  copy(0, 0) = 99;
  EXPECT_EQ(a(0, 0), 1.0);

  matrix assigned;
  assigned = a;
  assigned(1, 2) = -1;
  EXPECT_EQ(a(1, 2), 6.0);

  matrix source = a;
  // The address has to be saved before the move, since source is empty afterwards. Finding the
  // same address in moved proves the block was handed over, not duplicated.
  const double* block = source.data;
  matrix moved(std::move(source));
  EXPECT_EQ(moved.data, block);
  EXPECT_TRUE(same(moved, a));
  EXPECT_TRUE(shape(source, 0, 0));

  matrix target = M({{7}});
  // Here the destination already holds a 1x1 matrix, so the move must replace both old content and
  // old shape.
  target = std::move(moved);
  EXPECT_TRUE(same(target, a));

  // assignment over a matrix with rows but no columns, and over one without rows
  matrix thin = newmat(3, 0), flat = newmat(0, 3);
  thin = a;
  flat = a;
  EXPECT_TRUE(same(thin, a));
  EXPECT_TRUE(same(flat, a));
}

TEST(MatrixValue, SelfAssignmentKeepsContent) {
  matrix a = M({{1, 2}, {3, 4}});
  matrix& alias = a;
  // Source and destination are one object, so an assignment that released or overwrote its block
  // before reading the source would lose the four values.
  a = alias;
  EXPECT_TRUE(same(a, M({{1, 2}, {3, 4}})));
  matrix e;
  matrix& ealias = e;
  e = ealias;
  EXPECT_TRUE(shape(e, 0, 0));
}

TEST(MatrixValue, FromSReadsColumnMajor) {
  const double x[] = {1, 2, 3, 4, 5, 6};
  const matrix m = from_S(x, 2, 3);
  // With 2 rows, element (i, j) comes from x[i + 2 * j], so (0, 1) is x[2] = 3.
  EXPECT_TRUE(same(m, M({{1, 3, 5}, {2, 4, 6}})));
  EXPECT_TRUE(same(from_S(x, 6, 1), col({1, 2, 3, 4, 5, 6})));
  EXPECT_TRUE(same(from_S(x, 1, 6), M({{1, 2, 3, 4, 5, 6}})));
  EXPECT_TRUE(shape(from_S(x, 0, 3), 0, 3));
  EXPECT_TRUE(shape(from_S(x, 3, 0), 3, 0));
}

TEST(MatrixValue, ToSWritesColumnMajorAndRoundTrips) {
  const double x[] = {1, 2, 3, 4, 5, 6};
  double out[8];
  // The marker -7 occurs nowhere in x, so a slot that still holds it was not written.
  for (double& v : out) v = -7;
  to_S(from_S(x, 2, 3), out);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], x[i]);
  EXPECT_EQ(out[6], -7);  // nothing past rows*cols

  // The round trip above would also pass if both functions shared a wrong order. This checks to_S
  // alone: down the first column 1, 3, 5, then 2, 4, 6.
  to_S(M({{1, 2}, {3, 4}, {5, 6}}), out);
  const double want[] = {1, 3, 5, 2, 4, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]);
}

TEST(MatrixValue, ToSOfEmptyShapesWritesNothing) {
  const matrix empties[] = {newmat(0, 3), newmat(3, 0), matrix()};
  for (const matrix& e : empties) {
    double out[4] = {-7, -7, -7, -7};
    to_S(e, out);
    for (double v : out) EXPECT_EQ(v, -7);
  }
}

}  // namespace
