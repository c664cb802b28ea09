/*
 * Adds, scales, stacks and multiplies matrices stored row by row. Elementwise operators run over
 * the block as one flat array, while the matrix products all end in product, which chooses a loop
 * by the inner dimension and the width of the result. Its two strides let the same loops read the
 * left operand either as it stands or transposed. The _into forms reshape the caller's matrix
 * first and turn to the operator forms when the output is also an operand.
 */
#include <cstring>

#include "matrix"

namespace {
// Both factors are widened before multiplying: 50000 x 50000 is 2.5e9 elements, more than an int
// holds.
size_t count(const matrix& m) { return static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols); }
bool same_shape(const matrix& a, const matrix& b) { return a.rows == b.rows && a.cols == b.cols; }
}  // namespace

matrix transp(const matrix& a) {
  matrix t = newmat(a.cols, a.rows);
  for (int i = 0; i < t.rows; ++i)
    for (int j = 0; j < t.cols; ++j) t(i, j) = a(j, i);
  return t;
}

matrix operator++(const matrix& a) { return transp(a); }

matrix operator+(const matrix& a, const matrix& b) {
  if (!same_shape(a, b)) kelm_raise(32);
  matrix r = newmat(a.rows, a.cols);
  // Equal shapes put matching elements at the same offset, so one flat index is enough.
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = a.data[i] + b.data[i];
  return r;
}

matrix operator-(const matrix& a, const matrix& b) {
  if (!same_shape(a, b)) kelm_raise(28);
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = a.data[i] - b.data[i];
  return r;
}

matrix operator+(double x, const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = x + a.data[i];
  return r;
}

matrix operator-(double x, const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = x - a.data[i];
  return r;
}

matrix operator*(double x, const matrix& a) {
  matrix r = newmat(a.rows, a.cols);
  for (size_t i = 0, n = count(a); i < n; ++i) r.data[i] = x * a.data[i];
  return r;
}

matrix operator*(const matrix& a, double x) { return x * a; }

namespace {
// The products below form r (n x m) = A * b, A(i, k) at a[i*si + k*sk] and b
// p x m.  Every element adds its terms A(i,k)b(k,j) in ascending k, starting
// from 0.0, as the plain triple loop does; only the order in which elements
// are visited changes.

// Inner dimension K known at compile time (the cluster sizes of the model
// code): row i of A is read once, and each element's sum is one unrolled
// chain, the chains of a row independent of one another.
template <int K>
void product_k(const double* __restrict a, size_t si, size_t sk, const double* __restrict b, int n,
               int m, double* __restrict r) {
  for (int i = 0; i < n; ++i) {
    const double* ai = a + static_cast<size_t>(i) * si;
    double av[K];
    // Gathers row i once. For a transposed operand its elements lie sk apart in memory, and the
    // loop over j would otherwise take those strides again for each column.
    for (int k = 0; k < K; ++k) av[k] = ai[static_cast<size_t>(k) * sk];
    double* ri = r + static_cast<size_t>(i) * m;
    for (int j = 0; j < m; ++j) {
      const double* bj = b + j;
      double s = 0.0;
      // Column j of b is read in steps of m. With av = {1, 2} and b = {5, 6, 7, 8} as 2 x 2, j = 0
      // gives 1*5 + 2*7 = 19 and j = 1 gives 1*6 + 2*8 = 22.
      for (int k = 0; k < K; ++k) s = s + av[k] * bj[static_cast<size_t>(k) * m];
      ri[j] = s;
    }
  }
}

// Narrow results keep each element's sum in a register (i-j-k); wider ones
// sweep rows of b (i-k-j), which streams memory better.
void product(const double* __restrict a, size_t si, size_t sk, const double* __restrict b, int n,
             int p, int m, double* __restrict r) {
  if (m == 0) return;
  switch (p) {
    case 0:  // no terms: a or b may hold no block
      // The zeros have to be written because shape_into may have kept a block with old values: 2 x
      // 0 times 0 x 3 is six zeros.
      for (size_t e = 0, len = static_cast<size_t>(n) * m; e < len; ++e) r[e] = 0.0;
      return;
    // Turns the run-time p into the compile-time K; from 9 upwards the general loops below take
    // over.
    case 1: return product_k<1>(a, si, sk, b, n, m, r);
    case 2: return product_k<2>(a, si, sk, b, n, m, r);
    case 3: return product_k<3>(a, si, sk, b, n, m, r);
    case 4: return product_k<4>(a, si, sk, b, n, m, r);
    case 5: return product_k<5>(a, si, sk, b, n, m, r);
    case 6: return product_k<6>(a, si, sk, b, n, m, r);
    case 7: return product_k<7>(a, si, sk, b, n, m, r);
    case 8: return product_k<8>(a, si, sk, b, n, m, r);
    default: break;
  }
  if (m <= 4) {
    for (int i = 0; i < n; ++i) {
      const double* ai = a + static_cast<size_t>(i) * si;
      double* ri = r + static_cast<size_t>(i) * m;
      for (int j = 0; j < m; ++j) {
        const double *x = ai, *y = b + j;
        double s = 0.0;
        for (int k = 0; k < p; ++k, x += sk, y += m) s = s + *x * *y;
        ri[j] = s;
      }
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    double* ri = r + static_cast<size_t>(i) * m;
    // The sums grow over the passes of k, so the row is cleared before the first one; a reused
    // block still holds earlier numbers.
    for (int j = 0; j < m; ++j) ri[j] = 0.0;
    const double* ai = a + static_cast<size_t>(i) * si;
    for (int k = 0; k < p; ++k) {
      const double aik = ai[static_cast<size_t>(k) * sk];
      const double* bk = b + static_cast<size_t>(k) * m;
      for (int j = 0; j < m; ++j) ri[j] = ri[j] + aik * bk[j];
    }
  }
}

}  // namespace

// The block is kept when it has r * c elements.
void shape_into(matrix& out, int r, int c) {
  // Only the number of elements counts: a 2 x 6 block serves a 3 x 4 result. Old values stay in
  // it, so the caller must write every element, as product does.
  if (count(out) != static_cast<size_t>(r) * static_cast<size_t>(c)) {
    out = newmat(r, c);
    return;
  }
  out.rows = r;
  out.cols = c;
}

matrix operator*(const matrix& a, const matrix& b) {
  if (a.cols != b.rows) kelm_raise(30);
  matrix r;
  shape_into(r, a.rows, b.cols);
  product(a.data, a.cols, 1, b.data, a.rows, b.rows, b.cols, r.data);
  return r;
}

void zeros_into(matrix& out, int r, int c) {
  if (count(out) != static_cast<size_t>(r) * static_cast<size_t>(c)) {
    out = newmat(r, c);
    return;
  }
  out.rows = r;
  out.cols = c;
  // Reached only with a kept block. The test keeps memset from being handed the null pointer an
  // empty matrix may carry.
  if (count(out)) std::memset(out.data, 0, count(out) * sizeof(double));
}

void mult_into(const matrix& a, const matrix& b, matrix& out) {
  if (a.cols != b.rows) kelm_raise(30);
  // product writes its result while still reading the operands and declares the pointers
  // __restrict, so an output that is also an operand goes through a temporary. The test compares
  // objects: out must not share a block with a or b through another matrix.
  if (&out == &a || &out == &b) {
    out = a * b;
    return;
  }
  shape_into(out, a.rows, b.cols);
  product(a.data, a.cols, 1, b.data, a.rows, b.rows, b.cols, out.data);
}

void tmult_into(const matrix& a, const matrix& b, matrix& out) {
  if (a.rows != b.rows) kelm_raise(30);
  if (&out == &a || &out == &b) {
    out = transp(a) * b;
    return;
  }
  shape_into(out, a.cols, b.cols);
  // Element (i, k) of the transpose is a(k, i), at k * a.cols + i, hence the strides 1 and a.cols.
  // For a 4 x 3 a, element (2, 1) of the transpose is at 1*3 + 2 = 5.
  product(a.data, 1, a.cols, b.data, a.cols, b.rows, b.cols, out.data);
}

void operator+=(matrix& a, const matrix& b) {
  // Tested before the shapes, so that a running sum can start without rows and take its shape from
  // the first term.
  if (a.rows == 0) {
    a = b;
    return;
  }
  if (!same_shape(a, b)) kelm_raise(33);
  for (size_t i = 0, n = count(a); i < n; ++i) a.data[i] = a.data[i] + b.data[i];
}

void operator-=(matrix& a, const matrix& b) {
  if (!same_shape(a, b)) {
    kelm_printf_err("Kelm: -= encounters improp dimensioned args. Die.\n");
    return;
  }
  for (size_t i = 0, n = count(a); i < n; ++i) a.data[i] = a.data[i] - b.data[i];
}

matrix operator/(const matrix& a, const matrix& b) {
  if (a.cols == 0) return b;
  if (a.cols != b.cols) kelm_raise(9);
  matrix r = newmat(a.rows + b.rows, a.cols);
  // Rows are contiguous, so stacking is two block copies: 2 x 3 above 1 x 3 puts six doubles at
  // the start and three at offset 6.
  if (count(a)) std::memcpy(r.data, a.data, count(a) * sizeof(double));
  if (count(b)) std::memcpy(r.data + count(a), b.data, count(b) * sizeof(double));
  return r;
}

matrix operator||(const matrix& a, const matrix& b) {
  if (a.rows == 0) return b;
  if (a.rows != b.rows) kelm_raise(8);
  matrix r = newmat(a.rows, a.cols + b.cols);
  // Here the rows of both operands interleave in memory, so each row is put together in turn.
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) r(i, j) = a(i, j);
    for (int j = 0; j < b.cols; ++j) r(i, a.cols + j) = b(i, j);
  }
  return r;
}

// Scales rows: element i of the one-column operand multiplies row i of the other. With a = (2, 3)
// as a column and b with rows (1, 4) and (5, 6), the result has rows (2, 8) and (15, 18). Two
// single columns give their elementwise product; if neither operand has exactly one column, code
// 30 is raised.
matrix mult_like_S(const matrix& a, const matrix& b) {
  if (a.rows != b.rows) kelm_raise(30);
  if (b.cols >= 1 && a.cols == 1) {
    matrix r = newmat(a.rows, b.cols);
    for (int i = 0; i < a.rows; ++i)
      for (int j = 0; j < b.cols; ++j) r(i, j) = b(i, j) * a(i, 0);
    return r;
  }
  if (b.cols == 1 && a.cols >= 1) {
    matrix r = newmat(a.rows, a.cols);
    for (int i = 0; i < a.rows; ++i)
      for (int j = 0; j < a.cols; ++j) r(i, j) = a(i, j) * b(i, 0);
    return r;
  }
  kelm_raise(30);
}

// In C++ ^ binds more loosely than * and +, so b * a ^ -1 groups as (b * a) ^ -1 and the inverse
// needs its own parentheses. sweep takes its argument by value, which leaves a unchanged.
matrix operator^(const matrix& a, int p) {
  if (p != -1) kelm_raise(26);
  return sweep(a);
}
