/*
 * Implements the storage of the row-major matrix type and its conversion to and from column-major
 * host arrays. Each matrix owns its block alone: copying duplicates it, moving takes it over, and
 * the destructor deletes it. Results built here start from newmat's zero fill, except in from_S,
 * which writes each element itself. A matrix with a zero dimension keeps its row and column counts
 * but holds a null block.
 */
#include <cstring>
#include <utility>

#include "matrix"

namespace {
// Zero-length blocks are not allocated: nothing observable depends on them.
double* alloc_block(int r, int c) {
  // Both factors are widened before multiplying, so the element count is not limited by int.
  size_t n = static_cast<size_t>(r) * static_cast<size_t>(c);
  return n ? new double[n] : nullptr;
}
size_t count(const matrix& m) { return static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols); }
}  // namespace

matrix::matrix(const matrix& m) : rows(m.rows), cols(m.cols), data(alloc_block(m.rows, m.cols)) {
  // The null test covers a shape such as 0x3, which has nothing to copy.
  if (data) std::memcpy(data, m.data, count(m) * sizeof(double));
}

matrix::matrix(matrix&& m) noexcept : rows(m.rows), cols(m.cols), data(m.data) {
  // Emptying the source matters: its destructor still runs, and would otherwise delete the block
  // now owned here.
  m.rows = 0;
  m.cols = 0;
  m.data = nullptr;
}

matrix::~matrix() { delete[] data; }

void matrix::operator=(matrix m) {
  // After the swaps the parameter holds the old block and frees it on return. Self-assignment
  // works because the source is already a separate copy.
  std::swap(rows, m.rows);
  std::swap(cols, m.cols);
  std::swap(data, m.data);
}

matrix newmat(int r, int c) {
  matrix m;
  // Allocation comes before the dimensions are set, and those must be set before the fill below,
  // because count reads them.
  m.data = alloc_block(r, c);
  m.rows = r;
  m.cols = c;
  if (m.data) std::memset(m.data, 0, count(m) * sizeof(double));
  return m;
}

matrix mat11(double x) {
  matrix m = newmat(1, 1);
  m.data[0] = x;
  return m;
}

matrix mat11(int x) { return mat11(static_cast<double>(x)); }

matrix ident(int n) {
  matrix m = newmat(n, n);
  for (int i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

namespace {
matrix row_of(std::initializer_list<double> v) {
  // The list's length sets the column count, so each make_row overload gets its width from the
  // arguments it forwards.
  matrix m = newmat(1, static_cast<int>(v.size()));
  int j = 0;
  for (double x : v) m.data[j++] = x;
  return m;
}
}  // namespace

// One row holding the arguments in order, whatever their number.
matrix make_row(double a) { return row_of({a}); }
matrix make_row(double a, double b) { return row_of({a, b}); }
matrix make_row(double a, double b, double c) { return row_of({a, b, c}); }
matrix make_row(double a, double b, double c, double d) { return row_of({a, b, c, d}); }
matrix make_row(double a, double b, double c, double d, double e) {
  return row_of({a, b, c, d, e});
}
matrix make_row(double a, double b, double c, double d, double e, double f) {
  return row_of({a, b, c, d, e, f});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g) {
  return row_of({a, b, c, d, e, f, g});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h) {
  return row_of({a, b, c, d, e, f, g, h});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h,
                double i) {
  return row_of({a, b, c, d, e, f, g, h, i});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h,
                double i, double j) {
  return row_of({a, b, c, d, e, f, g, h, i, j});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h,
                double i, double j, double k) {
  return row_of({a, b, c, d, e, f, g, h, i, j, k});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h,
                double i, double j, double k, double l) {
  return row_of({a, b, c, d, e, f, g, h, i, j, k, l});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h,
                double i, double j, double k, double l, double m) {
  return row_of({a, b, c, d, e, f, g, h, i, j, k, l, m});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h,
                double i, double j, double k, double l, double m, double n) {
  return row_of({a, b, c, d, e, f, g, h, i, j, k, l, m, n});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h,
                double i, double j, double k, double l, double m, double n, double o) {
  return row_of({a, b, c, d, e, f, g, h, i, j, k, l, m, n, o});
}
matrix make_row(double a, double b, double c, double d, double e, double f, double g, double h,
                double i, double j, double k, double l, double m, double n, double o, double p) {
  return row_of({a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p});
}

// Leaves a valid empty matrix, so a second kill or the later destructor just deletes null.
void kill(matrix& m) {
  delete[] m.data;
  m.data = nullptr;
  m.rows = 0;
  m.cols = 0;
}

int length(const matrix& m) { return m.rows * m.cols; }
int is_square(const matrix& m) { return m.rows == m.cols ? 1 : 0; }
// The reciprocal of the square, not of x: 2 gives 0.25.
double qrecip(double x) { return 1 / (x * x); }

matrix from_S(const double* x, int nrow, int ncol) {
  matrix m;  // every element is written below
  m.data = alloc_block(nrow, ncol);
  m.rows = nrow;
  m.cols = ncol;
  // A zero dimension returns here with its shape kept and x unread.
  if (!m.data) return m;
  if (ncol == 1) {  // a column reads the same in either order
    std::memcpy(m.data, x, count(m) * sizeof(double));
    return m;
  }
  for (int j = 0; j < ncol; ++j)
    for (int i = 0; i < nrow; ++i) m(i, j) = x[i + static_cast<size_t>(j) * nrow];
  return m;
}

// The inverse of from_S; out must have room for rows * cols doubles, and an empty matrix writes
// nothing.
void to_S(const matrix& m, double* out) {
  for (int j = 0; j < m.cols; ++j)
    for (int i = 0; i < m.rows; ++i) out[i + static_cast<size_t>(j) * m.rows] = m(i, j);
}
