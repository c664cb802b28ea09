// .Call entry points of the front end's per-row work on the design
// (src/gee/front_rows.h), reading R's vectors in place; each checks the
// types and lengths it is given.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "../gee/front_rows.h"
#include "front_calls.h"
#include "guard.h"

namespace {

// The n x p design and p coefficients.
void check_product(SEXP Z, SEXP b, const char* fn, long* n, int* p) {
  if (TYPEOF(Z) != REALSXP || TYPEOF(b) != REALSXP)
    Rf_error("%s: the design or coefficients are not doubles", fn);
  SEXP d = Rf_getAttrib(Z, R_DimSymbol);
  if (TYPEOF(d) != INTSXP || XLENGTH(d) != 2) Rf_error("%s: the design is not a matrix", fn);
  *n = INTEGER(d)[0];
  *p = INTEGER(d)[1];
  if (XLENGTH(b) != *p)
    Rf_error("%s: %d coefficients for %d columns", fn, static_cast<int>(XLENGTH(b)), *p);
}

void check_rows(SEXP v, long n, const char* fn, const char* what) {
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != n) Rf_error("%s: %s is not %ld doubles", fn, what, n);
}

}  // namespace

extern "C" SEXP vemo_front_columns(SEXP cols, SEXP intercept, SEXP threads) {
  const char* fn = "vemo_front_columns";
  const int nt = front_threads(threads, fn);
  if (TYPEOF(cols) != VECSXP || TYPEOF(intercept) != LGLSXP || XLENGTH(intercept) != 1)
    Rf_error("%s: the columns are not a list with an intercept flag", fn);
  const bool icpt = LOGICAL(intercept)[0] == TRUE;
  const int k = static_cast<int>(XLENGTH(cols));
  if (k + icpt == 0) Rf_error("%s: no column", fn);
  const R_xlen_t n = k ? XLENGTH(VECTOR_ELT(cols, 0)) : 0;
  if (!k) Rf_error("%s: an intercept alone has no rows", fn);
  for (int j = 0; j < k; ++j) {
    SEXP v = VECTOR_ELT(cols, j);
    if (XLENGTH(v) != n) Rf_error("%s: the columns differ in length", fn);
    if (TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP)
      Rf_error("%s: column %d is not numeric", fn, j + 1);
  }
  // (R_alloc: freed when the call returns, also by an error)
  design_column* c = reinterpret_cast<design_column*>(
      R_alloc(static_cast<size_t>(k + icpt), sizeof(design_column)));
  for (int j = 0; j < k + icpt; ++j) c[j] = design_column();
  for (int j = 0; j < k; ++j) {
    SEXP v = VECTOR_ELT(cols, j);
    if (TYPEOF(v) == REALSXP)
      c[j + icpt].real = REAL(v);
    else
      c[j + icpt].whole = INTEGER(v);
  }
  const int p = k + icpt;
  if (static_cast<double>(n) * p > static_cast<double>(R_XLEN_T_MAX))
    Rf_error("%s: the design is too long", fn);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n * p));
  char msg[HOST_MSG_LEN];
  if (!host_run(fn, msg, [&] { columns_matrix(c, p, n, NA_INTEGER, NA_REAL, nt, REAL(out)); }))
    host_fail(msg);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vemo_front_finite(SEXP x, SEXP threads) {
  const char* fn = "vemo_front_finite";
  const int nt = front_threads(threads, fn);
  if (TYPEOF(x) != REALSXP) Rf_error("%s: the values are not doubles", fn);
  char msg[HOST_MSG_LEN];
  bool ok = true;
  if (!host_run(fn, msg, [&] { ok = all_finite(REAL(x), XLENGTH(x), nt); })) host_fail(msg);
  return Rf_ScalarLogical(ok);
}

extern "C" SEXP vemo_front_eta(SEXP Z, SEXP b, SEXP off, SEXP threads) {
  const char* fn = "vemo_front_eta";
  const int nt = front_threads(threads, fn);
  long n = 0;
  int p = 0;
  check_product(Z, b, fn, &n, &p);
  if (off != R_NilValue) check_rows(off, n, fn, "the offset");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  char msg[HOST_MSG_LEN];
  if (!host_run(fn, msg, [&] {
        linear_predictor(REAL(Z), n, p, REAL(b), off == R_NilValue ? nullptr : REAL(off), nt,
                         REAL(out));
      }))
    host_fail(msg);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vemo_front_resid(SEXP Z, SEXP b, SEXP y, SEXP off, SEXP threads) {
  const char* fn = "vemo_front_resid";
  const int nt = front_threads(threads, fn);
  long n = 0;
  int p = 0;
  check_product(Z, b, fn, &n, &p);
  check_rows(y, n, fn, "the response");
  check_rows(off, n, fn, "the offset");
  if (n < 1) Rf_error("%s: no rows", fn);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  char msg[HOST_MSG_LEN];
  if (!host_run(fn, msg, [&] {
        residual_extent(REAL(Z), n, p, REAL(b), REAL(y), REAL(off), nt, REAL(out), REAL(out) + 1);
      }))
    host_fail(msg);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vemo_front_squares(SEXP Z, SEXP b, SEXP y, SEXP off, SEXP w, SEXP threads) {
  const char* fn = "vemo_front_squares";
  const int nt = front_threads(threads, fn);
  long n = 0;
  int p = 0;
  check_product(Z, b, fn, &n, &p);
  check_rows(y, n, fn, "the response");
  check_rows(off, n, fn, "the offset");
  check_rows(w, n, fn, "the weights");
  char msg[HOST_MSG_LEN];
  double s = 0;
  if (!host_run(fn, msg,
                [&] { s = squares_sum(REAL(Z), n, p, REAL(b), REAL(y), REAL(off), REAL(w), nt); }))
    host_fail(msg);
  return Rf_ScalarReal(s);
}

extern "C" SEXP vemo_front_divide(SEXP x, SEXP c, SEXP over, SEXP threads) {
  const char* fn = "vemo_front_divide";
  const int nt = front_threads(threads, fn);
  if (TYPEOF(x) != REALSXP || TYPEOF(c) != REALSXP || XLENGTH(c) != 1 || TYPEOF(over) != LGLSXP ||
      XLENGTH(over) != 1)
    Rf_error("%s: not doubles, a double and a flag", fn);
  const long n = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  char msg[HOST_MSG_LEN];
  if (!host_run(fn, msg, [&] {
        divide_rows(REAL(x), n, REAL(c)[0], LOGICAL(over)[0] == TRUE, nt, REAL(out));
      }))
    host_fail(msg);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vemo_front_double(SEXP k, SEXP threads) {
  const char* fn = "vemo_front_double";
  const int nt = front_threads(threads, fn);
  if (TYPEOF(k) != INTSXP) Rf_error("%s: not integers", fn);
  const long n = XLENGTH(k);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  char msg[HOST_MSG_LEN];
  if (!host_run(fn, msg, [&] { doubles_of(INTEGER(k), n, nt, REAL(out)); })) host_fail(msg);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vemo_front_range(SEXP x, SEXP threads) {
  const char* fn = "vemo_front_range";
  const int nt = front_threads(threads, fn);
  if (TYPEOF(x) != REALSXP || XLENGTH(x) < 1) Rf_error("%s: not one or more doubles", fn);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  char msg[HOST_MSG_LEN];
  if (!host_run(fn, msg, [&] { range_of(REAL(x), XLENGTH(x), nt, REAL(out), REAL(out) + 1); }))
    host_fail(msg);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vemo_front_spread(SEXP y) {
  const char* fn = "vemo_front_spread";
  if (TYPEOF(y) != REALSXP || XLENGTH(y) < 1) Rf_error("%s: not one or more doubles", fn);
  char msg[HOST_MSG_LEN];
  double q = 0;
  if (!host_run(fn, msg, [&] { q = deviation_squares(REAL(y), XLENGTH(y)); })) host_fail(msg);
  return Rf_ScalarReal(q);
}
