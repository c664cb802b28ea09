#include "dec.h"

#include <cmath>

matrix cs(double rho, int n) {
  matrix r = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r(i, j) = i == j ? 1.0 : rho;
  return r;
}

matrix d_cs_d_rho(int n) { return col_1s(n) * transp(col_1s(n)) - ident(n); }

// The order of the tests is part of the model too (the bivariate model
// builds on the same blocks).
double dec_expo(double d, double theta) {
  if (theta < dec_theta_flat_below) return 1.0;
  if (dec_theta_linear_above < theta && theta < dec_theta_linear_below) return d;
  return std::pow(d, theta);
}

// Every entry is a function of gamma, theta and its distance alone, so an
// entry below the diagonal is copied from its mirror image whenever the two
// distances are the same number: fabs(t_i - t_j) and fabs(t_j - t_i) are
// equal unless one is NaN, and those entries are computed on their own.
// The powers and logarithms that several blocks use are computed once per
// entry (log gamma once per call); each block's formula is written as its
// own function would be.  Every element of a block is written, so a block
// of the right shape is reused.
void dec_blocks(const matrix& params, const matrix& times, const dec_set& out) {
  const int n = times.rows;
  const double g = params(0, 0), theta = params(1, 0);
  matrix* const blocks[6] = {out.r, out.dg, out.dt, out.dgg, out.dtt, out.dgt};
  for (int b = 0; b < 6; ++b)
    if (blocks[b]) {
      matrix& m = *blocks[b];
      if (m.rows != n || m.cols != n) m = newmat(n, n);
      const double diag = b == 0 ? 1.0 : 0.0;
      for (int i = 0; i < n; ++i) m(i, i) = diag;
    }
  const bool need_pw = out.r || out.dg || out.dt || out.dtt;
  const bool need_logs = out.dt || out.dtt || out.dgt;
  const bool need_d2t = out.dgg || out.dtt || out.dgt;
  const double lg = need_logs && n > 1 ? std::log(g) : 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      const double d = std::fabs(times(j, 0) - times(i, 0));
      if (j < i && !std::isnan(d)) {
        for (matrix* m : blocks)
          if (m) (*m)(i, j) = (*m)(j, i);
        continue;
      }
      const double e = dec_expo(d, theta);
      const double pw = need_pw ? std::pow(g, e) : 0.0;
      const double ld = need_logs ? std::log(d) : 0.0;
      const double d2t = need_d2t ? std::pow(d, 2 * theta) : 0.0;
      if (out.r) (*out.r)(i, j) = pw;
      if (out.dg) (*out.dg)(i, j) = pw * e / g;
      if (out.dt) (*out.dt)(i, j) = e * pw * ld * lg;
      if (out.dgg) (*out.dgg)(i, j) = (d2t - e) * std::pow(g, e - 2);
      if (out.dtt) (*out.dtt)(i, j) = ld * ld * pw * lg * (lg * d2t + e);
      if (out.dgt) (*out.dgt)(i, j) = ld * std::pow(g, e - 1) * (lg * d2t + e);
    }
}

namespace {
matrix one_block(const matrix& params, const matrix& times, matrix* dec_set::*which) {
  matrix m;
  dec_set s;
  s.*which = &m;
  dec_blocks(params, times, s);
  return m;
}
}  // namespace

matrix dec(const matrix& params, const matrix& times) {
  return one_block(params, times, &dec_set::r);
}

matrix d_dec_d_gamma(const matrix& params, const matrix& times) {
  return one_block(params, times, &dec_set::dg);
}

matrix d_dec_d_theta(const matrix& params, const matrix& times) {
  return one_block(params, times, &dec_set::dt);
}

matrix d2_dec_d_gamma2(const matrix& params, const matrix& times) {
  return one_block(params, times, &dec_set::dgg);
}

matrix d2_dec_d_theta2(const matrix& params, const matrix& times) {
  return one_block(params, times, &dec_set::dtt);
}

matrix d2_dec_d_gamma_d_theta(const matrix& params, const matrix& times) {
  return one_block(params, times, &dec_set::dgt);
}
