// .Call entry points of the cluster order (src/gee/order.h): the R vectors
// are read in place and only the results are allocated.  The fit's R code
// calls them with vectors it has checked; each checks its types and lengths
// again (a cheap look at the headers), so that no call reads past a vector.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "../gee/order.h"
#include "call_args.h"
#include "front_calls.h"
#include "guard.h"

namespace {

int length_of(SEXP x, const char* fn, const char* arg) {
  const R_xlen_t n = XLENGTH(x);
  if (n > INT_MAX)
    Rf_error("%s: argument '%s' must have at most %d values, not %lld", fn, arg, INT_MAX,
             static_cast<long long>(n));
  return static_cast<int>(n);
}

// The sorted key of the rows (only compared for equality, so any integers
// are safe to read): its length.
int check_key(SEXP key, const char* fn) {
  call_int(fn, "key", key, -1);
  return length_of(key, fn, "key");
}

}  // namespace

extern "C" SEXP vemo_front_runs(SEXP id, SEXP threads) {
  const char* fn = "vemo_front_runs";
  const int nt = call_threads(fn, threads);
  if (TYPEOF(id) != INTSXP && TYPEOF(id) != REALSXP)
    Rf_error("%s: argument 'id' must be of type integer or double, not %s", fn,
             Rf_type2char(TYPEOF(id)));
  const int n = length_of(id, fn, "id");
  const int nb = order_blocks(n);
  SEXP starts = PROTECT(Rf_allocVector(INTSXP, nb));
  char msg[HOST_MSG_LEN];
  bool sorted = false;
  if (!host_run(fn, msg, [&] {
        sorted = TYPEOF(id) == INTSXP ? runs_count(INTEGER(id), n, nt, INTEGER(starts))
                                      : runs_count(REAL(id), n, nt, INTEGER(starts));
      }))
    host_fail(msg);
  if (!sorted) {
    UNPROTECT(1);
    return R_NilValue;
  }
  double total = 0;
  for (int b = 0; b < nb; ++b) total += INTEGER(starts)[b];
  SEXP key = PROTECT(Rf_allocVector(INTSXP, n));
  SEXP lev = PROTECT(Rf_allocVector(TYPEOF(id), static_cast<R_xlen_t>(total)));
  if (!host_run(fn, msg, [&] {
        if (TYPEOF(id) == INTSXP)
          runs_fill(INTEGER(id), n, nt, INTEGER(starts), INTEGER(key), INTEGER(lev));
        else
          runs_fill(REAL(id), n, nt, INTEGER(starts), INTEGER(key), REAL(lev));
      }))
    host_fail(msg);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, key);
  SET_VECTOR_ELT(out, 1, lev);
  UNPROTECT(4);
  return out;
}

extern "C" SEXP vemo_front_time_order(SEXP key, SEXP time, SEXP threads) {
  const char* fn = "vemo_front_time_order";
  const int nt = call_threads(fn, threads);
  const int n = check_key(key, fn);
  call_real(fn, "time", time, n);
  SEXP ord = PROTECT(Rf_allocVector(INTSXP, n));
  char msg[HOST_MSG_LEN];
  int res = 0;
  if (!host_run(fn, msg,
                [&] { res = order_by_time(INTEGER(key), REAL(time), n, nt, INTEGER(ord)); }))
    host_fail(msg);
  UNPROTECT(1);
  if (res < 0) return R_NilValue;
  return res == 1 ? Rf_ScalarLogical(TRUE) : ord;
}

extern "C" SEXP vemo_front_positions(SEXP key, SEXP threads) {
  const char* fn = "vemo_front_positions";
  const int nt = call_threads(fn, threads);
  const int n = check_key(key, fn);
  SEXP pos = PROTECT(Rf_allocVector(REALSXP, n));
  char msg[HOST_MSG_LEN];
  if (!host_run(fn, msg, [&] { cluster_positions(INTEGER(key), n, nt, REAL(pos)); }))
    host_fail(msg);
  UNPROTECT(1);
  return pos;
}

extern "C" SEXP vemo_front_gaps(SEXP key, SEXP time, SEXP threads) {
  const char* fn = "vemo_front_gaps";
  const int nt = call_threads(fn, threads);
  const int n = check_key(key, fn);
  call_real(fn, "time", time, n);
  SEXP tt = PROTECT(Rf_allocVector(REALSXP, n));
  char msg[HOST_MSG_LEN];
  int tie = -1;
  double unit = 1;
  if (!host_run(fn, msg,
                [&] { tie = gap_times(INTEGER(key), REAL(time), n, nt, &unit, REAL(tt)); }))
    host_fail(msg);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(tie + 1));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(unit));
  SET_VECTOR_ELT(out, 2, tie < 0 ? tt : R_NilValue);
  UNPROTECT(2);
  return out;
}
