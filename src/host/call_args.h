// The arguments and results of the .Call routines.  Each input is checked
// against what the routine reads (its type and length) before the core sees
// it, and is then read where R holds it: no copy, and nothing is written
// into it.  Outputs are fresh vectors, filled with zeros (what the core
// leaves unwritten stays zero) and returned as a named list.  A refusal is
// an R error in words naming the routine and the argument; the checks run
// before any C++ object exists, so R's jump leaves nothing behind.
#ifndef VEMO_HOST_CALL_ARGS_H
#define VEMO_HOST_CALL_ARGS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

// A double vector of exactly len values (len < 0: any length).
double* call_real(const char* fn, const char* arg, SEXP x, R_xlen_t len);
// An integer vector of exactly len values (len < 0: any length).
int* call_int(const char* fn, const char* arg, SEXP x, R_xlen_t len);
// One integer, or one double.
int call_int1(const char* fn, const char* arg, SEXP x);
double call_real1(const char* fn, const char* arg, SEXP x);
// A count of threads: one positive integer.
int call_threads(const char* fn, SEXP threads);
// One integer, 0 or 1 (NA is refused rather than taken for true).
int call_flag(const char* fn, const char* arg, SEXP x);
// Values that must all be finite (the small arrays the routines take as
// parameters; the large ones come checked from the fit).
void call_finite(const char* fn, const char* arg, const double* x, R_xlen_t len);
// The cluster identifiers of n rows: doubles, all finite (a value that is not
// a number would stand as a cluster of its own, splitting the one it is in).
double* call_ids(const char* fn, const char* arg, SEXP x, R_xlen_t n);
// A double vector of 1 to INT_MAX values, all finite (a model's parameters
// of any number): its length, the values in *out.
int call_params(const char* fn, const char* arg, SEXP x, double** out);
// A double matrix: its rows and columns, each at least 1 and within int.
struct call_matrix {
  double* x;
  int n, p;
};
call_matrix call_design(const char* fn, const char* arg, SEXP x);

// The outputs of one call, in order, each protected until call_outs_list
// makes the named list of them (which unprotects them all).
enum { CALL_MAX_OUTS = 24 };
struct call_outs {
  const char* names[CALL_MAX_OUTS];
  SEXP values[CALL_MAX_OUTS];
  int count;
};
double* call_out_real(call_outs& o, const char* name, R_xlen_t len);
int* call_out_int(call_outs& o, const char* name, R_xlen_t len);
// A double matrix n x p holding a copy of x, for a routine that works on
// its input in place.
double* call_out_copy(call_outs& o, const char* name, const call_matrix& x);
SEXP call_outs_list(call_outs& o);

#endif
