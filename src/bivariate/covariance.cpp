// The covariance matrix of one cluster and its unscaled cross block.
#include <cmath>

#include "../gaussian/dec.h"
#include "bivariate.h"
#include "blocks.h"

matrix abvdec(const matrix& parm, const matrix& time) {
  return abv::trapped([&] {
    abv::need_entries(parm, 9);
    const matrix p1 = transp(make_row(parm(0, 0), parm(1, 0)));
    const matrix p2 = transp(make_row(parm(3, 0), parm(4, 0)));
    const double v1 = parm(2, 0), v2 = parm(5, 0);
    const double g12 = parm(6, 0), t12 = parm(7, 0), t21 = parm(8, 0);
    const matrix T = abv::first_half(time);
    const matrix a = v1 * dec(p1, T);
    const matrix b = v2 * dec(p2, T);
    const matrix c0 = abv::c0_block(T, g12, t12, t21);
    return abv::assemble(T.rows, a, (std::sqrt(v2) * std::sqrt(v1)) * c0, b);
  });
}

// No trap of its own: a failure reaches the caller's catcher.
matrix adecp(const matrix& cross, const matrix& time) {
  abv::need_entries(cross, 3);
  if (time.rows > 0 && time.cols < 1) kelm_raise(44);
  return abv::c0_block(time, cross(0, 0), cross(1, 0), cross(2, 0));
}
