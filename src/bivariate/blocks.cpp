/*
 * Builds 2m x 2m matrices for one cluster out of m x m blocks. series_member fills one diagonal
 * block and cross_member the off-diagonal pair; both check the parameter length before reading
 * entries, cut the times with first_half and finish in assemble. An error raised on the way ends
 * in trapped, which returns the empty matrix.
 */
#include "blocks.h"

#include <cmath>

namespace abv {

void need_entries(const matrix& parm, int count) {
  if (parm.rows < count) kelm_raise(36);
  if (parm.cols < 1) kelm_raise(44);
}

double entry(const matrix& parm, int k) {
  need_entries(parm, k + 1);
  return parm(k, 0);
}

matrix first_half(const matrix& time) {
  // An odd last row is ignored: 5 rows give m = 2. With m = 0 no time is read, so a missing column
  // is no error.
  const int m = time.rows / 2;
  if (m > 0 && time.cols < 1) kelm_raise(44);
  return rowseg(time, 0, m);
}

matrix cross_block(const matrix& T, double g12, double t12, double t21, double diag, cross_entry f,
                   cross_sides sides) {
  const int m = T.rows;
  matrix c = newmat(m, m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      if (i == j) {
        c(i, j) = diag;
        continue;
      }
      const bool upper = i < j;
      if ((upper && sides == lower_only) || (!upper && sides == upper_only)) continue;
      // The lag is at least 1. Times 0 and 3 with theta 0.5 give lag 4 and x = 2, so gamma12 = 0.5
      // enters C0 as 0.25.
      const double lag = 1 + std::fabs(T(i, 0) - T(j, 0));
      c(i, j) = f(g12, std::pow(lag, upper ? t12 : t21), lag);
    }
  return c;
}

namespace {
double c0_entry(double g12, double x, double) { return std::pow(g12, x); }
}  // namespace

matrix c0_block(const matrix& T, double g12, double t12, double t21) {
  return cross_block(T, g12, t12, t21, g12, c0_entry, both_sides);
}

matrix assemble(int m, const matrix& ul, const matrix& k, const matrix& lr) {
  matrix s = newmat(2 * m, 2 * m);
  if (ul.rows) plug(ul, s, 0, 0);
  if (k.rows) {
    plug(k, s, 0, m);
    plug(transp(k), s, m, 0);
  }
  if (lr.rows) plug(lr, s, m, m);
  return s;
}

}  // namespace abv

namespace abv {

matrix series_member(const matrix& parm, const matrix& time, int series, dec_fn f, bool scaled) {
  return trapped([&] {
    const int first = series == 1 ? 0 : 3;
    // The variance entry is required only when scaled, so an unscaled series 1 member accepts a
    // two-entry vector.
    need_entries(parm, first + (scaled ? 3 : 2));
    const matrix T = first_half(time);
    matrix b = f(rowseg(parm, first, 2), T);
    if (scaled) b = parm(first + 2, 0) * b;
    return series == 1 ? assemble(T.rows, b, matrix(), matrix())
                       : assemble(T.rows, matrix(), matrix(), b);
  });
}

matrix cross_member(const matrix& parm, const matrix& time, double diag, cross_entry f,
                    cross_sides sides, bool say) {
  return trapped(
      [&] {
        need_entries(parm, 9);
        const double s = std::sqrt(parm(5, 0)) * std::sqrt(parm(2, 0));
        const matrix T = first_half(time);
        const matrix k = cross_block(T, parm(6, 0), parm(7, 0), parm(8, 0), diag, f, sides);
        return assemble(T.rows, matrix(), s * k, matrix());
      },
      say);
}

}  // namespace abv
