// Response families: the scalar functions from which the four families are
// built, and the table that selects them by family code.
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

// Quasi-likelihoods Q(y, mu), observation first.
double ql_constv(double y, double mu);
double ql_bincomplv(double y, double mu);
double ql_identv(double y, double mu);
double ql_quadrv(double y, double mu);

struct gee_family {
  int code;  // a gee_family_code
  double (*linkinv)(double eta);
  double (*mu_eta)(double eta);  // d mu / d eta as a function of eta
  double (*variance)(double mu);
  double (*quasi)(double y, double mu);
};

// Selects by gee_family_code (codes.h).  Returns false, leaving *out alone, for any other code.
bool gee_family_select(int code, gee_family* out);

#endif
