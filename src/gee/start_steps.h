// Steps of the independence fit that give a vemo() fit its start values,
// compiled: the front end's own R steps (iteratively reweighted least
// squares, then steps with a fixed matrix) for the canonical binomial and
// Poisson links and for least squares, each product, sum and solve formed
// in the order of the reference BLAS and LAPACK routines that R's
// crossprod, %*%, chol and backsolve call, so that the start, and so the
// fit, is the same to the last bit.  Where R's steps would stop (a mean out
// of range, a singular system, a step that is not finite, no settling)
// these return false and leave the case to them.
#ifndef VEMO_GEE_START_STEPS_H
#define VEMO_GEE_START_STEPS_H

// The family and link of the steps (codes of the front end's call).
enum start_family { start_logit = 1, start_log = 2, start_identity = 3 };

// Columns up to which LAPACK's Cholesky factorization is its unblocked
// recursion, the one written out here.
constexpr int start_max_cols = 64;

// The rows of a step: z (n x p, column after column), the response, the
// prior weights and the offset (null: none, which R's steps tell by no
// element being non-zero).
struct start_rows {
  const double* z;
  int n, p;
  const double* y;
  const double* w;
  const double* off;
};

// Steps of iteratively reweighted least squares from the family's own
// start (have_beta false) or from beta, until a step moves no coefficient
// by more than step_tol (one step for least squares), at most maxit.  many:
// the weighted cross-product of the compiled sums (design_cross), else as
// crossprod(Z, Z * wt); cross: Z'Z for a step whose weights are all 1 (may
// be null).  beta (p) in and out; chol (p x p) the upper Cholesky factor of
// the last system, zeros below.  p at most start_max_cols.
bool start_irls(const start_rows& d, start_family f, bool many, const double* cross, bool have_beta,
                double step_tol, int maxit, double* beta, double* chol);

// Steps with the fixed matrix chol' chol from beta: each adds
// chol^-1 chol'^-1 Z'(w (y - mu)), until one moves no coefficient by more
// than step_tol, at most maxit.  beta in and out.  Each step's per-row work
// and its sums are split over up to `threads` threads, each sum formed whole
// by one of them: the same numbers on any number.
bool start_refine(const start_rows& d, start_family f, const double* chol, double step_tol,
                  int maxit, double* beta, int threads = 1);

// LAPACK's unblocked Cholesky factorization (upper: a = r' r, r in the upper
// triangle of a, n x n with leading dimension lda; the lower triangle is
// not read).  Returns 0, or the order of the first minor that is not
// positive.
int start_chol(double* a, int n, int lda);

#endif
