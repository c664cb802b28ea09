// The restricted-likelihood term's entry points; outputs are written only
// after the whole computation has succeeded.
#include "gaussian_reml.h"

#include "../gaussian/reml.h"
#include "gaussian_clusters.h"
#include "guard.h"

namespace {

// No rows at all (n = 0) is accepted, but a design without columns is refused.
void need_design(int n, int p) {
  if (n < 0) host_raise("argument 'n' must be a non-negative count (got %d)", n);
  if (p < 1) host_raise("argument 'p' must be a positive count (got %d)", p);
}

// Writes q values to grad and q x q to hess, with q taken from the result; the caller's arrays
// must have that room. Call it last, since it is the step that touches the outputs.
void put_terms(const xrx_terms& r, double* logdet, double* grad, double* hess) {
  *logdet = r.logdet;
  to_S(r.grad, grad);
  to_S(r.hess, hess);
}

// The fused routines' model code: 1 compound symmetry, 2 the damped
// exponential (whose times, nt of them, must be n).
void need_model(int model, int n, int nt) {
  // The model code is settled before nt is looked at, because nt has a meaning only for model 2.
  if (model != 1 && model != 2)
    host_raise("argument 'model' must be 1 (compound symmetry) or 2 (damped exponential) (got %d)",
               model);
  // Under model 1 any nt passes, as the times are not read; under model 2 with n = 50, nt must be
  // 50.
  if (model == 2 && nt != n)
    host_raise(
        "argument 'nt' must be the number of rows, %d, under the damped exponential (got %d)", n,
        nt);
}

// Whether the checked arguments of a fused routine are the damped
// exponential's.
bool checked_dec(int model, int n, int p, int nt) {
  // The counts are checked before need_model compares nt with n, so a negative n is reported as
  // such and not as a wrong nt.
  need_design(n, p);
  need_model(model, n, nt);
  return model == 2;
}

// The fused routines' arguments, checked: the clusters of their arrays (the
// times only under the damped exponential) and beta.
struct reml_data {
  // The order of these fields matters, since members are initialized in the order of declaration.
  // dec comes first because its initializer runs all the checks before id is read; runs must come
  // before x, y and t, which are built on runs.start.
  bool dec;
  host_runs runs;
  clusters x, y, t;
  matrix beta;
  // beta is taken as a p x 1 matrix. Under compound symmetry t is an empty clusters object, so the
  // times pointer is not used.
  reml_data(int model, double* X, int n, int p, double* yv, double* id, double* times, int nt,
            double* b)
      : dec(checked_dec(model, n, p, nt)),
        runs(find_runs(id, n)),
        x(X, n, p, runs.start),
        y(yv, n, 1, runs.start),
        t(dec ? clusters(times, n, 1, runs.start) : clusters()),
        beta(from_S(b, p, 1)) {}
  reml_data(const reml_data&) = delete;  // the clusters point into runs
  reml_data& operator=(const reml_data&) = delete;
};

}  // namespace

// Compound symmetry has one correlation parameter, so grad and hess receive one value each.
extern "C" int xrx_logdet_cs_intf(double* X, int* n, int* p, double* id, double* rho,
                                  double* logdet, double* grad, double* hess) {
  char msg[HOST_MSG_LEN];
  if (!host_run("xrx_logdet_cs_intf", msg, [&] {
        need_design(*n, *p);
        // runs is a named local because the clusters built from runs.start point into it; it has
        // to live until the terms are computed.
        const host_runs runs = find_runs(id, *n);
        const xrx_terms r = xrx_logdet_cs(clusters(X, *n, *p, runs.start), *rho, *p);
        put_terms(r, logdet, grad, hess);
      }))
    host_fail(msg);
  return 0;
}

// params holds two values here, so grad receives 2 and hess 4. The times are cut by the same runs
// as the design, which keeps the rows of both in step.
extern "C" int xrx_logdet_dec_intf(double* X, int* n, int* p, double* id, double* times,
                                   double* params, double* logdet, double* grad, double* hess) {
  char msg[HOST_MSG_LEN];
  if (!host_run("xrx_logdet_dec_intf", msg, [&] {
        need_design(*n, *p);
        const host_runs runs = find_runs(id, *n);
        const xrx_terms r =
            xrx_logdet_dec(clusters(X, *n, *p, runs.start), clusters(times, *n, 1, runs.start),
                           from_S(params, 2, 1), *p);
        put_terms(r, logdet, grad, hess);
      }))
    host_fail(msg);
  return 0;
}

// xwx is an input: the p x p matrix is taken from the caller and not formed again here. score and
// grad are written after the pass returns, so an error in it leaves both untouched.
extern "C" int vemo_reml_score(int* model, double* X, int* n, int* p, double* y, double* id,
                               double* times, int* nt, double* beta, double* sigma2, double* params,
                               double* xwx, double* score, double* grad) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_reml_score", msg, [&] {
        const reml_data d(*model, X, *n, *p, y, id, times, *nt, beta);
        const matrix a = from_S(xwx, *p, *p);
        // The damped exponential reads two values of params, compound symmetry just the first.
        const reml_score r =
            d.dec ? reml_score_dec(d.x, d.y, d.t, d.beta, *sigma2, from_S(params, 2, 1), a)
                  : reml_score_cs(d.x, d.y, d.beta, *sigma2, *params, a);
        to_S(r.score, score);
        to_S(r.grad, grad);
      }))
    host_fail(msg);
  return 0;
}

extern "C" int vemo_reml_hess(int* model, double* X, int* n, int* p, double* y, double* id,
                              double* times, int* nt, double* beta, double* sigma2, double* params,
                              double* hess_beta, double* hess_beta_corr, double* xwr,
                              double* hess_sigma2, double* hess_sigma2_corr, double* hess_corr,
                              double* xrx_hess) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_reml_hess", msg, [&] {
        // Building d runs the argument checks, so nothing before this line may read the arrays.
        const reml_data d(*model, X, *n, *p, y, id, times, *nt, beta);
        if (d.dec) {
          const reml_hess_dec h =
              reml_hess_mvg_dec(d.x, d.y, d.t, d.beta, *sigma2, from_S(params, 2, 1));
          // The two models fill hess_beta from different places: here it is the xwx of the pass,
          // in the other branch the likelihood's own beta block.
          to_S(h.xwx, hess_beta);
          to_S(h.lik.beta_gamma, hess_beta_corr);
          // hess_beta_corr is p x 2 by column, so the theta column starts p values in: with p = 3,
          // gamma takes places 0 to 2 and theta 3 to 5.
          to_S(h.lik.beta_theta, hess_beta_corr + *p);
          to_S(h.xwr, xwr);
          *hess_sigma2 = h.lik.sigma2;
          hess_sigma2_corr[0] = h.lik.sigma2_gamma;
          hess_sigma2_corr[1] = h.lik.sigma2_theta;
          to_S(h.lik.corr, hess_corr);
          to_S(h.xrx.hess, xrx_hess);
        } else {
          const reml_hess_cs h = reml_hess_mvg_cs(d.x, d.y, d.beta, *sigma2, *params);
          to_S(h.lik.beta, hess_beta);
          to_S(h.lik.beta_rho, hess_beta_corr);
          // This pass gives no xwr, so zeros are written to leave the caller's array with defined
          // values under both models.
          for (int i = 0; i < *p; ++i) xwr[i] = 0.0;
          *hess_sigma2 = h.lik.sigma2;
          *hess_sigma2_corr = h.lik.sigma2_rho;
          *hess_corr = h.lik.rho;
          to_S(h.xrx.hess, xrx_hess);
        }
      }))
    host_fail(msg);
  return 0;
}
