#include "family.h"

#include <cmath>

double muxcomp(double x) { return (1 - x) * x; }
double square(double x) { return x * x; }
double recip(double x) { return 1.0 / x; }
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
  const double p = alogit(x);
  return (1 - p) * p;
}

double Log(double x) { return std::log(x); }

double ql_constv(double y, double mu) { return (-(y - mu)) * (y - mu) * 0.5; }

double ql_bincomplv(double y, double mu) {
  const double odds = mu / (1 - mu);
  return std::log(odds) * y + std::log(1 - mu);
}

double ql_identv(double y, double mu) { return std::log(mu) * y - mu; }

double ql_quadrv(double y, double mu) { return -(y / mu) - std::log(mu); }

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
    default: return false;
  }
}
