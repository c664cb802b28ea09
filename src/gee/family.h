// Response families: the scalar functions from which the families (five
// variance functions, each with one or more links) are built, and the table
// that selects them by family code.
#ifndef VEMO_GEE_FAMILY_H
#define VEMO_GEE_FAMILY_H

#include "codes.h"

double muxcomp(double x);
double square(double x);
double recip(double x);
double nqrecip(double x);
double const1(double x);
double dident(double x);
double reciproot(double x);
double alogit(double x);
double alogitxcomp(double x);
double Log(double x);

// Means and their derivatives d mu / d eta for the links beyond the four
// canonical ones.  The probit and complementary log-log keep the bounds of
// R's binomial links, so that the engine's means are the ones the front end
// forms from the family object.
double probit_mu(double eta);
double probit_dmu(double eta);
double cloglog_mu(double eta);
double cloglog_dmu(double eta);
double twice(double x);  // d (eta^2) / d eta: the square-root link
double cube(double x);
double nhrecip32(double x);  // d (eta^-1/2) / d eta: the 1 / mu^2 link

// Quasi-likelihoods Q(y, mu), observation first.
double ql_constv(double y, double mu);
double ql_bincomplv(double y, double mu);
double ql_identv(double y, double mu);
double ql_quadrv(double y, double mu);
double ql_cubev(double y, double mu);

struct gee_family {
  int code;  // a gee_family_code
  double (*linkinv)(double eta);
  double (*mu_eta)(double eta);  // d mu / d eta as a function of eta
  double (*variance)(double mu);
  double (*quasi)(double y, double mu);
};

// Selects by gee_family_code (codes.h).  Returns false, leaving *out alone, for any other code.
bool gee_family_select(int code, gee_family* out);

// The variance function of a family code, as the code of the canonical
// family that has it (family_gaussian ... family_gamma,
// family_inverse_gaussian); 0 for an unknown code.
int family_variance_code(int code);

#endif
