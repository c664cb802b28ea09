// The .Call side of vemo_engine_shard: a worker's arrays read in place (.C
// would copy every one in and out of every call), and the work arrays of a
// piece kept between calls in an external pointer.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdio>

#include "calls.h"
#include "gee_shard.h"
#include "guard.h"

namespace {

void work_finalize(SEXP p) {
  shard_work_delete(static_cast<shard_work*>(R_ExternalPtrAddr(p)));
  R_ClearExternalPtr(p);
}

// A double array of the call; anything else is refused by name (no
// coercion: the caller keeps its arrays as doubles, and a copy would undo
// the point of reading them in place).
double* doubles(SEXP x, const char* arg, char* msg, bool* ok) {
  if (TYPEOF(x) == REALSXP) return REAL(x);
  if (*ok)
    std::snprintf(msg, HOST_MSG_LEN,
                  "vemo_engine_shard: argument '%s' must be of type double, not %s", arg,
                  Rf_type2char(TYPEOF(x)));
  *ok = false;
  return nullptr;
}

int one_int(SEXP x, const char* arg, char* msg, bool* ok) {
  if (TYPEOF(x) == INTSXP && XLENGTH(x) == 1 && INTEGER(x)[0] != NA_INTEGER) return INTEGER(x)[0];
  if (*ok)
    std::snprintf(msg, HOST_MSG_LEN, "vemo_engine_shard: argument '%s' must be one integer, not %s",
                  arg,
                  TYPEOF(x) != INTSXP ? Rf_type2char(TYPEOF(x))
                  : XLENGTH(x) != 1   ? "of another length"
                                      : "NA");
  *ok = false;
  return 0;
}
}  // namespace

// list(out, work): work is the external pointer given (a new one for NULL).
extern "C" SEXP vemo_engine_shard_call(SEXP op, SEXP n_obs, SEXP n_coef, SEXP design, SEXP response,
                                       SEXP cluster_id, SEXP obs_time, SEXP var_mult, SEXP offset,
                                       SEXP family_code, SEXP corr_code, SEXP beta, SEXP par,
                                       SEXP work, SEXP n_out) {
  char msg[HOST_MSG_LEN];
  bool ok = true;
  shard_args a;
  a.op = one_int(op, "op", msg, &ok);
  a.n_obs = one_int(n_obs, "n_obs", msg, &ok);
  a.n_coef = one_int(n_coef, "n_coef", msg, &ok);
  a.family_code = one_int(family_code, "family_code", msg, &ok);
  a.corr_code = one_int(corr_code, "corr_code", msg, &ok);
  a.n_out = one_int(n_out, "n_out", msg, &ok);
  SEXP arrays[] = {design, response, cluster_id, obs_time, var_mult, offset, beta};
  const char* names[] = {"design",   "response", "cluster_id", "obs_time",
                         "var_mult", "offset",   "beta"};
  double* ptr[7];
  double lengths[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 7; ++k) {
    ptr[k] = doubles(arrays[k], names[k], msg, &ok);
    lengths[k] = static_cast<double>(Rf_xlength(arrays[k]));
  }
  a.par = doubles(par, "par", msg, &ok);
  // only work arrays this routine made (their tag says so) are taken
  SEXP tag = Rf_install("vemo_shard_work");
  const bool is_ptr = TYPEOF(work) == EXTPTRSXP && R_ExternalPtrTag(work) == tag;
  if (!is_ptr && work != R_NilValue && ok) {
    std::snprintf(msg, HOST_MSG_LEN,
                  "vemo_engine_shard: argument 'work' must be NULL or the work of an earlier call");
    ok = false;
  }
  if (Rf_xlength(par) > 2147483647 && ok) {
    std::snprintf(msg, HOST_MSG_LEN, "vemo_engine_shard: argument 'par' has too many values");
    ok = false;
  }
  if (a.n_out < 0 && ok) {
    std::snprintf(msg, HOST_MSG_LEN, "vemo_engine_shard: argument 'n_out' must not be negative");
    ok = false;
  }
  if (!ok) Rf_error("%s", msg);
  a.n_par = static_cast<int>(Rf_xlength(par));
  a.design = ptr[0];
  a.response = ptr[1];
  a.cluster_id = ptr[2];
  a.obs_time = ptr[3];
  a.var_mult = ptr[4];
  a.offset = ptr[5];
  a.beta = ptr[6];
  a.n_arr = lengths;

  SEXP w = work;
  if (!is_ptr) {
    w = PROTECT(R_MakeExternalPtr(nullptr, tag, R_NilValue));
    R_RegisterCFinalizerEx(w, work_finalize, TRUE);
  } else {
    PROTECT(w);
  }
  shard_work* sw = static_cast<shard_work*>(R_ExternalPtrAddr(w));
  if (!sw) {
    sw = shard_work_new();
    if (!sw) {
      UNPROTECT(1);
      Rf_error("vemo_engine_shard: out of memory");
    }
    R_SetExternalPtrAddr(w, sw);
    // a pointer read back from a saved session has no finalizer of its own
    // (deleting twice is safe: the finalizer clears the address)
    if (is_ptr) R_RegisterCFinalizerEx(w, work_finalize, TRUE);
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, a.n_out));
  a.out = REAL(out);
  ok = shard_run(a, sw, msg);
  if (!ok) {
    UNPROTECT(2);
    Rf_error("%s", msg);
  }
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(res, 0, out);
  SET_VECTOR_ELT(res, 1, w);
  UNPROTECT(3);
  return res;
}
