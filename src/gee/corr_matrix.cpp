/*
 * Two estimators that return a dim x dim alpha over positions. One reshapes the caller's start
 * values; the other makes two passes over the clusters, first for the largest position, which
 * fixes dim, then for residual products and pair counts, whose means are divided by pair_scale's
 * result.
 */
#include "corr_matrix.h"

#include <cmath>
#include <cstddef>

#include "ar1.h"
#include "pieces.h"

matrix fixed_alp(const matrix&, const matrix&, const matrix&, double, int,
                 const matrix& alpha_start, double, int) {
  const int na = length(alpha_start);
  const int dim = static_cast<int>(std::lround(std::sqrt(static_cast<double>(na))));
  // Five elements give dim 2, and 4 != 5 raises; none give dim 0.
  if (dim < 1 || dim * dim != na) kelm_raise(43);  // not a square matrix's elements
  matrix a = newmat(dim, dim);
  // The start value is read column by column: with dim 2, element 1 lands in a(1, 0).
  for (int u = 0; u < dim; ++u)
    for (int v = 0; v < dim; ++v) a(u, v) = alpha_start.data[static_cast<size_t>(v) * dim + u];
  return a;
}

namespace {
// Positions are whole numbers stored as double, used truncated.
int slot(double t, int dim) {
  const double u = std::trunc(t);
  // Negated so that NaN fails too; -0.5 truncates to zero and passes.
  if (!(u >= 0 && u < dim)) kelm_raise(44);
  return static_cast<int>(u);
}
}  // namespace

matrix unstr_corr_alp(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                      const matrix&, double, int) {
  const cluster_runs runs = runs_of(id, r, times);
  if (r.cols < 1 || times.cols < 1) kelm_raise(44);
  auto at = [](const matrix& x, int row) { return x.data[static_cast<size_t>(row) * x.cols]; };
  double top = 0;
  for (int k = 0; k < runs.count; ++k) {
    const int n = runs.rows(k);
    for (int j = 0; j < n; ++j) {
      const double t = std::trunc(at(times, runs.first(k) + j));
      if (t > top) top = t;
    }
  }
  // Tested before the cast to int, which an infinite top would make undefined.
  if (!(top < 46340)) kelm_raise(43);  // T*T must stay a valid element count
  const int dim = 1 + static_cast<int>(top);
  const double s = pair_scale(r, id, times, phi, p);
  matrix sum = newmat(dim, dim), cnt = newmat(dim, dim);
  for (int k = 0; k < runs.count; ++k) {
    const int n = runs.rows(k), base = runs.first(k);
    for (int j = 0; j < n; ++j) {
      const int u = slot(at(times, base + j), dim);
      for (int l = j + 1; l < n; ++l) {
        const int v = slot(at(times, base + l), dim);
        const double e = at(r, base + j) * at(r, base + l);
        // Two rows at one position add to the diagonal, which the final loop overwrites with 1.
        sum(u, v) = sum(u, v) + e;
        sum(v, u) = sum(v, u) + e;
        cnt(u, v) = cnt(u, v) + 1;
        cnt(v, u) = cnt(v, u) + 1;
      }
    }
  }
  matrix a = newmat(dim, dim);
  for (int u = 0; u < dim; ++u)
    for (int v = 0; v < dim; ++v)
      a(u, v) = u == v ? 1.0 : (cnt(u, v) > 0 ? sum(u, v) / cnt(u, v) / s : 0.0);
  return a;
}
