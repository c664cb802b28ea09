// The .Call routines of the front end's own steps (the design's
// cross-product, centring and scaling, and the start values), each over the
// pointer routine of the same name in front_*.cpp.  Inputs are read in
// place; the design the centring and scaling works on is a copy made here,
// which is the result.
#include "call_args.h"
#include "calls.h"
#include "front_cross.h"
#include "front_start.h"
#include "front_std.h"
#include "front_std_start.h"

namespace {
// The rows' response, weights and offset (the offset read only when
// has_offset is 1) of an n-row design.
struct front_rows {
  // These point into R's own vectors, so writing through them would change the caller's data.
  double *y, *w, *off;
  int has_off;
};

front_rows rows_of(const char* fn, int n, SEXP response, SEXP weights, SEXP offset,
                   SEXP has_offset) {
  front_rows r;
  r.y = call_real(fn, "response", response, n);
  r.w = call_real(fn, "weights", weights, n);
  // Read before the offset, because it decides the length asked of it: n values when 1, any length
  // when 0, though still of type double.
  r.has_off = call_flag(fn, "has_offset", has_offset);
  r.off = call_real(fn, "offset", offset, r.has_off != 0 ? n : -1);
  return r;
}
}  // namespace

// The flag is read ahead of the weights, since it sets their length: z.n when 1, any when 0. The
// result is a full p x p array, 16 values for four columns, returned as a plain vector without a
// dim attribute.
SEXP vemo_front_cross_call(SEXP design, SEXP weights, SEXP weighted) {
  const char* fn = "vemo_front_cross";
  call_matrix z = call_design(fn, "design", design);
  int flag = call_flag(fn, "weighted", weighted);
  double* w = call_real(fn, "weights", weights, flag != 0 ? z.n : -1);
  call_outs o{};
  double* cross = call_out_real(o, "cross_out", static_cast<R_xlen_t>(z.p) * z.p);
  vemo_front_cross(&z.n, &z.p, z.x, w, &flag, cross);
  return call_outs_list(o);
}

// The core is given z, the copy that becomes the design element of the list, so the caller's
// matrix is not the one worked on. The copy is made only after the arguments have passed their
// checks.
SEXP vemo_front_std_call(SEXP design, SEXP intercept, SEXP small, SEXP threads) {
  const char* fn = "vemo_front_std";
  call_matrix x = call_design(fn, "design", design);
  // Here intercept may be any integer, while small is held to 0 or 1, so the sizing of cross_out
  // has just two cases.
  int icpt = call_int1(fn, "intercept", intercept), sm = call_flag(fn, "small", small);
  int nt = call_threads(fn, threads);
  call_outs o{};
  double* z = call_out_copy(o, "design", x);
  double* centre = call_out_real(o, "centre_out", x.p);
  double* scale = call_out_real(o, "scale_out", x.p);
  // With small at 1 there is room for a whole p x p array, otherwise for one value per column: 25
  // or 5 for five columns.
  double* cross = call_out_real(o, "cross_out", sm == 1 ? static_cast<R_xlen_t>(x.p) * x.p : x.p);
  vemo_front_std(&x.n, &x.p, z, &icpt, &sm, centre, scale, cross, &nt);
  return call_outs_list(o);
}

// The checks come first, then the outputs, then one call into the core, which takes the scalars by
// address from locals here. coef must have one value per column even when has_start is 0, because
// it is copied in either case.
SEXP vemo_front_irls_call(SEXP design, SEXP response, SEXP weights, SEXP offset, SEXP has_offset,
                          SEXP family, SEXP many, SEXP cross, SEXP has_cross, SEXP has_start,
                          SEXP step_tol, SEXP max_steps, SEXP coef) {
  const char* fn = "vemo_front_irls";
  call_matrix z = call_design(fn, "design", design);
  front_rows r = rows_of(fn, z.n, response, weights, offset, has_offset);
  int fam = call_int1(fn, "family", family), mny = call_flag(fn, "many", many);
  int hc = call_flag(fn, "has_cross", has_cross), hs = call_flag(fn, "has_start", has_start);
  const R_xlen_t pp = static_cast<R_xlen_t>(z.p) * z.p;
  // Held to p x p values only when has_cross is 1; otherwise a double vector of any length passes,
  // and hc goes to the core along with the pointer.
  double* zz = call_real(fn, "cross", cross, hc != 0 ? pp : -1);
  double tol = call_real1(fn, "step_tol", step_tol);
  int steps = call_int1(fn, "max_steps", max_steps);
  const double* start = call_real(fn, "coef", coef, z.p);
  call_outs o{};
  // the start is read from the result's own array, which the steps update
  double* b = call_out_real(o, "coef", z.p);
  for (int j = 0; j < z.p; ++j) b[j] = start[j];
  double* chol = call_out_real(o, "chol_out", pp);
  int* status = call_out_int(o, "status_out", 1);
  vemo_front_irls(&z.n, &z.p, z.x, r.y, r.w, r.off, &r.has_off, &fam, &mny, zz, &hc, &hs, &tol,
                  &steps, b, chol, status);
  return call_outs_list(o);
}

// Takes chol as an input of p x p values, where vemo_front_irls_call returns chol_out, and gives
// back only coef and status_out.
SEXP vemo_front_refine_call(SEXP design, SEXP response, SEXP weights, SEXP offset, SEXP has_offset,
                            SEXP family, SEXP chol, SEXP step_tol, SEXP max_steps, SEXP coef) {
  const char* fn = "vemo_front_refine";
  call_matrix z = call_design(fn, "design", design);
  front_rows r = rows_of(fn, z.n, response, weights, offset, has_offset);
  int fam = call_int1(fn, "family", family);
  double* R = call_real(fn, "chol", chol, static_cast<R_xlen_t>(z.p) * z.p);
  double tol = call_real1(fn, "step_tol", step_tol);
  int steps = call_int1(fn, "max_steps", max_steps);
  const double* start = call_real(fn, "coef", coef, z.p);
  call_outs o{};
  double* b = call_out_real(o, "coef", z.p);
  for (int j = 0; j < z.p; ++j) b[j] = start[j];
  int* status = call_out_int(o, "status_out", 1);
  vemo_front_refine(&z.n, &z.p, z.x, r.y, r.w, r.off, &r.has_off, &fam, R, &tol, &steps, b, status);
  return call_outs_list(o);
}

SEXP vemo_front_std_start_call(SEXP design, SEXP intercept, SEXP part_rows, SEXP response,
                               SEXP weights, SEXP offset, SEXP has_offset, SEXP part_has_offset,
                               SEXP family, SEXP chol_scale, SEXP step_tol, SEXP threads) {
  const char* fn = "vemo_front_std_start";
  call_matrix x = call_design(fn, "design", design);
  int icpt = call_int1(fn, "intercept", intercept);
  int* part = call_int(fn, "part_rows", part_rows, -1);
  // The length is free up to the number of rows, zero included. Since x.n is an int, this bound
  // also makes the cast to m below exact.
  if (XLENGTH(part_rows) > x.n)
    Rf_error("%s: argument 'part_rows' must have at most %d values, not %lld", fn, x.n,
             static_cast<long long>(XLENGTH(part_rows)));
  int m = static_cast<int>(XLENGTH(part_rows));
  // The response, weights and offset are measured against all x.n rows, not against the m entries
  // of part_rows.
  front_rows r = rows_of(fn, x.n, response, weights, offset, has_offset);
  int pho = call_flag(fn, "part_has_offset", part_has_offset);
  int fam = call_int1(fn, "family", family);
  double cs = call_real1(fn, "chol_scale", chol_scale), tol = call_real1(fn, "step_tol", step_tol);
  int nt = call_threads(fn, threads);
  call_outs o{};
  // The returned list keeps the order of these calls, so the design comes first and status_out
  // last.
  double* z = call_out_copy(o, "design", x);
  double* centre = call_out_real(o, "centre_out", x.p);
  double* scale = call_out_real(o, "scale_out", x.p);
  double* sumsq = call_out_real(o, "sumsq_out", x.p);
  double* pc = call_out_real(o, "part_cross_out", static_cast<R_xlen_t>(x.p) * x.p);
  double* coef = call_out_real(o, "coef_out", x.p);
  int* status = call_out_int(o, "status_out", 1);
  vemo_front_std_start(&x.n, &x.p, z, &icpt, centre, scale, sumsq, &m, part, pc, r.y, r.w, r.off,
                       &r.has_off, &pho, &fam, &cs, &tol, coef, status, &nt);
  return call_outs_list(o);
}
