/*
 * Builds new matrices by selecting, cutting, mirroring or placing elements of others, and a few
 * from numbers alone. Larger operations are composed of smaller ones: delete_col goes through
 * transp and delete_row, toeplitz through rowseg and plug, Msort_on_col through submat and seq.
 * form_diag, Kmat and lowutri write just part of their result and rely on newmat's zero fill for
 * the rest. Failed shape checks go to kelm_raise, but vec2diag prints a message instead and
 * returns the empty matrix.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "matrix"

namespace {

matrix as_row(const matrix& v) { return v.rows == 1 ? v : transp(v); }

// Every index, truncated toward zero, must lie in [0, n).  Valid index
// vectors fail exactly when their largest index does.
void check_indices(const matrix& v, int n, int code) {
  for (int j = 0; j < v.cols; ++j) {
    const double x = std::trunc(v.data[j]);
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // An index of -0.5 truncates to zero and passes.
    if (!(x >= 0 && x < n)) kelm_raise(code);
  }
}

matrix index_row(int n) {
  matrix r = newmat(1, n);
  for (int j = 0; j < n; ++j) r.data[j] = j;
  return r;
}

}  // namespace

matrix matrix::submat(const matrix& r, const matrix& c) const {
  if (r.rows != 1 && r.cols != 1) kelm_raise(41);
  if (c.rows != 1 && c.cols != 1) kelm_raise(42);
  const matrix ri = as_row(r), ci = as_row(c);
  check_indices(ri, rows, 43);
  check_indices(ci, cols, 44);
  matrix s = newmat(ri.cols, ci.cols);
  for (int i = 0; i < s.rows; ++i) {
    // The cast drops the fraction just as check_indices did, so the index used is the one that was
    // checked.
    const double* src = data + static_cast<size_t>(ri.data[i]) * cols;
    for (int j = 0; j < s.cols; ++j) s(i, j) = src[static_cast<int>(ci.data[j])];
  }
  return s;
}

// The int argument only selects the overload and its value is ignored; index_row supplies 0 to
// rows - 1, meaning every row.
matrix matrix::submat(int, const matrix& c) const { return submat(index_row(rows), c); }
matrix matrix::submat(const matrix& r, int) const { return submat(r, index_row(cols)); }

matrix rowseg(const matrix& a, int start, int count) {
  if (start + count > a.rows || start > a.rows) kelm_raise(36);
  matrix s = newmat(count, a.cols);
  // Widening before the product keeps large sizes out of int arithmetic. A zero count skips the
  // copy, since empty matrices hold a null block.
  size_t n = static_cast<size_t>(count) * a.cols;
  if (n) std::memcpy(s.data, a.data + static_cast<size_t>(start) * a.cols, n * sizeof(double));
  return s;
}

// Bounds are not checked: r and c must not exceed a's rows and columns.
matrix corner(const matrix& a, int r, int c) {
  matrix s = newmat(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) s(i, j) = a(i, j);
  return s;
}

void plug(const matrix& s, matrix& t, int r, int c) {
  // Tested before the first write, so a block that does not fit leaves t unchanged.
  if (s.cols + c > t.cols || s.rows + r > t.rows) kelm_raise(31);
  for (int i = 0; i < s.rows; ++i)
    for (int j = 0; j < s.cols; ++j) t(r + i, c + j) = s(i, j);
}

// An invalid k leaves out the last row.
matrix delete_row(const matrix& a, int k) {
  if (a.rows <= 1) kelm_raise(12);
  if (k < 0 || k >= a.rows) k = a.rows - 1;
  matrix s = newmat(a.rows - 1, a.cols);
  for (int i = 0, o = 0; i < a.rows; ++i) {
    if (i == k) continue;
    for (int j = 0; j < a.cols; ++j) s(o, j) = a(i, j);
    ++o;
  }
  return s;
}

matrix delete_col(const matrix& a, int k) {
  if (a.cols <= 1) kelm_raise(11);
  // Columns become rows for the deletion, so an invalid k drops the last column here.
  return transp(delete_row(transp(a), k));
}

matrix extract_diag(const matrix& a) {
  if (a.rows != a.cols) kelm_raise(14);
  matrix d = newmat(a.rows, 1);
  for (int i = 0; i < a.rows; ++i) d.data[i] = a(i, i);
  return d;
}

matrix form_diag(const matrix& v) {
  if (v.rows > 1 && v.cols > 1) kelm_raise(15);
  const int n = v.rows * v.cols;
  matrix d = newmat(n, n);
  for (int i = 0; i < n; ++i) d(i, i) = v.data[i];
  return d;
}

matrix vec2diag(matrix& v) {
  if (v.cols == 1 && v.rows != 1) return form_diag(v);
  if (v.rows == 1) {
    // Changes the caller's matrix: a row vector comes back as a column.
    v = transp(v);
    return form_diag(v);
  }
  kelm_printf_err("Kelm: vec2diag: need arg with 1 row or 1 col\n");
  return matrix();
}

// k < 0 is treated like k = 0 on the main condition j - i >= k.
matrix band(const matrix& a, int k) {
  matrix b = a;
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j)
      if (j - i >= k) {
        b(i, j) = 0;
        // The mirrored position may not exist when a is not square. With a 3x3 matrix and k = 2,
        // just (0, 2) and (2, 0) are cleared.
        if (j < a.rows && i < a.cols) b(j, i) = 0;
      }
  return b;
}

// by = 0 with from = to gives the single element from.
matrix seq(int from, int to, int by) {
  if ((by > 0 && from > to) || (by < 0 && from < to) || (by == 0 && from != to)) kelm_raise(37);
  const long span = std::labs(static_cast<long>(to) - from);
  // The division rounds down, so the end is included only when a step lands on it: 1 to 10 by 4
  // gives 9 / 4 + 1 = 3 elements, 1, 5, 9. The by == 0 case must come first to avoid dividing by
  // zero.
  const int n = by == 0 ? 1 : static_cast<int>(span / std::labs(static_cast<long>(by)) + 1);
  matrix s = newmat(1, n);
  for (int j = 0; j < n; ++j) s.data[j] = from + static_cast<double>(j) * by;
  return s;
}

matrix col_1s(int n) {
  matrix c = newmat(n, 1);
  for (int i = 0; i < n; ++i) c.data[i] = 1.0;
  return c;
}

matrix Kmat(int n) {
  matrix k = newmat(n, n);
  for (int i = 0; i < n; ++i) k(i, n - 1 - i) = 1.0;
  return k;
}

// Elements below the diagonal that lie outside a's columns read as 0.
matrix lowutri(const matrix& a) {
  const int n = a.rows;
  matrix l = newmat(n, n);
  for (int i = 0; i < n; ++i) {
    l(i, i) = 1.0;
    for (int j = 0; j < i && j < a.cols; ++j) l(i, j) = a(i, j);
  }
  return l;
}

// An argument with no rows or no columns gives the empty matrix.
matrix toeplitz(const matrix& a) {
  const int r = a.rows, c = a.cols;
  if (r == 0 || c == 0) return matrix();
  const bool tall = r > c;
  if (tall ? r % c != 0 : c % r != 0) kelm_raise(45);
  // For a wide a the stack holds the transposed blocks, so both layouts share the loops below. A
  // 4x2 argument gives m = 2, q = 2 and a 4x4 result.
  const matrix stack = tall ? a : transp(a);  // blocks B0, B1, ... from top
  const int m = tall ? c : r;
  const int q = stack.rows / m;
  matrix t = newmat(q * m, q * m);
  const matrix b0 = rowseg(stack, 0, m);
  // Undoes the transposition of a wide argument, so the diagonal carries the first block as given.
  const matrix diag = tall ? b0 : transp(b0);
  for (int s = 0; s < q; ++s) plug(diag, t, s * m, s * m);
  for (int d = 1; d < q; ++d) {
    const matrix bd = rowseg(stack, d * m, m);
    const matrix bdt = transp(bd);
    // Block d fills the d-th block diagonal below the main one and its transpose the one above.
    // For a wide a this puts the original blocks above.
    for (int s = 0; s + d < q; ++s) {
      plug(bd, t, (s + d) * m, s * m);
      plug(bdt, t, s * m, (s + d) * m);
    }
  }
  return t;
}

namespace {
int compare_first(const void* x, const void* y) {
  const double a = *static_cast<const double*>(x), b = *static_cast<const double*>(y);
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}
}  // namespace

// A matrix without rows has nothing to sort and comes back as it is.
matrix Msort_on_col(const matrix& a, int k) {
  if (a.cols < k) return matrix();
  if (a.rows == 0) return a;
  const matrix key = a.submat(0, mat11(k));
  // compare_first reads just the first double of a row, so the key column is put in front, and
  // qsort then moves whole rows. The order of rows with equal keys is unspecified.
  matrix w = key || a;
  if (w.rows > 1)
    std::qsort(w.data, static_cast<size_t>(w.rows), static_cast<size_t>(w.cols) * sizeof(double),
               compare_first);
  // Leaves out column 0, the added key, and keeps a's own columns.
  return w.submat(0, seq(1, a.cols, 1));
}

int compare(const void* a, const void* b) {
  if (a < b) return -1;
  if (a == b) return 0;
  return 1;
}
