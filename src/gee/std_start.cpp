/*
 * Standardizes a design in place, fits coefficients on a subset of its rows, then refines them on
 * all rows with a fixed factor. The subset is cut after standardization, so both fits work on the
 * same column scale, and coef carries the first result into the second.
 */
#include "std_start.h"

#include <cstddef>
#include <vector>

#include "design_cross.h"
#include "design_std.h"

bool standardize_and_start(double* z, int n, int p, int icpt, double* centre, double* scale,
                           double* sumsq, double* part_cross, const std_start_rows& r,
                           start_family f, double chol_scale, double refine_tol, double* coef,
                           int threads) {
  design_standardize(z, n, p, icpt, false, centre, scale, sumsq, threads);
  const size_t nn = n, m = r.m, pp = p;
  // the part's rows, as the front end would cut them from the result
  std::vector<double> zs(m * pp), ys(m), ws(m), offs(r.part_has_off ? m : 0);
  for (size_t j = 0; j < pp; ++j)
    for (size_t i = 0; i < m; ++i) zs[j * m + i] = z[j * nn + r.part[i]];
  for (size_t i = 0; i < m; ++i) {
    ys[i] = r.y[r.part[i]];
    ws[i] = r.w[r.part[i]];
    if (r.part_has_off) offs[i] = r.off[r.part[i]];
  }
  design_cross(zs.data(), r.m, p, nullptr, part_cross);
  const start_rows part{zs.data(), r.m,       p,
                        ys.data(), ws.data(), r.part_has_off ? offs.data() : nullptr};
  std::vector<double> chol(pp * pp);
  if (!start_irls(part, f, true, part_cross, false, 1e-2, std_start_part_steps, coef, chol.data()))
    return false;
  // Scaling the factor by s scales chol' chol by s squared: a chol_scale of 2 makes the fixed
  // matrix four times as large, and each refinement step correspondingly shorter.
  for (double& c : chol) c = c * chol_scale;
  const start_rows all{z, n, p, r.y, r.w, r.off};
  return start_refine(all, f, chol.data(), refine_tol, std_start_refine_steps, coef, threads);
}
