// .Call entry points of the front end's per-row work on the design
// (src/gee/front_rows.h), reading R's vectors in place; each checks the
// types and lengths it is given.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <climits>

#include "../gee/front_rows.h"
#include "call_args.h"
#include "front_calls.h"
#include "guard.h"

namespace {

// The n x p design Z (no rows or columns allowed) and its p coefficients b.
void check_product(SEXP Z, SEXP b, const char* fn, long* n, int* p) {
  // The type is settled before REAL is applied to Z by the callers; the length is left open
  // because the dimensions give it.
  call_real(fn, "Z", Z, -1);
  // A plain vector has a NULL dim attribute, which fails the type test before INTEGER could read
  // it. R keeps the product of the dimensions equal to the length, so n * p values can be read
  // from Z.
  SEXP d = Rf_getAttrib(Z, R_DimSymbol);
  if (TYPEOF(d) != INTSXP || XLENGTH(d) != 2)
    Rf_error("%s: argument 'Z' must be a matrix (it has no two dimensions)", fn);
  *n = INTEGER(d)[0];
  *p = INTEGER(d)[1];
  // A design of no columns therefore needs an empty b.
  call_real(fn, "b", b, *p);
}

// One logical, TRUE or FALSE (NA is refused rather than taken for false).
bool check_lgl(SEXP v, const char* fn, const char* arg) {
  // Type, length and value are tested in this order because each test makes the next read valid:
  // LOGICAL needs a logical vector, and element 0 needs a vector that is not empty.
  if (TYPEOF(v) != LGLSXP)
    Rf_error("%s: argument '%s' must be of type logical, not %s", fn, arg, Rf_type2char(TYPEOF(v)));
  if (XLENGTH(v) != 1)
    Rf_error("%s: argument '%s' must have 1 value, not %lld", fn, arg,
             static_cast<long long>(XLENGTH(v)));
  // NA_LOGICAL is a nonzero int, so it has to be caught before the comparison with 0 below.
  if (LOGICAL(v)[0] == NA_LOGICAL)
    Rf_error("%s: argument '%s' must be TRUE or FALSE, not NA", fn, arg);
  return LOGICAL(v)[0] != 0;
}

// A fresh double vector of n values that body fills, under the error trap.
template <class F>
SEXP real_out(const char* fn, R_xlen_t n, F body) {
  // The vector is allocated and its data pointer taken before host_run, so body only has to write
  // through o and needs no R allocation of its own.
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  double* o = REAL(out);
  char msg[HOST_MSG_LEN];
  // Failure is raised only after host_run has returned, when body is no longer running. R resets
  // its protection stack on an error, so that path needs no UNPROTECT.
  if (!host_run(fn, msg, [&] { body(o); })) host_fail(msg);
  UNPROTECT(1);
  return out;
}
}  // namespace

// Two passes over the list: the first checks type and length of every column, the second records
// pointers to their data. Nothing is copied until columns_matrix fills the result, a plain vector
// of n * p values with no dimensions set here.
extern "C" SEXP vemo_front_columns(SEXP cols, SEXP intercept, SEXP threads) {
  const char* fn = "vemo_front_columns";
  const int nt = call_threads(fn, threads);
  if (TYPEOF(cols) != VECSXP)
    Rf_error("%s: argument 'cols' must be a list, not of type %s", fn, Rf_type2char(TYPEOF(cols)));
  const bool icpt = check_lgl(intercept, fn, "intercept");
  // The limit stops one short of INT_MAX so that k + icpt still fits an int.
  if (XLENGTH(cols) > INT_MAX - 1) Rf_error("%s: argument 'cols' has too many columns", fn);
  const int k = static_cast<int>(XLENGTH(cols));
  // (an intercept alone would give no count of rows)
  if (!k) Rf_error("%s: argument 'cols' must hold at least one column", fn);
  R_xlen_t n = 0;
  for (int j = 0; j < k; ++j) {
    SEXP v = VECTOR_ELT(cols, j);
    if (TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP)
      Rf_error("%s: argument 'cols' must hold integer or double columns (column %d is of type %s)",
               fn, j + 1, Rf_type2char(TYPEOF(v)));
    // The first column sets the row count for the rest. It may be 0, which gives an empty result.
    if (!j) n = XLENGTH(v);
    if (XLENGTH(v) != n)
      Rf_error(
          "%s: argument 'cols' must hold columns of one length (column %d has %lld values, not "
          "%lld)",
          fn, j + 1, static_cast<long long>(XLENGTH(v)), static_cast<long long>(n));
  }
  // (R_alloc: freed when the call returns, also by an error)
  design_column* c = reinterpret_cast<design_column*>(
      R_alloc(static_cast<size_t>(k + icpt), sizeof(design_column)));
  // R_alloc returns raw memory, so each slot is given a default value before use. With an
  // intercept, slot 0 keeps that default, as the loop below starts at slot 1.
  for (int j = 0; j < k + icpt; ++j) c[j] = design_column();
  // Two columns and an intercept fill slots 1 and 2 of three; without the intercept they fill
  // slots 0 and 1.
  for (int j = 0; j < k; ++j) {
    SEXP v = VECTOR_ELT(cols, j);
    if (TYPEOF(v) == REALSXP)
      c[j + icpt].real = REAL(v);
    else
      c[j + icpt].whole = INTEGER(v);
  }
  const int p = k + icpt;
  // The product is compared as a double because the integer product could overflow before the test
  // saw it.
  if (static_cast<double>(n) * p > static_cast<double>(R_XLEN_T_MAX))
    Rf_error("%s: the design is too long", fn);
  // R's integer NA is an ordinary int value that a plain conversion would turn into a number, so
  // both NA codes are handed along.
  return real_out(fn, n * p,
                  [&](double* o) { columns_matrix(c, p, n, NA_INTEGER, NA_REAL, nt, o); });
}

extern "C" SEXP vemo_front_finite(SEXP x, SEXP threads) {
  const char* fn = "vemo_front_finite";
  const int nt = call_threads(fn, threads);
  call_real(fn, "x", x, -1);
  char msg[HOST_MSG_LEN];
  bool ok = true;
  if (!host_run(fn, msg, [&] { ok = all_finite(REAL(x), XLENGTH(x), nt); })) host_fail(msg);
  return Rf_ScalarLogical(ok);
}

extern "C" SEXP vemo_front_eta(SEXP Z, SEXP b, SEXP off, SEXP threads) {
  const char* fn = "vemo_front_eta";
  const int nt = call_threads(fn, threads);
  long n = 0;
  int p = 0;
  check_product(Z, b, fn, &n, &p);
  // NULL stands for no offset here and goes on as a null pointer; the two routines below require a
  // vector of n values instead.
  if (off != R_NilValue) call_real(fn, "off", off, n);
  return real_out(fn, n, [&](double* o) {
    linear_predictor(REAL(Z), n, p, REAL(b), off == R_NilValue ? nullptr : REAL(off), nt, o);
  });
}

extern "C" SEXP vemo_front_resid(SEXP Z, SEXP b, SEXP y, SEXP off, SEXP threads) {
  const char* fn = "vemo_front_resid";
  const int nt = call_threads(fn, threads);
  long n = 0;
  int p = 0;
  check_product(Z, b, fn, &n, &p);
  call_real(fn, "y", y, n);
  call_real(fn, "off", off, n);
  // With no rows there is no residual to take an extent of. The sum of squares below has no such
  // check.
  if (n < 1) Rf_error("%s: argument 'Z' must have at least one row", fn);
  return real_out(fn, 2, [&](double* o) {
    residual_extent(REAL(Z), n, p, REAL(b), REAL(y), REAL(off), nt, o, o + 1);
  });
}

extern "C" SEXP vemo_front_squares(SEXP Z, SEXP b, SEXP y, SEXP off, SEXP w, SEXP threads) {
  const char* fn = "vemo_front_squares";
  const int nt = call_threads(fn, threads);
  long n = 0;
  int p = 0;
  check_product(Z, b, fn, &n, &p);
  call_real(fn, "y", y, n);
  call_real(fn, "off", off, n);
  call_real(fn, "w", w, n);
  char msg[HOST_MSG_LEN];
  // The lambda writes s by reference, and the R scalar is allocated only after host_run has
  // succeeded.
  double s = 0;
  if (!host_run(fn, msg,
                [&] { s = squares_sum(REAL(Z), n, p, REAL(b), REAL(y), REAL(off), REAL(w), nt); }))
    host_fail(msg);
  return Rf_ScalarReal(s);
}

extern "C" SEXP vemo_front_divide(SEXP x, SEXP c, SEXP over, SEXP threads) {
  const char* fn = "vemo_front_divide";
  const int nt = call_threads(fn, threads);
  call_real(fn, "x", x, -1);
  const double cv = call_real1(fn, "c", c);
  const bool ov = check_lgl(over, fn, "over");
  const long n = XLENGTH(x);
  return real_out(fn, n, [&](double* o) { divide_rows(REAL(x), n, cv, ov, nt, o); });
}

extern "C" SEXP vemo_front_double(SEXP k, SEXP threads) {
  const char* fn = "vemo_front_double";
  const int nt = call_threads(fn, threads);
  // Only the type is checked, since the result takes its length from k, and an empty k gives an
  // empty vector.
  call_int(fn, "k", k, -1);
  const long n = XLENGTH(k);
  return real_out(fn, n, [&](double* o) { doubles_of(INTEGER(k), n, nt, o); });
}

extern "C" SEXP vemo_front_range(SEXP x, SEXP threads) {
  const char* fn = "vemo_front_range";
  const int nt = call_threads(fn, threads);
  call_real(fn, "x", x, -1);
  // An empty vector has no smallest or largest value to return.
  if (XLENGTH(x) < 1) Rf_error("%s: argument 'x' must have at least one value", fn);
  return real_out(fn, 2, [&](double* o) { range_of(REAL(x), XLENGTH(x), nt, o, o + 1); });
}

// Unlike the other entry points here, this one takes no thread count.
extern "C" SEXP vemo_front_spread(SEXP y) {
  const char* fn = "vemo_front_spread";
  call_real(fn, "y", y, -1);
  if (XLENGTH(y) < 1) Rf_error("%s: argument 'y' must have at least one value", fn);
  char msg[HOST_MSG_LEN];
  double q = 0;
  if (!host_run(fn, msg, [&] { q = deviation_squares(REAL(y), XLENGTH(y)); })) host_fail(msg);
  return Rf_ScalarReal(q);
}
