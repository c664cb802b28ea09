#include "secant.h"

#include <cmath>

#include "pieces.h"

matrix kro_generic_eval(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                        double phi, int p, const matrix& alpha) {
  return f(r, id, times, phi, p, alpha);
}

matrix kro_grid_minabs(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                       double phi, int p, const matrix&, double lo, double hi, int n) {
  const double step = (hi - lo) / static_cast<double>(n);
  if (n < 1) return mat11(0.0);
  double x = lo, best = 0, b = 100000.0;
  for (int i = 0; i < n; ++i) {
    const double u = first_of(kro_generic_eval(f, r, id, times, phi, p, mat11(x)));
    if (std::fabs(u) < b) {
      b = std::fabs(u);
      best = x;
    }
    x = x + step;
  }
  return mat11(best);
}

matrix kro_secant_solve(gee_estfun f, const matrix& r, const matrix& id, const matrix& times,
                        double phi, int p, const matrix& alpha, double lo, double hi, int n,
                        double step, double tol, int max_iter) {
  double x0 = first_of(kro_grid_minabs(f, r, id, times, phi, p, alpha, lo, hi, n));
  double x1 = x0 + step;
  double fx = 100 * tol;
  matrix e;
  for (int steps = 0; std::fabs(x0 - x1) > tol || std::fabs(fx) > tol; ++steps) {
    if (max_iter < 1 || steps >= max_iter) break;
    const double f0 = first_of(kro_generic_eval(f, r, id, times, phi, p, mat11(x0)));
    e = kro_generic_eval(f, r, id, times, phi, p, mat11(x1));
    fx = first_of(e);
    const double x2 = x1 - (x1 - x0) * fx / (fx - f0);
    x0 = x1;
    x1 = x2;
  }
  return transp(make_row(x1, element_or_zero(e, 0), element_or_zero(e, 1), element_or_zero(e, 2)));
}
