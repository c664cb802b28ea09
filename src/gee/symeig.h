// Eigenvalues and eigenvectors of a small symmetric matrix, for the
// symmetric roots of the bias-corrected sandwiches.
#ifndef VEMO_GEE_SYMEIG_H
#define VEMO_GEE_SYMEIG_H

#include "../matrix/matrix"

// a = Q diag(values) Q' for a symmetric n x n a (only the upper triangle is
// read): values (n x 1) and the columns of vectors (n x n).  Cyclic Jacobi
// rotations, accurate to a few rounding steps of the largest eigenvalue;
// returns false when the sweeps do not converge (non-finite input).
bool symeig(const matrix& a, matrix& values, matrix& vectors);

// Q diag(f(values)) Q' from a decomposition by symeig.
matrix symfun(const matrix& values, const matrix& vectors, double (*f)(double));

#endif
