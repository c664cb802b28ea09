// Element-wise maps and reductions.
#ifndef VEMO_MATRIX_MAPS_H
#define VEMO_MATRIX_MAPS_H

#include "value.h"

// Element-wise maps take a plain function pointer or a fixed function and return a new matrix by
// value, while the reductions collapse a matrix into one double.
matrix apply_elwise(const matrix& a, double (*f)(double));
matrix dapply_elwise(const matrix& a, const matrix& b, double (*f)(double, double));
matrix matlog(const matrix& a);
matrix matexp(const matrix& a);
matrix matsqrt(const matrix& a);
matrix matabs(const matrix& a);
double max(const matrix& a);
double min(const matrix& a);
double elsum(const matrix& a);
double trace(const matrix& a);
double matmaxabs(const matrix& a);

#endif
