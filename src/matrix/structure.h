// Structural operations: selection, segments, diagonals, bands, sequences,
// special matrices, clusters and sorting.
#ifndef VEMO_MATRIX_STRUCTURE_H
#define VEMO_MATRIX_STRUCTURE_H

#include <vector>

#include "value.h"

matrix rowseg(const matrix& a, int start, int count);
matrix corner(const matrix& a, int r, int c);
void plug(const matrix& s, matrix& t, int r, int c);
matrix delete_row(const matrix& a, int k);
matrix delete_col(const matrix& a, int k);
matrix extract_diag(const matrix& a);
matrix form_diag(const matrix& v);
matrix vec2diag(matrix& v);
matrix band(const matrix& a, int k);
matrix seq(int from, int to, int by);
matrix col_1s(int n);
matrix Kmat(int n);
matrix lowutri(const matrix& a);
matrix toeplitz(const matrix& a);

// Clusters are maximal runs of adjacent equal identifiers.
int cluscount(const matrix& id);
// Writes piece k of x into out[k]; out must hold every piece.
int split(const matrix& x, const matrix& id, matrix* out);
// Pieces in a new calloc'd array of cluscount(id) matrices; release with
// free_split.  Never stores more pieces than the array holds.
matrix* split(const matrix& x, const matrix& id);
void free_split(matrix* pieces, int n);
// The number of runs by split's own exact comparison, and the pieces in a
// vector of exactly that size: what model code should use.
int runcount(const matrix& id);
// The first row of every run of id[0..n-1] by that comparison, then n.
std::vector<int> run_starts(const double* id, int n);
std::vector<matrix> split_vec(const matrix& x, const matrix& id);

matrix Msort_on_col(const matrix& a, int k);
int compare(const void* a, const void* b);

#endif
