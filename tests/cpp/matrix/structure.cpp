// Structural operations: selection, segments, placement, deletion,
// diagonals, bands, sequences, constant and exchange matrices, and sorting.
#include <functional>
#include <vector>

#include "helpers.h"

namespace {

// A(i, j) = 10 i + j, so every element names its own position.
const matrix A3 = M({{0, 1, 2}, {10, 11, 12}, {20, 21, 22}});
// A32 and A23 hold the same six values in the same storage order, so only their shapes tell them
// apart and a mix-up of rows and columns changes the result.
const matrix A32 = M({{1, 2}, {3, 4}, {5, 6}});
const matrix A23 = M({{1, 2, 3}, {4, 5, 6}});

// The call is stored as a function and made only inside check_results, so a failure in it is
// reported under its label.
struct result_case {
  const char* what;
  std::function<matrix()> run;
  matrix want;
};

// Compares with the default tolerance of same, which is exact; expected values therefore have to
// be representable without rounding.
void check_results(const std::vector<result_case>& cases) {
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_TRUE(same(k.run(), k.want));
  }
}

// Whatever run computes is dropped; only the code that raised brings back is compared.
struct error_case {
  const char* what;
  std::function<void()> run;
  int code;
};

// Indices are doubles cut towards zero: column 1.9 reads column 1, so rows 2 and 0 give 21 and 1,
// and (2.99, 0.5) reads element (2, 0), which is 20. Rows come back in the order asked for,
// repeats included. A plain 0 in place of an index matrix selects that whole side.
TEST(MatrixStructure, SubmatSelectsByTruncatedIndices) {
  check_results({
      {"rows (2, 0) as a column, column 1.9",
       [] {
         return A3.submat(col({2, 0}), mat11(1.9));
       },
       col({21, 1})},
      {"rows as a row vector, columns as a column",
       [] {
         return A3.submat(make_row(2, 0), col({0, 2}));
       },
       M({{20, 22}, {0, 2}})},
      {"repeated row indices", [] { return A3.submat(make_row(1, 1), mat11(2)); }, col({12, 12})},
      {"indices just below the bound", [] { return A3.submat(mat11(2.99), mat11(0.5)); },
       M({{20}})},
      {"all rows", [] { return A3.submat(0, make_row(2, 0)); }, M({{2, 0}, {12, 10}, {22, 20}})},
      {"all columns", [] { return A3.submat(mat11(1), 0); }, M({{10, 11, 12}})},
  });
}

// An index matrix without elements selects nothing, unlike a plain 0, which selects everything.
// The other side keeps its count, so no rows with two columns gives 0x2 rather than 0x0.
TEST(MatrixStructure, SubmatWithNoIndicesIsEmptyAlongThatSide) {
  EXPECT_TRUE(shape(A3.submat(newmat(1, 0), mat11(0)), 0, 1));
  EXPECT_TRUE(shape(A3.submat(newmat(0, 1), make_row(0, 1)), 0, 2));
  EXPECT_TRUE(shape(A3.submat(0, newmat(1, 0)), 3, 0));
  EXPECT_TRUE(shape(A3.submat(newmat(1, 0), newmat(0, 1)), 0, 0));
}

// rowseg takes a first row and a count, and the first row may equal the number of rows when the
// count is 0; the result then still has the argument's columns. corner keeps the leading rows and
// columns. plug takes the block, the target, and the row and column where the block's first
// element lands.
TEST(MatrixStructure, RowsegCornerAndPlug) {
  check_results({
      {"rowseg whole", [] { return rowseg(A32, 0, 3); }, A32},
      {"rowseg tail", [] { return rowseg(A32, 1, 2); }, M({{3, 4}, {5, 6}})},
      {"rowseg of no rows at the end", [] { return rowseg(A32, 3, 0); }, newmat(0, 2)},
      {"rowseg of no rows at the start", [] { return rowseg(A32, 0, 0); }, newmat(0, 2)},
      {"corner", [] { return corner(A3, 2, 1); }, col({0, 10})},
      {"corner 0x0", [] { return corner(A3, 0, 0); }, matrix()},
      {"plug into the lower right",
       [] {
         // plug writes into its target, so each case works on its own copy and A3 stays intact for
         // the other tests.
         matrix t = A3;
         plug(M({{-1, -2}, {-3, -4}}), t, 1, 1);
         return t;
       },
       M({{0, 1, 2}, {10, -1, -2}, {20, -3, -4}})},
      {"plug a row at the top right",
       [] {
         matrix t = A3;
         plug(M({{-5}}), t, 0, 2);
         return t;
       },
       M({{0, 1, -5}, {10, 11, 12}, {20, 21, 22}})},
  });
}

// An index outside the matrix is not an error here: 5 and -1 both remove the last row of A32,
// leaving (1, 2) and (3, 4).
TEST(MatrixStructure, DeleteRowAndColumn) {
  check_results({
      {"delete_row 1", [] { return delete_row(A32, 1); }, M({{1, 2}, {5, 6}})},
      {"delete_row 0", [] { return delete_row(A32, 0); }, M({{3, 4}, {5, 6}})},
      {"delete_row past the end drops the last", [] { return delete_row(A32, 5); },
       M({{1, 2}, {3, 4}})},
      {"delete_row negative drops the last", [] { return delete_row(A32, -1); },
       M({{1, 2}, {3, 4}})},
      {"delete_col 0", [] { return delete_col(A23, 0); }, M({{2, 3}, {5, 6}})},
      {"delete_col 1", [] { return delete_col(A23, 1); }, M({{1, 3}, {4, 6}})},
      {"delete_col past the end drops the last", [] { return delete_col(A23, 7); },
       M({{1, 2}, {4, 5}})},
  });
}

// Element (i, i) of A3 is 11 i, which gives 0, 11, 22. form_diag takes its size from the number of
// elements, not from the longer side, so 0x5 and 5x0 both give 0x0.
TEST(MatrixStructure, Diagonals) {
  const matrix d3 = M({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  check_results({
      {"extract_diag", [] { return extract_diag(A3); }, col({0, 11, 22})},
      {"form_diag of a row", [] { return form_diag(make_row(1, 2, 3)); }, d3},
      {"form_diag of a column",
       [] {
         return form_diag(col({1, 2, 3}));
       },
       d3},
      {"form_diag of 1x1", [] { return form_diag(mat11(4.0)); }, M({{4}})},
      {"form_diag of 0x5", [] { return form_diag(newmat(0, 5)); }, matrix()},
      {"form_diag of 5x0", [] { return form_diag(newmat(5, 0)); }, matrix()},
  });
}

// vec2diag turns a one-row argument into a column in the caller's hands.
TEST(MatrixStructure, Vec2diagMayTurnItsArgument) {
  const matrix d3 = M({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  // arg_after is what the caller's variable holds once the call is over; only the row case differs
  // from arg, going from 1x3 to 3x1.
  struct vcase {
    const char* what;
    matrix arg, want, arg_after;
  };
  const vcase cases[] = {
      {"row", make_row(1, 2, 3), d3, col({1, 2, 3})},
      {"column", col({1, 2, 3}), d3, col({1, 2, 3})},
      {"1x1", mat11(4.0), M({{4}}), M({{4}})},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The cases are const, so the argument that vec2diag may reshape has to be a separate
    // variable.
    matrix v = k.arg;
    EXPECT_TRUE(same(vec2diag(v), k.want));
    EXPECT_TRUE(same(v, k.arg_after));
  }
}

// Inside the square part, element (i, j) survives when |i - j| < k. With k = 2 the 7 at (1, 2) is
// at distance 1 and stays, while the 3 at (0, 2) is at distance 2 and becomes 0. In the tall 3x2
// the row (5, 6) has no mirrored elements above the diagonal and stays whole.
TEST(MatrixStructure, Band) {
  matrix a44 = newmat(4, 4);
  // Fills in 1 to 16 row by row. None of them is 0, so each cleared element is visible in the
  // comparison.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a44(i, j) = 1 + 4 * i + j;
  check_results({
      {"4x4, k = 2 keeps the tridiagonal", [&] { return band(a44, 2); },
       M({{1, 2, 0, 0}, {5, 6, 7, 0}, {0, 10, 11, 12}, {0, 0, 15, 16}})},
      {"4x4, k = 1 keeps the diagonal", [&] { return band(a44, 1); },
       M({{1, 0, 0, 0}, {0, 6, 0, 0}, {0, 0, 11, 0}, {0, 0, 0, 16}})},
      {"k = 0 clears everything", [&] { return band(a44, 0); }, newmat(4, 4)},
      {"k past the size keeps everything", [&] { return band(a44, 4); }, a44},
      // the mirrored element (j, i) is cleared only where it exists
      {"wide 2x3, k = 1", [] { return band(A23, 1); }, M({{1, 0, 0}, {0, 5, 0}})},
      {"tall 3x2, k = 1 leaves the rows below the square", [] { return band(A32, 1); },
       M({{1, 0}, {0, 4}, {5, 6}})},
  });
}

// The last value need not be reached: from 1 to 9 by 3 there are 8 / 3 = 2 whole steps, so the
// result is 1, 4, 7. When both ends are equal the step is irrelevant, even if it is 0 or negative;
// with different ends a step of 0 raises 37, as the misuse cases show.
TEST(MatrixStructure, Seq) {
  struct scase {
    int from, to, by;
    matrix want;
  };
  const scase cases[] = {
      {1, 10, 3, make_row(1, 4, 7, 10)},
      {1, 9, 3, make_row(1, 4, 7)},
      {5, 1, -2, make_row(5, 3, 1)},
      {0, 3, 1, make_row(0, 1, 2, 3)},
      {-2, -5, -1, make_row(-2, -3, -4, -5)},
      {4, 4, 2, make_row(4)},
      {4, 4, -3, make_row(4)},
      {4, 4, 0, make_row(4)},  // no step at all: the single start value
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "seq(" << k.from << ", " << k.to << ", " << k.by << ")");
    EXPECT_TRUE(same(seq(k.from, k.to, k.by), k.want));
  }
}

// Kmat has its ones at (i, n - 1 - i), so multiplying by it reverses the order of rows or columns.
// col_1s(0) keeps its one column and is 0x1, not 0x0.
TEST(MatrixStructure, ConstantAndExchangeMatrices) {
  check_results({
      {"col_1s(3)", [] { return col_1s(3); }, col({1, 1, 1})},
      {"col_1s(0)", [] { return col_1s(0); }, newmat(0, 1)},
      {"Kmat(3)", [] { return Kmat(3); }, M({{0, 0, 1}, {0, 1, 0}, {1, 0, 0}})},
      {"Kmat(1)", [] { return Kmat(1); }, M({{1}})},
      {"Kmat(0)", [] { return Kmat(0); }, matrix()},
  });
}

// The result is square with as many rows as the argument: ones on the diagonal, zeros above, and
// the argument's elements below. The argument's own diagonal is ignored, so A3's 0, 11, 22 become
// 1, 1, 1, and of the wide 2x4 only the 5 survives.
TEST(MatrixStructure, Lowutri) {
  check_results({
      {"square", [] { return lowutri(A3); }, M({{1, 0, 0}, {10, 1, 0}, {20, 21, 1}})},
      {"wide: rows decide the size",
       [] {
         return lowutri(M({{1, 2, 3, 4}, {5, 6, 7, 8}}));
       },
       M({{1, 0}, {5, 1}})},
      // too few columns: positions outside the argument read as 0
      {"3x1",
       [] {
         return lowutri(col({5, 6, 7}));
       },
       M({{1, 0, 0}, {6, 1, 0}, {7, 0, 1}})},
      {"3x0", [] { return lowutri(newmat(3, 0)); }, ident(3)},
      {"0x0", [] { return lowutri(matrix()); }, matrix()},
  });
}

// The shorter side gives the block size and the longer one has to be a multiple of it: 4x2 means
// two blocks of 2x2 and a 4x4 result. A tall argument is the first block column, so transposes go
// above the diagonal; a wide one is the first block row, so they go below. Scalar blocks equal
// their transposes, so only the 2x2 blocks can show a transpose that is misplaced.
TEST(MatrixStructure, Toeplitz) {
  // blocks B0 = (1 2; 3 4) and B1 = (5 6; 7 8), worked by hand
  check_results({
      {"tall 4x2: B0 on the diagonal, B1 below, B1' above",
       [] {
         return toeplitz(M({{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
       },
       M({{1, 2, 5, 7}, {3, 4, 6, 8}, {5, 6, 1, 2}, {7, 8, 3, 4}})},
      {"wide 2x4: the argument is the first block row",
       [] {
         return toeplitz(M({{1, 2, 5, 6}, {3, 4, 7, 8}}));
       },
       M({{1, 2, 5, 6}, {3, 4, 7, 8}, {5, 7, 1, 2}, {6, 8, 3, 4}})},
      {"column of scalars, three blocks",
       [] {
         return toeplitz(col({1, 2, 3}));
       },
       M({{1, 2, 3}, {2, 1, 2}, {3, 2, 1}})},
      {"row of scalars", [] { return toeplitz(make_row(1, 2, 3)); },
       M({{1, 2, 3}, {2, 1, 2}, {3, 2, 1}})},
      {"square is itself",
       [] {
         return toeplitz(M({{1, 2}, {3, 4}}));
       },
       M({{1, 2}, {3, 4}})},
      {"0x3 is empty", [] { return toeplitz(newmat(0, 3)); }, matrix()},
      {"3x0 is empty", [] { return toeplitz(newmat(3, 0)); }, matrix()},
      {"0x0 is empty", [] { return toeplitz(matrix()); }, matrix()},
  });
}

// Whole rows move with their key, in ascending order. For these two-column matrices k = 3 returns
// 0x0, while k equal to the number of columns raises 44 in MisuseRaisesItsCode.
TEST(MatrixStructure, SortRowsOnAColumn) {
  const matrix a = M({{3, 10}, {1, 20}, {2, 30}});
  check_results({
      {"key column 0", [&] { return Msort_on_col(a, 0); }, M({{1, 20}, {2, 30}, {3, 10}})},
      {"key column 1",
       [] {
         return Msort_on_col(M({{1, 30}, {2, 10}, {3, 20}}), 1);
       },
       M({{2, 10}, {3, 20}, {1, 30}})},
      {"negative keys",
       [] {
         // The keys differ by very large and very small amounts. An ordering that cut key
         // differences to int would take 0.5 and -1e-300 as equal.
         return Msort_on_col(col({0.5, -2, 1e300, -1e-300}), 0);
       },
       col({-2, -1e-300, 0.5, 1e300})},
      {"one row",
       [] {
         return Msort_on_col(M({{4, 5, 6}}), 2);
       },
       M({{4, 5, 6}})},
      {"k past the columns gives the empty matrix", [&] { return Msort_on_col(a, 3); }, matrix()},
      {"no rows comes back unchanged", [] { return Msort_on_col(newmat(0, 2), 0); }, newmat(0, 2)},
  });
  // The cases above capture a by reference, so this shows that sorting worked on a copy.
  EXPECT_TRUE(same(a, M({{3, 10}, {1, 20}, {2, 30}})));
}

TEST(MatrixStructure, CompareOrdersAddresses) {
  // By value the first comparison would give 1, since 5 > 1; by address it gives -1. Both elements
  // belong to one array because pointers into unrelated objects have no specified order.
  const double x[2] = {5, 1};  // the values play no part
  EXPECT_EQ(compare(&x[0], &x[1]), -1);
  EXPECT_EQ(compare(&x[1], &x[0]), 1);
  EXPECT_EQ(compare(&x[1], &x[1]), 0);
}

TEST(MatrixStructure, MisuseRaisesItsCode) {
  const matrix m22 = newmat(2, 2);
  // submat checks in a fixed order: row index shape (41), column index shape (42), row range (43),
  // column range (44). Row 7 with a 2x2 column index therefore gives 42, not 43. For rowseg the
  // first row plus the count may not exceed the rows, so (4, 0) fails on three rows although it
  // asks for none.
  const error_case cases[] = {
      {"submat: row indices 2x2", [&] { A3.submat(m22, mat11(0)); }, 41},
      {"submat: column indices 2x2", [&] { A3.submat(mat11(0), m22); }, 42},
      {"submat: both index shapes bad, rows first", [&] { A3.submat(m22, m22); }, 41},
      {"submat: row index 3",
       [] {
         // The valid index 0 comes first, so the range check has to look beyond the first entry.
         A3.submat(col({0, 3}), mat11(0));
       },
       43},
      {"submat: row index 3.5", [] { A3.submat(mat11(3.5), mat11(0)); }, 43},
      {"submat: column index 3", [] { A3.submat(mat11(0), make_row(1, 3)); }, 44},
      {"submat: bad column shape before row range", [&] { A3.submat(mat11(7), m22); }, 42},
      {"submat: row range before column range", [] { A3.submat(mat11(7), mat11(7)); }, 43},
      {"submat(0, c): column index 3", [] { A3.submat(0, mat11(3)); }, 44},
      {"submat(r, 0): row index 3", [] { A3.submat(mat11(3), 0); }, 43},
      {"rowseg(A, 2, 2) of 3 rows", [] { rowseg(A32, 2, 2); }, 36},
      {"rowseg(A, 0, 4) of 3 rows", [] { rowseg(A32, 0, 4); }, 36},
      {"rowseg(A, 4, 0) of 3 rows", [] { rowseg(A32, 4, 0); }, 36},
      {"plug 2x2 at (2, 2) into 3x3",
       [] {
         matrix t = A3;
         plug(newmat(2, 2), t, 2, 2);
       },
       31},
      {"plug 2x2 at (0, 2) into 3x3",
       [] {
         // The rows fit (0 + 2 <= 3) and only the columns run over (2 + 2 = 4); the next case is
         // the reverse, so each side needs its own check.
         matrix t = A3;
         plug(newmat(2, 2), t, 0, 2);
       },
       31},
      {"plug 2x2 at (2, 0) into 3x3",
       [] {
         matrix t = A3;
         plug(newmat(2, 2), t, 2, 0);
       },
       31},
      {"delete_row of 1x4", [] { delete_row(newmat(1, 4), 0); }, 12},
      {"delete_row of 0x4", [] { delete_row(newmat(0, 4), 0); }, 12},
      {"delete_col of 4x1", [] { delete_col(newmat(4, 1), 0); }, 11},
      {"delete_col of 4x0", [] { delete_col(newmat(4, 0), 0); }, 11},
      {"extract_diag of 2x3", [] { extract_diag(A23); }, 14},
      {"form_diag of 2x3", [] { form_diag(A23); }, 15},
      {"seq(1, 5, -1)", [] { seq(1, 5, -1); }, 37},
      {"seq(5, 1, 1)", [] { seq(5, 1, 1); }, 37},
      {"seq(1, 5, 0)", [] { seq(1, 5, 0); }, 37},
      {"toeplitz of 3x2", [] { toeplitz(A32); }, 45},
      {"toeplitz of 2x3", [] { toeplitz(A23); }, 45},
      {"Msort_on_col with k = cols", [] { Msort_on_col(A32, 2); }, 44},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(raised(k.run), k.code);
  }
}

// At (2, 2) the block's first element would still fit. If plug wrote before checking the whole
// block, the 22 would already be -1 when the code 31 is raised.
TEST(MatrixStructure, FailedPlugLeavesTargetAlone) {
  matrix t = A3;
  EXPECT_EQ(raised([&] { plug(M({{-1, -2}, {-3, -4}}), t, 2, 2); }), 31);
  EXPECT_TRUE(same(t, A3));
}

}  // namespace
