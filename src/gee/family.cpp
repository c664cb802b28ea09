#include "family.h"

#include <cfloat>
#include <cmath>

double muxcomp(double x) { return (1 - x) * x; }
double square(double x) { return x * x; }
double recip(double x) { return 1.0 / x; }
// Derivative of recip: at x = 2 it gives -0.25, negative because the mean falls as eta rises.
double nqrecip(double x) { return -1.0 / (x * x); }
double const1(double) { return 1.0; }
double dident(double x) { return x; }
double reciproot(double x) { return 1.0 / std::sqrt(x); }

// Where exp overflows the quotient would be inf/inf; the limit is 1.
double alogit(double x) {
  const double t = std::exp(x);
  if (std::isinf(t)) return 1.0;
  return t / (1 + t);
}

double alogitxcomp(double x) {
  // Working from p carries alogit's overflow guard over to the slope: at eta = 800, p is 1 and the
  // result 0, not NaN.
  const double p = alogit(x);
  return (1 - p) * p;
}

double Log(double x) { return std::log(x); }

namespace {
// -qnorm(DBL_EPSILON): beyond it R's probit inverse holds the mean at
// pnorm(+-thresh), away from 0 and 1.
const double probit_thresh = 8.125890664701906;
const double inv_sqrt2 = 0.70710678118654752440;
const double inv_sqrt_2pi = 0.39894228040143267794;
}  // namespace

double probit_mu(double eta) {
  if (eta < -probit_thresh) eta = -probit_thresh;
  if (eta > probit_thresh) eta = probit_thresh;
  // The normal distribution function as half of erfc: 0.5 at eta = 0, and in the lower tail
  // without the cancellation that 1 + erf would suffer.
  return 0.5 * std::erfc(-eta * inv_sqrt2);
}

double probit_dmu(double eta) {
  const double d = inv_sqrt_2pi * std::exp(-0.5 * eta * eta);
  // The floor keeps the slope above zero however far out eta lies; eta itself is not clamped here.
  return d > DBL_EPSILON ? d : DBL_EPSILON;
}

// 1 - exp(-exp(eta)), held inside [eps, 1 - eps].
double cloglog_mu(double eta) {
  // expm1 keeps small means accurate: at eta = -30, exp(eta) is about 9.4e-14, and 1 -
  // exp(-9.4e-14) would keep only about three digits.
  const double mu = -std::expm1(-std::exp(eta));
  if (mu > 1 - DBL_EPSILON) return 1 - DBL_EPSILON;
  return mu > DBL_EPSILON ? mu : DBL_EPSILON;
}

double cloglog_dmu(double eta) {
  if (eta > 700) eta = 700;  // exp(eta) exp(-exp(eta)) is then 0 anyway
  const double d = std::exp(eta) * std::exp(-std::exp(eta));
  return d > DBL_EPSILON ? d : DBL_EPSILON;
}

double twice(double x) { return 2 * x; }

double cube(double x) { return x * x * x; }

// R's mu.eta of the 1 / mu^2 link, -1 / (2 eta^1.5), with its power.
double nhrecip32(double x) { return -1.0 / (2 * std::pow(x, 1.5)); }

double ql_constv(double y, double mu) { return (-(y - mu)) * (y - mu) * 0.5; }

double ql_bincomplv(double y, double mu) {
  // The sum equals y log(mu) + (1 - y) log(1 - mu), so mu must lie strictly between 0 and 1; at mu
  // = 0 and y = 0 the product is -inf * 0, a NaN.
  const double odds = mu / (1 - mu);
  return std::log(odds) * y + std::log(1 - mu);
}

double ql_identv(double y, double mu) { return std::log(mu) * y - mu; }

double ql_quadrv(double y, double mu) { return -(y / mu) - std::log(mu); }

// The integral of (y - t) / t^3 up to mu: -y / (2 mu^2) + 1 / mu.
double ql_cubev(double y, double mu) { return 1.0 / mu - y / (2 * mu * mu); }

namespace {
// The log-link family uses the library exponential itself.
double (*const expo)(double) = static_cast<double (*)(double)>(std::exp);
}  // namespace

bool gee_family_select(int code, gee_family* out) {
  switch (code) {
    case family_gaussian: *out = gee_family{code, dident, const1, const1, ql_constv}; return true;
    case family_binomial:
      *out = gee_family{code, alogit, alogitxcomp, muxcomp, ql_bincomplv};
      return true;
    case family_poisson: *out = gee_family{code, expo, expo, dident, ql_identv}; return true;
    case family_gamma: *out = gee_family{code, recip, nqrecip, square, ql_quadrv}; return true;
    // The quasi-likelihood belongs to the variance function, whatever the link.
    case family_gamma_log: *out = gee_family{code, expo, expo, square, ql_quadrv}; return true;
    case family_binomial_log:
      *out = gee_family{code, expo, expo, muxcomp, ql_bincomplv};
      return true;
    case family_binomial_probit:
      *out = gee_family{code, probit_mu, probit_dmu, muxcomp, ql_bincomplv};
      return true;
    case family_binomial_cloglog:
      *out = gee_family{code, cloglog_mu, cloglog_dmu, muxcomp, ql_bincomplv};
      return true;
    case family_poisson_identity:
      *out = gee_family{code, dident, const1, dident, ql_identv};
      return true;
    case family_poisson_sqrt:
      *out = gee_family{code, square, twice, dident, ql_identv};
      return true;
    case family_gaussian_log: *out = gee_family{code, expo, expo, const1, ql_constv}; return true;
    // mu = eta^-1/2: a linear predictor at or below 0 has no mean (NaN), and the fit fails
    case family_inverse_gaussian:
      *out = gee_family{code, reciproot, nhrecip32, cube, ql_cubev};
      return true;
    case family_inverse_gaussian_log:
      *out = gee_family{code, expo, expo, cube, ql_cubev};
      return true;
    default: return false;
  }
}

int family_variance_code(int code) {
  switch (code) {
    case family_gaussian:
    case family_gaussian_log: return family_gaussian;
    case family_binomial:
    case family_binomial_log:
    case family_binomial_probit:
    case family_binomial_cloglog: return family_binomial;
    case family_poisson:
    case family_poisson_identity:
    case family_poisson_sqrt: return family_poisson;
    case family_gamma:
    case family_gamma_log: return family_gamma;
    case family_inverse_gaussian:
    case family_inverse_gaussian_log: return family_inverse_gaussian;
    default: return 0;
  }
}
