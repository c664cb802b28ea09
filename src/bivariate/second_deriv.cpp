// Second derivatives of the covariance for the 23 pairs that have one.
#include <cmath>

#include "../gaussian/dec.h"
#include "bivariate.h"
#include "blocks.h"

namespace {

// Second derivative of g^x by g: at x = 1 it is 0, at x = 2 it is 2 whatever g is.
double g12_2_entry(double g, double x, double) { return std::pow(g, x - 2) * x * (x - 1); }

// Derivative of dg12_entry by theta, using dx/dtheta = x log(lag): the factor x yields the lone x,
// and the power g^(x-1) yields log(g) x^2. At lag 1 the logarithm makes it 0.
double g12_t_entry(double g, double x, double lag) {
  return std::log(lag) * std::pow(g, x - 1) * (std::log(g) * x * x + x);
}

// Derivative of dt_entry by the same theta. Both x and g^x depend on theta, and each contributes
// another log(lag), hence ld squared.
double t_2_entry(double g, double x, double lag) {
  const double ld = std::log(lag), lg = std::log(g);
  return ld * ld * std::pow(g, x) * ((lg * x * x + x) * lg);
}

// The second derivative of s by one variance, times C0 = adecp in the cross
// block.
matrix variance_2_member(const matrix& parm, const matrix& time, int series) {
  // Each variance multiplies its own diagonal block linearly, so those second derivatives vanish
  // and the diagonal blocks are passed empty.
  return abv::trapped([&] {
    abv::need_entries(parm, 9);
    const double v1 = parm(2, 0), v2 = parm(5, 0);
    const matrix T = abv::first_half(time);
    // s varies as sqrt(v1 v2), so the factor is -1/4 v^(-3/2) times the root of the other
    // variance. With v1 = 4, v2 = 9 and series 1: 1 / (2 * 4) = 0.125, times -0.25 is -0.03125,
    // times 3 is -0.09375.
    const double dds = series == 1 ? ((1 / (std::sqrt(v1) * v1)) * -0.25) * std::sqrt(v2)
                                   : ((1 / (std::sqrt(v2) * v2)) * -0.25) * std::sqrt(v1);
    return abv::assemble(T.rows, matrix(), dds * adecp(rowseg(parm, 6, 3), T), matrix());
  });
}

// A cross first derivative times the derivative of log s by one variance.
matrix variance_cross_member(const matrix& parm, const matrix& time, int series, abv_fn first) {
  // The cross derivatives carry s as a common factor, and d log s / dv = 1 / (2v), so scaling the
  // whole matrix is enough; v = 4 gives 0.125. This holds only for a first that is proportional to
  // s throughout, which is why the within-series derivatives don't come through here.
  return abv::trapped([&] {
    const double v = abv::entry(parm, series == 1 ? 2 : 5);
    return ((1 / v) * 0.5) * first(parm, time);
  });
}

}  // namespace

matrix d2abv_dg1_2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 1, d2_dec_d_gamma2, true);
}
matrix d2abv_dt1_2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 1, d2_dec_d_theta2, true);
}
matrix d2abv_dg1dt1(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 1, d2_dec_d_gamma_d_theta, true);
}
// The variance is a plain factor of the series' block, so differentiating dabv_dg1 by it leaves
// the gamma derivative alone: same builder, but false as the last argument where dabv_dg1 has
// true.
matrix d2abv_dg1dv1(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 1, d_dec_d_gamma, false);
}
matrix d2abv_dt1dv1(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 1, d_dec_d_theta, false);
}
matrix d2abv_dv1_2(const matrix& parm, const matrix& time) {
  return variance_2_member(parm, time, 1);
}

matrix d2abv_dg2_2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 2, d2_dec_d_gamma2, true);
}
matrix d2abv_dt2_2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 2, d2_dec_d_theta2, true);
}
matrix d2abv_dg2dt2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 2, d2_dec_d_gamma_d_theta, true);
}
matrix d2abv_dg2dv2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 2, d_dec_d_gamma, false);
}
matrix d2abv_dt2dv2(const matrix& parm, const matrix& time) {
  return abv::series_member(parm, time, 2, d_dec_d_theta, false);
}
matrix d2abv_dv2_2(const matrix& parm, const matrix& time) {
  return variance_2_member(parm, time, 2);
}

matrix d2abv_dv1dg12(const matrix& parm, const matrix& time) {
  return variance_cross_member(parm, time, 1, dabv_dg12);
}
matrix d2abv_dv1dt12(const matrix& parm, const matrix& time) {
  return variance_cross_member(parm, time, 1, dabv_dt12);
}
matrix d2abv_dv1dt21(const matrix& parm, const matrix& time) {
  return variance_cross_member(parm, time, 1, dabv_dt21);
}
matrix d2abv_dv2dg12(const matrix& parm, const matrix& time) {
  return variance_cross_member(parm, time, 2, dabv_dg12);
}
matrix d2abv_dv2dt12(const matrix& parm, const matrix& time) {
  return variance_cross_member(parm, time, 2, dabv_dt12);
}
matrix d2abv_dv2dt21(const matrix& parm, const matrix& time) {
  return variance_cross_member(parm, time, 2, dabv_dt21);
}

// The constant 0.0 is the derivative of the 1.0 that dabv_dg12 passes in the same place.
matrix d2abv_dg12_2(const matrix& parm, const matrix& time) {
  return abv::cross_member(parm, time, 0.0, g12_2_entry, abv::both_sides);
}
// The side must match that of the first derivative by the same theta: upper for theta12, lower for
// theta21. As the two thetas act on opposite sides, their mixed second derivative is zero and has
// no function here.
matrix d2abv_dg12dt12(const matrix& parm, const matrix& time) {
  return abv::cross_member(parm, time, 0.0, g12_t_entry, abv::upper_only);
}
matrix d2abv_dg12dt21(const matrix& parm, const matrix& time) {
  return abv::cross_member(parm, time, 0.0, g12_t_entry, abv::lower_only);
}
matrix d2abv_dt12_2(const matrix& parm, const matrix& time) {
  return abv::cross_member(parm, time, 0.0, t_2_entry, abv::upper_only);
}
matrix d2abv_dt21_2(const matrix& parm, const matrix& time) {
  return abv::cross_member(parm, time, 0.0, t_2_entry, abv::lower_only);
}
