#include "dec.h"

#include <cmath>

matrix cs(double rho, int n) {
  matrix r = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r(i, j) = i == j ? 1.0 : rho;
  return r;
}

matrix d_cs_d_rho(int n) { return col_1s(n) * transp(col_1s(n)) - ident(n); }

namespace {

// The stand-in for d^theta; the constants and the order of the tests are
// part of the model (the bivariate model builds on the same blocks).
double expo(double d, double theta) {
  if (theta < 0.001) return 1.0;
  if (0.999 < theta && theta < 1.001) return d;
  return std::pow(d, theta);
}

typedef double (*dec_entry)(double g, double theta, double d, double e);

// Every entry is computed from its own pair of rows; both triangles are
// filled separately.
matrix dec_fill(const matrix& params, const matrix& times, double diag, dec_entry f) {
  const int n = times.rows;
  const double g = params(0, 0), theta = params(1, 0);
  matrix r = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) {
        r(i, j) = diag;
        continue;
      }
      const double d = std::fabs(times(j, 0) - times(i, 0));
      r(i, j) = f(g, theta, d, expo(d, theta));
    }
  return r;
}

double v_dec(double g, double, double, double e) { return std::pow(g, e); }

double v_dg(double g, double, double, double e) { return std::pow(g, e) * e / g; }

double v_dt(double g, double, double d, double e) {
  return e * std::pow(g, e) * std::log(d) * std::log(g);
}

double v_dgg(double g, double theta, double d, double e) {
  return (std::pow(d, 2 * theta) - e) * std::pow(g, e - 2);
}

double v_dtt(double g, double theta, double d, double e) {
  const double ld = std::log(d), lg = std::log(g);
  return ld * ld * std::pow(g, e) * lg * (lg * std::pow(d, 2 * theta) + e);
}

double v_dgt(double g, double theta, double d, double e) {
  return std::log(d) * std::pow(g, e - 1) * (std::log(g) * std::pow(d, 2 * theta) + e);
}

}  // namespace

matrix dec(const matrix& params, const matrix& times) {
  return dec_fill(params, times, 1.0, v_dec);
}

matrix d_dec_d_gamma(const matrix& params, const matrix& times) {
  return dec_fill(params, times, 0.0, v_dg);
}

matrix d_dec_d_theta(const matrix& params, const matrix& times) {
  return dec_fill(params, times, 0.0, v_dt);
}

matrix d2_dec_d_gamma2(const matrix& params, const matrix& times) {
  return dec_fill(params, times, 0.0, v_dgg);
}

matrix d2_dec_d_theta2(const matrix& params, const matrix& times) {
  return dec_fill(params, times, 0.0, v_dtt);
}

matrix d2_dec_d_gamma_d_theta(const matrix& params, const matrix& times) {
  return dec_fill(params, times, 0.0, v_dgt);
}
