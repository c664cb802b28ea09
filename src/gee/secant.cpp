/*
 * Binds an estimating function and its fixed arguments into a callable of one number, which the
 * grid and secant templates evaluate as a 1 x 1 alpha.
 */
#include "secant.h"

matrix kro_generic_eval(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                        double phi, int p, const matrix& alpha) {
  return f(r, id, times, phi, p, alpha);
}

namespace {
// Keeps references, so it must not outlive the matrices passed in.
struct generic_eval {
  gee_estfun f;
  const matrix &r, &id, &times;
  double phi;
  int p;
  matrix operator()(double x) const { return kro_generic_eval(f, r, id, times, phi, p, mat11(x)); }
};
}  // namespace

matrix kro_grid_minabs(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                       double phi, int p, const matrix&, double lo, double hi, int n) {
  return mat11(grid_minabs_with(generic_eval{f, r, id, times, phi, p}, lo, hi, n));
}

// The unnamed matrix is ignored, as the grid supplies the start. With n = 20 and max_iter = 10, f
// runs at most 20 + 2 * 10 = 40 times.
matrix kro_secant_solve(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                        double phi, int p, const matrix&, double lo, double hi, int n, double step,
                        double tol, int max_iter) {
  return secant_solve_with(generic_eval{f, r, id, times, phi, p}, lo, hi, n, step, tol, max_iter);
}
