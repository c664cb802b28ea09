// Products and sums for the loops over clusters, written into matrices the
// caller keeps from one cluster to the next, so that a loop does not
// allocate a temporary for every operation of every cluster.  Each computes
// exactly what the expression in its comment computes with the operators of
// the matrix library: the same terms, added in the same order from the same
// 0.0, and the same error code for arguments that do not conform.  An output
// must not be one of the inputs.
#ifndef VEMO_GAUSSIAN_INPLACE_H
#define VEMO_GAUSSIAN_INPLACE_H

#include "../matrix/matrix"

// m becomes r x c; its block is replaced only when the shape changes, and
// its elements are then unspecified.
void reshape(matrix& m, int r, int c);

// (mult_into and tmult_into, out = a * b and transp(a) * b, come from the
// matrix library.)
// out = y - x * beta
void resid_into(const matrix& y, const matrix& x, const matrix& beta, matrix& out);
void outer_into(const matrix& a, const matrix& b, matrix& out);  // out = a * transp(b)
// out = a * transp(b) - v
void outer_minus_into(const matrix& a, const matrix& b, const matrix& v, matrix& out);
void minus_into(const matrix& a, const matrix& b, matrix& out);  // out = a - b

void copy_into(const matrix& a, matrix& out);             // out = a
void scale_inplace(double x, matrix& a);                  // a = x * a
void scale_into(double x, const matrix& a, matrix& out);  // out = x * a
void add_inplace(matrix& acc, const matrix& b);           // acc += b
void plus_inplace(matrix& acc, const matrix& b);          // acc = acc + b (no empty start)
void sub_inplace(matrix& acc, const matrix& b);           // acc = acc - b

double trace_of_prod(const matrix& a, const matrix& b);  // trace(a * b)

// sum of a(i, 0) * b(i, 0) over the rows of two columns, in row order from 0.0
inline double dot_col(const matrix& a, const matrix& b) {
  double s = 0.0;
  for (int i = 0; i < a.rows; ++i) s = s + a(i, 0) * b(i, 0);
  return s;
}

#endif
