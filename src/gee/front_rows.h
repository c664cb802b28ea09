// The front end's work on every row of the design: the matrix from its
// columns, the check that every value is finite, the linear predictor and
// the largest residual of a start.  Each result is per row, or a maximum or
// a flag, formed over ranges of rows on the blocks' threads: the same on any
// number of threads.  The products take their terms in the order of the
// reference BLAS matrix-vector product (column by column from 0.0), so that
// they are R's `Z %*% b` to the last bit.
#ifndef VEMO_GEE_FRONT_ROWS_H
#define VEMO_GEE_FRONT_ROWS_H

// Rows a range of the per-row work holds.
const long front_block_rows = 32768;

// One column of a design: doubles, or integers whose na value stands for a
// missing one (written as na_real), or (both null) a column of ones.
struct design_column {
  const double* real = nullptr;
  const int* whole = nullptr;
};

// out (n x p, by columns) from the columns.
void columns_matrix(const design_column* cols, int p, long n, int na_int, double na_real,
                    int threads, double* out);

// Whether every one of x[0, n) is finite.
bool all_finite(const double* x, long n, int threads);

// out = Z b + off (Z n x p by columns; off null: none added).
void linear_predictor(const double* Z, long n, int p, const double* b, const double* off,
                      int threads, double* out);

// The largest |y - Z b - off| (NaN when one is not finite) and the largest
// |y - mean(y)|, the mean as R's mean() forms it (an extended sum, then its
// correction, on one thread).
void residual_extent(const double* Z, long n, int p, const double* b, const double* y,
                     const double* off, int threads, double* resid_max, double* spread_max);

// The sum of w (y - Z b - off)^2 (the squared Pearson residuals of an
// identity link and a constant variance), each term formed as R forms it
// and added in row order in extended precision, as R's sum() adds: the
// terms on threads, the sum on one.
double squares_sum(const double* Z, long n, int p, const double* b, const double* y,
                   const double* off, const double* w, int threads);

// out = c / x (over true) or x / c, row by row.
void divide_rows(const double* x, long n, double c, bool over, int threads, double* out);

// out = k as doubles.
void doubles_of(const int* k, long n, int threads, double* out);

// The smallest and largest of x[0, n) (n > 0); both NaN when one is.
void range_of(const double* x, long n, int threads, double* lo, double* hi);

// sum((y - m)^2) with m = sum(y) / n, each sum as R's sum() adds (row order,
// extended precision, on one thread).
double deviation_squares(const double* y, long n);

#endif
