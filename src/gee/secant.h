// Root finder for a correlation parameter: a grid search for the smallest
// |U| followed by secant steps.
#ifndef VEMO_GEE_SECANT_H
#define VEMO_GEE_SECANT_H

#include <cmath>

#include "../matrix/interrupt.h"
#include "pieces.h"
#include "types.h"

matrix kro_generic_eval(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                        double phi, int p, const matrix& alpha);

// The point among lo, lo + step, ... (n of them, step (hi - lo)/n) with the
// smallest |U|; [0] when n < 1 or when no |U| falls below 100000.
matrix kro_grid_minabs(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                       double phi, int p, const matrix& alpha, double lo, double hi, int n);

// Secant iteration from the best grid point x0 and x1 = x0 + step, until the
// last step and the last value are both within tol, a value that is not a
// number appears, or max_iter steps have been taken.  Returns the 4x1 column
// (newest iterate, the three rows of the last evaluation); at the step bound
// the newest iterate too.  With no evaluation at all (max_iter < 1, or a first
// test already met) the last three rows are 0.
matrix kro_secant_solve(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                        double phi, int p, const matrix& alpha, double lo, double hi, int n,
                        double step, double tol, int max_iter);

// The two searches over any evaluation `eval(x)` returning the estimating
// function's column at [x].  The functions above run them on
// kro_generic_eval; the driver runs them on evaluations that reuse one
// cutting of the residuals into clusters for every point.
// The grid with the values of up to four points at a time: eval4(x, u, m)
// sets u[t] to the estimating function's first element at x[t] for t < m
// (the points past the grid's end repeat its last one, and may be
// evaluated too).  The points lo, lo + step, ... in order, each compared
// with the best so far.
template <class Eval4>
double grid_minabs_four(const Eval4& eval4, double lo, double hi, int n) {
  const double step = (hi - lo) / static_cast<double>(n);
  if (n < 1) return 0.0;
  double x = lo, best = 0, b = 100000.0;
  for (int i = 0; i < n; i += 4) {
    kelm_poll_now();  // each point is a pass over the residuals
    const int m = n - i < 4 ? n - i : 4;
    double xs[4], us[4];
    for (int t = 0; t < 4; ++t) {
      xs[t] = t < m ? x : xs[m - 1];
      if (t < m) x = x + step;
    }
    eval4(xs, us, m);
    for (int t = 0; t < m; ++t)
      if (std::fabs(us[t]) < b) {
        b = std::fabs(us[t]);
        best = xs[t];
      }
  }
  return best;
}

// The same grid one point at a time.
template <class Eval>
double grid_minabs_with(const Eval& eval, double lo, double hi, int n) {
  return grid_minabs_four(
      [&](const double* xs, double* us, int m) {
        for (int t = 0; t < m; ++t) {
          if (t > 0) kelm_poll_now();
          us[t] = first_of(eval(xs[t]));
        }
      },
      lo, hi, n);
}

// The secant steps from x0, the best point of a grid.
template <class Eval>
matrix secant_from(const Eval& eval, double x0, double step, double tol, int max_iter) {
  double x1 = x0 + step;
  double fx = 100 * tol;
  matrix e;
  for (int steps = 0; std::fabs(x0 - x1) > tol || std::fabs(fx) > tol; ++steps) {
    if (max_iter < 1 || steps >= max_iter) break;
    kelm_poll_now();
    const double f0 = first_of(eval(x0));
    e = eval(x1);
    fx = first_of(e);
    const double x2 = x1 - (x1 - x0) * fx / (fx - f0);
    x0 = x1;
    x1 = x2;
  }
  return transp(make_row(x1, element_or_zero(e, 0), element_or_zero(e, 1), element_or_zero(e, 2)));
}

template <class Eval>
matrix secant_solve_with(const Eval& eval, double lo, double hi, int n, double step, double tol,
                         int max_iter) {
  return secant_from(eval, grid_minabs_with(eval, lo, hi, n), step, tol, max_iter);
}

#endif
