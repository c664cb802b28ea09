/*
 * Checks R objects by type and length, hands back pointers into their own storage, and gathers
 * freshly allocated results into a named list. A failed check calls Rf_error, which does not
 * return, so a pointer that comes back has passed. Each output made through add leaves one PROTECT
 * on R's stack and is counted in call_outs; call_outs_list pops them by that count. A routine must
 * therefore balance any protection of its own before it asks for the list.
 */
#include "call_args.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {
const char* type_words(SEXP x) { return Rf_type2char(TYPEOF(x)); }

// The type is tested first, so XLENGTH is reached only for a vector of the wanted type. Nothing is
// coerced: integers given for doubles are refused.
void check_vector(const char* fn, const char* arg, SEXP x, SEXPTYPE type, const char* what,
                  R_xlen_t len) {
  if (TYPEOF(x) != static_cast<int>(type))
    Rf_error("%s: argument '%s' must be of type %s, not %s", fn, arg, what, type_words(x));
  if (len >= 0 && XLENGTH(x) != len)
    Rf_error("%s: argument '%s' must have %lld values, not %lld", fn, arg,
             static_cast<long long>(len), static_cast<long long>(XLENGTH(x)));
}

// The PROTECT stays open after the return, and o.count records it for call_outs_list. Only the
// pointer to the name is kept, so the string must live until that call; a literal does.
SEXP add(call_outs& o, const char* name, SEXPTYPE type, R_xlen_t len) {
  if (o.count >= CALL_MAX_OUTS) Rf_error("%s: more outputs than a call holds", name);
  SEXP v = PROTECT(Rf_allocVector(type, len));
  o.names[o.count] = name;
  o.values[o.count] = v;
  ++o.count;
  return v;
}
}  // namespace

double* call_real(const char* fn, const char* arg, SEXP x, R_xlen_t len) {
  check_vector(fn, arg, x, REALSXP, "double", len);
  return REAL(x);
}

int* call_int(const char* fn, const char* arg, SEXP x, R_xlen_t len) {
  check_vector(fn, arg, x, INTSXP, "integer", len);
  return INTEGER(x);
}

int call_int1(const char* fn, const char* arg, SEXP x) { return *call_int(fn, arg, x, 1); }
double call_real1(const char* fn, const char* arg, SEXP x) { return *call_real(fn, arg, x, 1); }

int call_flag(const char* fn, const char* arg, SEXP x) {
  const int v = call_int1(fn, arg, x);
  if (v != 0 && v != 1) {
    // NA_INTEGER is the smallest int, so the test above already refuses it; this branch keeps the
    // message from showing -2147483648.
    if (v == NA_INTEGER) Rf_error("%s: argument '%s' must be 0 or 1, not NA", fn, arg);
    Rf_error("%s: argument '%s' must be 0 or 1, not %d", fn, arg, v);
  }
  return v;
}

void call_finite(const char* fn, const char* arg, const double* x, R_xlen_t len) {
  for (R_xlen_t i = 0; i < len; ++i)
    if (!std::isfinite(x[i]))
      Rf_error("%s: argument '%s' must hold finite values (value %lld is %g)", fn, arg,
               static_cast<long long>(i + 1), x[i]);
}

double* call_ids(const char* fn, const char* arg, SEXP x, R_xlen_t n) {
  double* id = call_real(fn, arg, x, n);
  call_finite(fn, arg, id, n);
  return id;
}

int call_params(const char* fn, const char* arg, SEXP x, double** out) {
  *out = call_real(fn, arg, x, -1);
  if (XLENGTH(x) < 1 || XLENGTH(x) > INT_MAX)
    Rf_error("%s: argument '%s' must have 1 to %d values, not %lld", fn, arg, INT_MAX,
             static_cast<long long>(XLENGTH(x)));
  call_finite(fn, arg, *out, XLENGTH(x));
  return static_cast<int>(XLENGTH(x));
}

call_matrix call_design(const char* fn, const char* arg, SEXP x) {
  if (TYPEOF(x) != REALSXP)
    Rf_error("%s: argument '%s' must be a double matrix, not of type %s", fn, arg, type_words(x));
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // Without a dim attribute this is R_NilValue, whose type fails the first test, so XLENGTH is not
  // asked.
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("%s: argument '%s' must be a matrix (it has no two dimensions)", fn, arg);
  const int n = INTEGER(dim)[0], p = INTEGER(dim)[1];
  if (n < 1 || p < 1)
    Rf_error("%s: argument '%s' must have at least one row and one column (it is %d x %d)", fn, arg,
             n, p);
  return call_matrix{REAL(x), n, p};
}

double* call_out_real(call_outs& o, const char* name, R_xlen_t len) {
  SEXP v = add(o, name, REALSXP, len);
  if (len > 0) std::memset(REAL(v), 0, sizeof(double) * static_cast<size_t>(len));
  return REAL(v);
}

int* call_out_int(call_outs& o, const char* name, R_xlen_t len) {
  SEXP v = add(o, name, INTSXP, len);
  if (len > 0) std::memset(INTEGER(v), 0, sizeof(int) * static_cast<size_t>(len));
  return INTEGER(v);
}

double* call_out_copy(call_outs& o, const char* name, const call_matrix& x) {
  // Widened before multiplying: 50000 x 50000 is 2.5e9, past the range of a 32-bit int.
  const R_xlen_t len = static_cast<R_xlen_t>(x.n) * x.p;
  SEXP v = add(o, name, REALSXP, len);
  std::memcpy(REAL(v), x.x, sizeof(double) * static_cast<size_t>(len));
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = x.n;
  INTEGER(dim)[1] = x.p;
  Rf_setAttrib(v, R_DimSymbol, dim);
  // Pops dim alone; v stays protected, as o.count expects.
  UNPROTECT(1);
  return REAL(v);
}

SEXP call_outs_list(call_outs& o) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, o.count));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, o.count));
  for (int i = 0; i < o.count; ++i) {
    SET_VECTOR_ELT(out, i, o.values[i]);
    SET_STRING_ELT(names, i, Rf_mkChar(o.names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  // Two for the list and its names, the rest for the outputs: four outputs pop six. The list
  // itself is unprotected from here, so the caller must return it before anything else allocates.
  UNPROTECT(2 + o.count);
  o.count = 0;
  return out;
}

int call_threads(const char* fn, SEXP threads) {
  const int nt = call_int1(fn, "threads", threads);
  if (nt == NA_INTEGER) Rf_error("%s: argument 'threads' must be a positive integer, not NA", fn);
  if (nt < 1) Rf_error("%s: argument 'threads' must be a positive integer, not %d", fn, nt);
  return nt;
}
