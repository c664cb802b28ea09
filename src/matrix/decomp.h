// Dense decompositions: sweep inverse, determinant, Cholesky, LDL'.
// No pivoting and no tolerance.
#ifndef VEMO_MATRIX_DECOMP_H
#define VEMO_MATRIX_DECOMP_H

#include "value.h"

matrix sweep(matrix a);
void isweep(matrix& a);
matrix symdet(const matrix& a);
matrix chol(matrix a);
matrix LDLt(matrix a);

#endif
