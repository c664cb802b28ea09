// The .Call routines of the likelihood fits' model code: the threads of
// their sums, the restricted fit's fused passes and the pass of the
// structures over visits, each over the pointer routine of the same name.
// The design, response and identifiers are read where R holds them.
#include "call_args.h"
#include "calls.h"
#include "gaussian_reml.h"
#include "gaussian_threads.h"
#include "gaussian_visits.h"

namespace {
// The arrays the restricted fit's passes share, checked: q is the number of
// correlation parameters of the model (1 compound symmetry, 2 the damped
// exponential, whose times are one a row; compound symmetry does not read
// them).
struct reml_args {
  // The x.n and x.p held here set the lengths that the other arrays are checked against.
  call_matrix x;
  // The count nt is the length passed on for t: the row count under model 2, and 0 under model 1,
  // where t is not read.
  int model, q, nt;
  // The pointers are borrowed from R's vectors and stay valid only while the .Call arguments live.
  // sigma2 is held by value, so its address can be passed on like the others.
  double *y, *id, *t, *beta, *params, sigma2;
};

// Each check leaves through Rf_error on failure, so a caller gets either a fully filled struct or
// none at all. The design has to come before the vectors, since its n and p are the lengths they
// must match.
reml_args reml_of(const char* fn, SEXP model, SEXP X, SEXP y, SEXP id, SEXP time, SEXP beta,
                  SEXP sigma2, SEXP params) {
  reml_args a;
  a.model = call_int1(fn, "model", model);
  if (a.model != 1 && a.model != 2)
    Rf_error("%s: argument 'model' must be 1 or 2, not %d", fn, a.model);
  // The model code doubles as the parameter count: 1 gives one value in params, 2 gives two. A
  // further model code would need its own mapping here.
  a.q = a.model;
  a.x = call_design(fn, "x", X);
  a.y = call_real(fn, "y", y, a.x.n);
  a.id = call_ids(fn, "id", id, a.x.n);
  // A length of -1 lifts the length check, so under model 1 any double vector can stand for time.
  a.t = call_real(fn, "time", time, a.model == 2 ? a.x.n : -1);
  a.nt = a.model == 2 ? a.x.n : 0;
  a.beta = call_real(fn, "beta", beta, a.x.p);
  call_finite(fn, "beta", a.beta, a.x.p);
  a.sigma2 = call_real1(fn, "sigma2", sigma2);
  call_finite(fn, "sigma2", &a.sigma2, 1);
  a.params = call_real(fn, "params", params, a.q);
  call_finite(fn, "params", a.params, a.q);
  return a;
}
}  // namespace

SEXP vemo_lik_threads_call(SEXP threads, SEXP block) {
  const char* fn = "vemo_lik_threads";
  int t = call_int1(fn, "threads", threads), b = call_int1(fn, "block", block);
  call_outs o{};
  // The output's name becomes its name in the returned list, which R code reads, so renaming it
  // changes the interface.
  int* previous = call_out_int(o, "previous", 1);
  vemo_lik_threads(&t, &b, previous);
  return call_outs_list(o);
}

SEXP vemo_reml_score_call(SEXP model, SEXP X, SEXP y, SEXP id, SEXP time, SEXP beta, SEXP sigma2,
                          SEXP params, SEXP xwx) {
  const char* fn = "vemo_reml_score";
  reml_args a = reml_of(fn, model, X, y, id, time, beta, sigma2, params);
  // The cast comes before the product so that it is formed in R_xlen_t: p = 50000 would give
  // 2500000000, beyond what an int holds.
  double* A = call_real(fn, "xwx", xwx, static_cast<R_xlen_t>(a.x.p) * a.x.p);
  call_finite(fn, "xwx", A, static_cast<R_xlen_t>(a.x.p) * a.x.p);
  call_outs o{};
  double* score = call_out_real(o, "score", a.q);
  double* grad = call_out_real(o, "grad", a.q);
  vemo_reml_score(&a.model, a.x.x, &a.x.n, &a.x.p, a.y, a.id, a.t, &a.nt, a.beta, &a.sigma2,
                  a.params, A, score, grad);
  return call_outs_list(o);
}

SEXP vemo_reml_hess_call(SEXP model, SEXP X, SEXP y, SEXP id, SEXP time, SEXP beta, SEXP sigma2,
                         SEXP params) {
  const char* fn = "vemo_reml_hess";
  reml_args a = reml_of(fn, model, X, y, id, time, beta, sigma2, params);
  // Widening p and q first keeps all the sizes below out of int arithmetic. With p = 3 and model 2
  // (q = 2), hess_beta has 9 values, hess_beta_corr 6 and hess_corr 4.
  const R_xlen_t p = a.x.p, q = a.q;
  call_outs o{};
  double* hb = call_out_real(o, "hess_beta", p * p);
  double* hbc = call_out_real(o, "hess_beta_corr", p * q);
  double* xwr = call_out_real(o, "xwr", p);
  double* hs = call_out_real(o, "hess_sigma2", 1);
  double* hsc = call_out_real(o, "hess_sigma2_corr", q);
  double* hc = call_out_real(o, "hess_corr", q * q);
  double* xh = call_out_real(o, "xrx_hess", q * q);
  // The outputs are matched by position and are all double pointers, so the compiler would not
  // notice two of them swapped. Keep this order in step with the pointer routine.
  vemo_reml_hess(&a.model, a.x.x, &a.x.n, &a.x.p, a.y, a.id, a.t, &a.nt, a.beta, &a.sigma2,
                 a.params, hb, hbc, xwr, hs, hsc, hc, xh);
  return call_outs_list(o);
}

SEXP vemo_visit_pass_call(SEXP code, SEXP nvisit, SEXP ngroup, SEXP params, SEXP X, SEXP y, SEXP id,
                          SEXP pos, SEXP grp, SEXP beta, SEXP sigma2, SEXP level, SEXP reml,
                          SEXP cinv) {
  const char* fn = "vemo_visit_pass";
  int c = call_int1(fn, "code", code), nv = call_int1(fn, "nvisit", nvisit);
  int ng = call_int1(fn, "ngroup", ngroup);
  double* par = nullptr;
  // The parameter count is taken from the vector itself, and q then sizes the score, gradient and
  // Hessian outputs below.
  int q = call_params(fn, "params", params, &par);
  call_matrix x = call_design(fn, "x", X);
  double* yv = call_real(fn, "y", y, x.n);
  double* idv = call_ids(fn, "id", id, x.n);
  int* pv = call_int(fn, "pos", pos, x.n);
  int* gv = call_int(fn, "grp", grp, x.n);
  double* b = call_real(fn, "beta", beta, x.p);
  call_finite(fn, "beta", b, x.p);
  double s2 = call_real1(fn, "sigma2", sigma2);
  call_finite(fn, "sigma2", &s2, 1);
  int lv = call_int1(fn, "level", level), rm = call_flag(fn, "reml", reml);
  const R_xlen_t p = x.p;
  // The matrix cinv must be p x p and finite only when reml is set. Otherwise its length is left
  // open and its values go unchecked, and rm is passed along to tell the two cases apart.
  double* ci = call_real(fn, "cinv", cinv, rm != 0 ? p * p : -1);
  if (rm != 0) call_finite(fn, "cinv", ci, p * p);
  call_outs o{};
  double* logdet = call_out_real(o, "logdet", 1);
  // One row and one column more than the design has: p = 3 gives 16 values.
  double* zwz = call_out_real(o, "zwz", (p + 1) * (p + 1));
  double* rwr = call_out_real(o, "rwr", 1);
  double* score = call_out_real(o, "score", q);
  double* grad = call_out_real(o, "xrx_grad", q);
  double* hss = call_out_real(o, "h_ss", 1);
  double* hbc = call_out_real(o, "h_bc", p * q);
  double* hsc = call_out_real(o, "h_sc", q);
  // Here q is an int and needs the cast, while p * q above is already wide through p.
  double* hcc = call_out_real(o, "h_cc", static_cast<R_xlen_t>(q) * q);
  double* xwr = call_out_real(o, "xwr", p);
  double* xh = call_out_real(o, "xrx_hess", static_cast<R_xlen_t>(q) * q);
  vemo_visit_pass(&c, &nv, &ng, par, &q, x.x, &x.n, &x.p, yv, idv, pv, gv, b, &s2, &lv, &rm, ci,
                  logdet, zwz, rwr, score, grad, hss, hbc, hsc, hcc, xwr, xh);
  return call_outs_list(o);
}
