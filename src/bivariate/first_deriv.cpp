// First derivatives of the covariance, one per parameter.  The within-series
// members take their block from the damped-exponential derivatives; the
// cross members differ only in their entry formula.
#include <cmath>

#include "../gaussian/dec.h"
#include "bivariate.h"
#include "blocks.h"

namespace {

double dg12_entry(double g, double x, double) { return std::pow(g, x - 1) * x; }

double dt_entry(double g, double x, double lag) {
  return std::pow(g, x) * x * std::log(lag) * std::log(g);
}

// R of the series in its diagonal block and the derivative of s by that
// series' variance times C0 in the cross block.
matrix variance_member(const matrix& parm, const matrix& time, int series) {
  return abv::trapped([&] {
    abv::need_entries(parm, 9);
    const double v1 = parm(2, 0), v2 = parm(5, 0);
    const matrix T = abv::first_half(time);
    const matrix r = dec(rowseg(parm, series == 1 ? 0 : 3, 2), T);
    const matrix c0 = abv::c0_block(T, parm(6, 0), parm(7, 0), parm(8, 0));
    const double ds =
        series == 1 ? (0.5 / std::sqrt(v1)) * std::sqrt(v2) : (0.5 / std::sqrt(v2)) * std::sqrt(v1);
    return series == 1 ? abv::assemble(T.rows, r, ds * c0, matrix())
                       : abv::assemble(T.rows, matrix(), ds * c0, r);
  });
}

}  // namespace

matrix dabv_dg1(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 1, d_dec_d_gamma, true);
}
matrix dabv_dt1(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 1, d_dec_d_theta, true);
}
matrix dabv_dv1(const matrix& parm, const matrix& time) { return variance_member(parm, time, 1); }

matrix dabv_dg2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 2, d_dec_d_gamma, true);
}
matrix dabv_dt2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 2, d_dec_d_theta, true);
}
matrix dabv_dv2(const matrix& parm, const matrix& time) { return variance_member(parm, time, 2); }

matrix dabv_dg12(const matrix& parm, const matrix& time) {
  return abv::cross_member(parm, time, 1.0, dg12_entry, abv::both_sides, true);
}
matrix dabv_dt12(const matrix& parm, const matrix& time) {
  return abv::cross_member(parm, time, 0.0, dt_entry, abv::upper_only);
}
matrix dabv_dt21(const matrix& parm, const matrix& time) {
  return abv::cross_member(parm, time, 0.0, dt_entry, abv::lower_only);
}
