// The .Call routines of the estimating-equations fit in this process: the
// engine in blocks of clusters (over vemo_engine_blocks) and the covariance
// pass (over vemo_gee_vcov).  The data are read where R holds them, on every
// thread of the engine; the counts the pointer routines take come from the
// vectors themselves.
#include "call_args.h"
#include "calls.h"
#include "gee_engine.h"
#include "gee_vcov.h"
#include "../gee/codes.h"
#include "../gee/root_bracket.h"

#include <cmath>

namespace {
// The rows of an n x p design: response, identifiers, times, variance
// multipliers and offset, one value a row each.
struct gee_rows {
  double *y, *id, *t, *mult, *off;
};

gee_rows rows_of(const char* fn, int n, SEXP response, SEXP cluster_id, SEXP obs_time,
                 SEXP var_mult, SEXP offset) {
  return gee_rows{call_real(fn, "response", response, n), call_ids(fn, "cluster_id", cluster_id, n),
                  call_real(fn, "obs_time", obs_time, n), call_real(fn, "var_mult", var_mult, n),
                  call_real(fn, "offset", offset, n)};
}

// The family and working-correlation codes, refused by name before the fit.
void check_codes(const char* fn, int fam, int corr) {
  if (fam < 1 || fam > family_last)
    Rf_error("%s: argument 'family_code' must be 1 to %d, not %d", fn, int(family_last), fam);
  if (corr < 1 || corr > corr_last)
    Rf_error("%s: argument 'corr_code' must be 1 to %d, not %d", fn, int(corr_last), corr);
}

// The most alpha values an estimate can have: the start's own length, or a
// T x T matrix over the positions 0 ... T - 1 (T below 46341, as the fitting
// code allows).  The output is allocated before the fit, so a count beyond
// this would only ask for memory the estimate never fills.
R_xlen_t alpha_out_max(int na, const double* t, int n) {
  double top = -1;
  for (int i = 0; i < n; ++i)
    if (std::isfinite(t[i]) && t[i] > top) top = t[i];
  const double dim = std::floor(top) + 1;
  const R_xlen_t sq = dim >= 1 && dim <= 46340 ? static_cast<R_xlen_t>(dim * dim) : 1;
  return sq > na ? sq : na;
}
}  // namespace

SEXP vemo_engine_blocks_call(SEXP design, SEXP response, SEXP cluster_id, SEXP obs_time,
                             SEXP beta_start, SEXP max_iter, SEXP tol, SEXP family_code,
                             SEXP corr_code, SEXP alpha_start, SEXP n_alpha_out, SEXP solver_tol,
                             SEXP solver_max_iter, SEXP verbose, SEXP grid, SEXP grid_n,
                             SEXP secant_step, SEXP var_mult, SEXP show, SEXP offset,
                             SEXP fix_scale, SEXP threads, SEXP block, SEXP root_search) {
  const char* fn = "vemo_engine_blocks";
  call_matrix x = call_design(fn, "design", design);
  gee_rows r = rows_of(fn, x.n, response, cluster_id, obs_time, var_mult, offset);
  double* beta = call_real(fn, "beta_start", beta_start, x.p);
  call_finite(fn, "beta_start", beta, x.p);
  double* alpha = nullptr;
  int na = call_params(fn, "alpha_start", alpha_start, &alpha);
  int iter = call_int1(fn, "max_iter", max_iter), fam = call_int1(fn, "family_code", family_code);
  int corr = call_int1(fn, "corr_code", corr_code);
  check_codes(fn, fam, corr);
  int n_out = call_int1(fn, "n_alpha_out", n_alpha_out);
  const R_xlen_t out_max = alpha_out_max(na, r.t, x.n);
  if (n_out < 1 || n_out > out_max)
    Rf_error(
        "%s: argument 'n_alpha_out' must be 1 to %lld (the alpha start's length, or the "
        "square of the positions), not %d",
        fn, static_cast<long long>(out_max), n_out);
  int s_iter = call_int1(fn, "solver_max_iter", solver_max_iter);
  int verb = call_int1(fn, "verbose", verbose), gn = call_int1(fn, "grid_n", grid_n);
  int fix = call_flag(fn, "fix_scale", fix_scale), thr = call_threads(fn, threads);
  int blk = call_int1(fn, "block", block), search = call_int1(fn, "root_search", root_search);
  if (search < 0 || search > 2)
    Rf_error("%s: argument 'root_search' must be 0, 1 or 2, not %d", fn, search);
  double tl = call_real1(fn, "tol", tol), s_tol = call_real1(fn, "solver_tol", solver_tol);
  double step = call_real1(fn, "secant_step", secant_step);
  double* g = call_real(fn, "grid", grid, 2);
  call_finite(fn, "grid", g, 2);
  double* sh = call_real(fn, "show", show, verb == 3 ? 2 : -1);
  if (verb == 3) call_finite(fn, "show", sh, 2);
  call_finite(fn, "tol", &tl, 1);
  call_finite(fn, "solver_tol", &s_tol, 1);
  call_finite(fn, "secant_step", &step, 1);

  call_outs o{};
  const R_xlen_t pp = static_cast<R_xlen_t>(x.p) * x.p;
  double* beta_out = call_out_real(o, "beta_out", x.p);
  int* iterations = call_out_int(o, "iterations", 1);
  double* alpha_out = call_out_real(o, "alpha_out", n_out);
  double* scale = call_out_real(o, "scale_out", 1);
  double* naive = call_out_real(o, "naive_var_out", pp);
  double* robust = call_out_real(o, "robust_var_out", pp);
  double* aux = call_out_real(o, "aux_out", 3);
  double* quad = call_out_real(o, "quadform_out", 1);
  double* crit = call_out_real(o, "criterion_out", 1);
  double* roots = call_out_real(o, "roots_out", root_list_max);
  int* info = call_out_int(o, "root_info", 4 + root_list_max);
  // the iteration limit comes back as the passes run
  *iterations = iter;
  vemo_engine_blocks_sized(&x.n, &x.p, &na, x.x, r.y, r.id, r.t, beta, beta_out, iterations, &tl,
                           &fam, &corr, alpha, alpha_out, scale, naive, robust, aux, aux + 1,
                           aux + 2, &s_tol, &s_iter, &verb, g, g + 1, &gn, &step, r.mult, quad,
                           crit, sh, r.off, &fix, &thr, &blk, &search, roots, info, n_out);
  return call_outs_list(o);
}

SEXP vemo_gee_vcov_call(SEXP design, SEXP response, SEXP cluster_id, SEXP obs_time, SEXP beta,
                        SEXP offset, SEXP var_mult, SEXP family_code, SEXP corr_code, SEXP alpha,
                        SEXP scale, SEXP type, SEXP fg_bound, SEXP mbn_d, SEXP mbn_r,
                        SEXP want_scores, SEXP want_pieces, SEXP n_clusters) {
  const char* fn = "vemo_gee_vcov";
  call_matrix x = call_design(fn, "design", design);
  gee_rows r = rows_of(fn, x.n, response, cluster_id, obs_time, var_mult, offset);
  double* b = call_real(fn, "beta", beta, x.p);
  call_finite(fn, "beta", b, x.p);
  double* a = nullptr;
  int na = call_params(fn, "alpha", alpha, &a);
  int fam = call_int1(fn, "family_code", family_code), corr = call_int1(fn, "corr_code", corr_code);
  check_codes(fn, fam, corr);
  int ty = call_int1(fn, "type", type), k = call_int1(fn, "n_clusters", n_clusters);
  if (k < 1 || k > x.n)
    Rf_error("%s: argument 'n_clusters' must be 1 to the %d rows, not %d", fn, x.n, k);
  int ws = call_flag(fn, "want_scores", want_scores),
      wp = call_flag(fn, "want_pieces", want_pieces);
  double sc = call_real1(fn, "scale", scale), fg = call_real1(fn, "fg_bound", fg_bound);
  double d = call_real1(fn, "mbn_d", mbn_d), rr = call_real1(fn, "mbn_r", mbn_r);

  call_outs o{};
  const R_xlen_t pp = static_cast<R_xlen_t>(x.p) * x.p;
  double* vcov = call_out_real(o, "vcov_out", pp);
  double* naive = call_out_real(o, "naive_out", pp);
  double* meat = call_out_real(o, "meat_out", pp);
  double* scores = call_out_real(o, "scores_out", ws != 0 ? static_cast<R_xlen_t>(k) * x.p : 0);
  double* pieces = call_out_real(o, "pieces_out", wp != 0 ? 2 * static_cast<R_xlen_t>(k) * pp : 0);
  int* failure = call_out_int(o, "failure_out", 1);
  int* cluster = call_out_int(o, "cluster_out", 1);
  *cluster = -1;
  vemo_gee_vcov(&x.n, &x.p, &na, &k, x.x, r.y, r.id, r.t, b, r.off, r.mult, &fam, &corr, a, &sc,
                &ty, &fg, &d, &rr, &ws, vcov, naive, meat, scores, &wp, pieces, failure, cluster);
  return call_outs_list(o);
}
