// Arithmetic operators.  Empty-start rules: +=, || and / return the right
// operand when the left one has no rows (for /, no columns).
#ifndef VEMO_MATRIX_ARITH_H
#define VEMO_MATRIX_ARITH_H

#include "value.h"

matrix transp(const matrix& a);
matrix operator++(const matrix& a);  // ++a is transp(a); a is unchanged
matrix operator+(const matrix& a, const matrix& b);
matrix operator-(const matrix& a, const matrix& b);
matrix operator+(double x, const matrix& a);
matrix operator-(double x, const matrix& a);
matrix operator*(double x, const matrix& a);
matrix operator*(const matrix& a, double x);
matrix operator*(const matrix& a, const matrix& b);
void operator+=(matrix& a, const matrix& b);
void operator-=(matrix& a, const matrix& b);
matrix operator/(const matrix& a, const matrix& b);   // a above b
matrix operator||(const matrix& a, const matrix& b);  // [a b]
matrix mult_like_S(const matrix& a, const matrix& b);
matrix operator^(const matrix& a, int p);  // p = -1 only: sweep(a)

// Forms that write into a matrix the caller keeps, for loops that would
// otherwise build and drop a small matrix per cluster.  Each computes every
// element with exactly the operations of its operator form; out's block is
// reused when it already has the result's number of elements.
void zeros_into(matrix& out, int r, int c);                      // newmat(r, c)
void shape_into(matrix& out, int r, int c);                      // r x c, contents left as they are
void mult_into(const matrix& a, const matrix& b, matrix& out);   // a * b
void tmult_into(const matrix& a, const matrix& b, matrix& out);  // transp(a) * b

#endif
