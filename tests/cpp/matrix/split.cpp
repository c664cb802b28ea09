// Clusters: counting runs of identifiers and cutting data into pieces.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "helpers.h"

namespace {

const double nan_id = std::numeric_limits<double>::quiet_NaN();

// Row i of the data is (i, 10 i), so every piece shows which rows it holds.
matrix data_rows(int n) {
  matrix x = newmat(n, 2);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = i;
    x(i, 1) = 10 * i;
  }
  return x;
}

// Rows first .. first + count - 1 of data_rows.
matrix rows_of(int first, int count) { return rowseg(data_rows(first + count), first, count); }

struct cluster_case {
  const char* what;
  matrix id;
  int count;                   // cluscount
  std::vector<matrix> pieces;  // split, exact comparison
};

// Integer identifiers: cluscount and split agree.
std::vector<cluster_case> integer_cases() {
  return {
      {"7 7 3 3 3", col({7, 7, 3, 3, 3}), 2, {rows_of(0, 2), rows_of(2, 3)}},
      {"a repeated id after another starts a new cluster",
       col({1, 2, 1}),
       3,
       {rows_of(0, 1), rows_of(1, 1), rows_of(2, 1)}},
      {"one cluster", col({4, 4, 4}), 1, {rows_of(0, 3)}},
      {"single row", col({-3}), 1, {rows_of(0, 1)}},
      {"no rows", newmat(0, 1), 0, {}},
  };
}

TEST(MatrixSplit, CluscountOfIntegerIds) {
  for (const auto& k : integer_cases()) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(cluscount(k.id), k.count);
    EXPECT_EQ(runcount(k.id), k.count);
  }
}

TEST(MatrixSplit, ThreeArgumentFormFillsTheCallersArray) {
  for (const auto& k : integer_cases()) {
    SCOPED_TRACE(k.what);
    const matrix x = data_rows(k.id.rows);
    // pieces are stored by assignment over whatever the array held
    std::vector<matrix> out(static_cast<size_t>(k.count) + 1, newmat(7, 7));
    EXPECT_EQ(split(x, k.id, out.data()), k.count);
    for (int p = 0; p < k.count; ++p) EXPECT_TRUE(same(out[p], k.pieces[p])) << "piece " << p;
    EXPECT_TRUE(shape(out[k.count], 7, 7));  // nothing written past the pieces
  }
}

TEST(MatrixSplit, TwoArgumentFormAllocatesCluscountPieces) {
  for (const auto& k : integer_cases()) {
    SCOPED_TRACE(k.what);
    const matrix x = data_rows(k.id.rows);
    matrix* pieces = split(x, k.id);
    ASSERT_NE(pieces, nullptr);
    for (int p = 0; p < k.count; ++p) EXPECT_TRUE(same(pieces[p], k.pieces[p])) << "piece " << p;
    free_split(pieces, k.count);
  }
}

TEST(MatrixSplit, SplitVecHoldsEveryRun) {
  for (const auto& k : integer_cases()) {
    SCOPED_TRACE(k.what);
    const std::vector<matrix> v = split_vec(data_rows(k.id.rows), k.id);
    ASSERT_EQ(v.size(), k.pieces.size());
    for (size_t p = 0; p < v.size(); ++p) EXPECT_TRUE(same(v[p], k.pieces[p])) << "piece " << p;
  }
}

// cluscount compares each identifier with the truncated current one, split
// compares identifiers exactly, so for non-integer ids the counts differ
// either way.  The two-argument split holds cluscount pieces and must store
// no more than that; split_vec and runcount see the exact runs.
TEST(MatrixSplit, NonIntegerIdsNeverOverfillTheTwoArgumentArray) {
  struct ncase {
    const char* what;
    matrix id;
    int count;                 // cluscount
    std::vector<matrix> runs;  // exact runs
  };
  const ncase cases[] = {
      // 2 equals trunc(2.5): cluscount sees one cluster, split two runs
      {"2.5 2 2", col({2.5, 2, 2}), 1, {rows_of(0, 1), rows_of(1, 2)}},
      {"1.5 1 1 1", col({1.5, 1, 1, 1}), 1, {rows_of(0, 1), rows_of(1, 3)}},
      // a new cluster makes its truncated value current: 2 continues 2.5
      {"1 2.5 2", col({1, 2.5, 2}), 2, {rows_of(0, 1), rows_of(1, 1), rows_of(2, 1)}},
      // 1.5 differs from trunc(1.5): cluscount sees more clusters than runs
      {"1.5 1.5 1.7", col({1.5, 1.5, 1.7}), 3, {rows_of(0, 2), rows_of(2, 1)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const matrix x = data_rows(k.id.rows);
    const int runs = static_cast<int>(k.runs.size());
    EXPECT_EQ(cluscount(k.id), k.count);
    EXPECT_EQ(runcount(k.id), runs);

    matrix* pieces = split(x, k.id);
    ASSERT_NE(pieces, nullptr);
    for (int p = 0; p < k.count; ++p) {
      if (p < runs)
        EXPECT_TRUE(same(pieces[p], k.runs[p])) << "piece " << p;
      else
        EXPECT_TRUE(shape(pieces[p], 0, 0)) << "piece " << p;
    }
    free_split(pieces, k.count);

    const std::vector<matrix> v = split_vec(x, k.id);
    ASSERT_EQ(v.size(), k.runs.size());
    for (int p = 0; p < runs; ++p) EXPECT_TRUE(same(v[p], k.runs[p])) << "piece " << p;
  }
}

// A not-a-number identifier never equals anything, itself included.
TEST(MatrixSplit, NaNIdsAreRunsOfOne) {
  const matrix id = col({nan_id, nan_id, 1, 1});
  const matrix x = data_rows(4);
  std::vector<matrix> out(4);
  EXPECT_EQ(split(x, id, out.data()), 3);
  EXPECT_TRUE(same(out[0], rows_of(0, 1)));
  EXPECT_TRUE(same(out[1], rows_of(1, 1)));
  EXPECT_TRUE(same(out[2], rows_of(2, 2)));
  EXPECT_EQ(runcount(id), 3);
}

// No fixed table: far more clusters than any old limit.
TEST(MatrixSplit, ManyClusters) {
  const int n = 60001;
  matrix id = newmat(n, 1);
  for (int i = 0; i < n; ++i) id(i, 0) = i;
  const matrix x = data_rows(n);
  EXPECT_EQ(cluscount(id), n);
  const std::vector<matrix> v = split_vec(x, id);
  ASSERT_EQ(v.size(), static_cast<size_t>(n));
  EXPECT_TRUE(same(v[n - 1], rows_of(n - 1, 1)));
}

TEST(MatrixSplit, MisuseRaisesItsCode) {
  struct ecase {
    const char* what;
    std::function<void()> run;
    int code;
  };
  const matrix x5 = data_rows(5);
  const matrix id52 = newmat(5, 2), id41 = col({1, 1, 2, 2}), id42 = newmat(4, 2);
  std::vector<matrix> out(8);
  const ecase cases[] = {
      {"cluscount of 3x2", [] { cluscount(newmat(3, 2)); }, 5},
      {"cluscount of 1x0", [] { cluscount(newmat(1, 0)); }, 5},
      {"split(x, id, out): id 5x2", [&] { split(x5, id52, out.data()); }, 38},
      {"split(x, id, out): id 4x1 for 5 rows", [&] { split(x5, id41, out.data()); }, 39},
      {"split(x, id, out): id 4x2, columns first", [&] { split(x5, id42, out.data()); }, 38},
      {"split(x, id): id 5x2", [&] { split(x5, id52); }, 38},
      {"split(x, id): id 4x1 for 5 rows", [&] { split(x5, id41); }, 39},
      {"split(x, id): id 4x2, columns first", [&] { split(x5, id42); }, 38},
      {"split_vec: id 5x2", [&] { split_vec(x5, id52); }, 38},
      {"split_vec: id 4x1 for 5 rows", [&] { split_vec(x5, id41); }, 39},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(raised(k.run), k.code);
  }
}

}  // namespace
