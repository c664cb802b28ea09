// Host entry points of the Gaussian block-diagonal models.  Each cuts its
// column-major arrays into clusters (runs of equal adjacent identifiers, any
// number of them, found once per call so that the pieces of all arrays
// describe the same clusters) and writes its outputs only after every
// computation has succeeded.
#include "gaussian_intf.h"

#include <vector>

#include "../gaussian/gaussian.h"
#include "../gaussian/structured.h"
#include "gaussian_clusters.h"
#include "guard.h"

namespace {

// Zero is accepted; only negative counts are refused.
void need_count(int v, const char* arg) {
  if (v < 0) host_raise("argument '%s' must be a non-negative count (got %d)", arg, v);
}

// The scalar counterpart of to_S, so that scalar and matrix outputs are written in the same
// manner.
void put(double* out, double v) { *out = v; }

// The arrays of a likelihood call, read where they are (the clusters refer
// to the host's storage and to the runs); the times may be absent.  The
// counts are checked before anything is read.
host_runs counted_runs(int n, int p, const double* id) {
  // Both counts are tested before id is read. Identifiers 5 5 8 5 then give starts 0 2 3 4, three
  // clusters, because the returning 5 opens a new run.
  need_count(n, "n");
  need_count(p, "p");
  return find_runs(id, n);
}

// Holds the clusters of one likelihood call together with the runs they refer to. Members are
// initialized in the order declared here, so runs must stay first: its initializer checks the
// counts, and x, y and t then use its start vector.
struct model_data {
  host_runs runs;
  clusters x, y, t;
  // The models without times leave out the last argument, and t is then an empty clusters object
  // that must not be used; those callers pass x in its place.
  model_data(double* X, int n, int p, double* yv, double* id, double* times = nullptr)
      : runs(counted_runs(n, p, id)),
        x(X, n, p, runs.start),
        y(yv, n, 1, runs.start),
        t(times ? clusters(times, n, 1, runs.start) : clusters()) {}
  model_data(const model_data&) = delete;  // the clusters point into runs
  model_data& operator=(const model_data&) = delete;
};

}  // namespace

// Sums the log-determinants of the cluster blocks for a single correlation parameter rho.
extern "C" int eval_det_bdmat_cs_intf(int* n, double* id, double* rho, double* logdet) {
  char msg[HOST_MSG_LEN];
  if (!host_run("eval_det_bdmat_cs_intf", msg, [&] {
        need_count(*n, "n");
        const host_runs runs = find_runs(id, *n);
        // This model has no times, so id fills the slot where the dec version passes them; it
        // supplies a column with the right number of rows in each cluster.
        const double s = logdet_sum(cs_block, mat11(*rho), clusters(id, *n, 1, runs.start));
        put(logdet, s);
      }))
    host_fail(msg);
  return 0;
}

// The counterpart with times: params must hold two values, and the times are cut by the runs of
// id.
extern "C" int eval_det_bdmat_dec_intf(int* n, double* id, double* times, double* params,
                                       double* logdet) {
  char msg[HOST_MSG_LEN];
  if (!host_run("eval_det_bdmat_dec_intf", msg, [&] {
        need_count(*n, "n");
        const host_runs runs = find_runs(id, *n);
        const double s =
            logdet_sum(dec_block, from_S(params, 2, 1), clusters(times, *n, 1, runs.start));
        put(logdet, s);
      }))
    host_fail(msg);
  return 0;
}

// Sums the quadratic forms of X over the clusters into one p x p matrix, so result needs p * p
// values.
extern "C" int eval_quadform_bdmat_cs_intf(double* X, int* n, int* p, double* id, double* rho,
                                           double* result) {
  char msg[HOST_MSG_LEN];
  if (!host_run("eval_quadform_bdmat_cs_intf", msg, [&] {
        need_count(*n, "n");
        need_count(*p, "p");
        const host_runs runs = find_runs(id, *n);
        const clusters x(X, *n, *p, runs.start);
        // The first x is the data; the second only fills the slot of the times, which this model
        // lacks.
        const matrix r = quadform_sum(cs_block, mat11(*rho), x, x, *p);
        to_S(r, result);
      }))
    host_fail(msg);
  return 0;
}

// times comes before params here, but after it in eval_wtd_inrprod_dec_intf. Both are double
// pointers, so swapping them at a call would compile.
extern "C" int eval_quadform_bdmat_dec_intf(double* X, int* n, int* p, double* id, double* times,
                                            double* params, double* result) {
  char msg[HOST_MSG_LEN];
  if (!host_run("eval_quadform_bdmat_dec_intf", msg, [&] {
        need_count(*n, "n");
        need_count(*p, "p");
        const host_runs runs = find_runs(id, *n);
        const clusters x(X, *n, *p, runs.start);
        const clusters t(times, *n, 1, runs.start);
        // The same sum as in the cs version, with the two-element params and a true column of
        // times in the fourth slot.
        const matrix r = quadform_sum(dec_block, from_S(params, 2, 1), x, t, *p);
        to_S(r, result);
      }))
    host_fail(msg);
  return 0;
}

// The general form of the quadratic form, with a second matrix Z on the right: X has p columns, Z
// has q, and result takes p * q values.
extern "C" int eval_wtd_inrprod_cs_intf(double* X, int* n, int* p, double* Z, int* q, double* id,
                                        double* rho, double* result) {
  char msg[HOST_MSG_LEN];
  if (!host_run("eval_wtd_inrprod_cs_intf", msg, [&] {
        need_count(*n, "n");
        need_count(*p, "p");
        need_count(*q, "q");
        const host_runs runs = find_runs(id, *n);
        const clusters x(X, *n, *p, runs.start);
        const clusters z(Z, *n, *q, runs.start);
        // x appears twice: once as the left factor and once in place of the times. The column
        // counts are passed separately and must match those given to x and z.
        const matrix r = inrprod_sum(cs_block, mat11(*rho), x, z, x, *p, *q);
        to_S(r, result);
      }))
    host_fail(msg);
  return 0;
}

// Takes params ahead of times, the reverse of eval_quadform_bdmat_dec_intf; the host has to keep
// to this order.
extern "C" int eval_wtd_inrprod_dec_intf(double* X, int* n, int* p, double* Z, int* q, double* id,
                                         double* params, double* times, double* result) {
  char msg[HOST_MSG_LEN];
  if (!host_run("eval_wtd_inrprod_dec_intf", msg, [&] {
        need_count(*n, "n");
        need_count(*p, "p");
        need_count(*q, "q");
        const host_runs runs = find_runs(id, *n);
        const clusters x(X, *n, *p, runs.start);
        const clusters z(Z, *n, *q, runs.start);
        const clusters t(times, *n, 1, runs.start);
        // All three arrays were cut by one set of runs, so block k of x, z and t covers the same
        // rows.
        const matrix r = inrprod_sum(dec_block, from_S(params, 2, 1), x, z, t, *p, *q);
        to_S(r, result);
      }))
    host_fail(msg);
  return 0;
}

// Estimates beta and sigma2 together with rho held at the given value; rho is only read.
extern "C" int glsbeta_sig2_intf(double* X, int* n, int* p, double* y, double* id, double* rho,
                                 double* beta, double* sigma2) {
  char msg[HOST_MSG_LEN];
  if (!host_run("glsbeta_sig2_intf", msg, [&] {
        const model_data d(X, *n, *p, y, id);
        // The total row count n goes in beside the clusters, and both estimates come back in one
        // struct, so neither is stored without the other being ready.
        const mat_and_scalar fit = glsbeta_sig2(d.x, d.y, *p, *n, *rho);
        to_S(fit.mat, beta);
        put(sigma2, fit.scal);
      }))
    host_fail(msg);
  return 0;
}

// Evaluates the objective at given beta, sigma2 and rho; nothing is estimated, and value receives
// a single number.
extern "C" int mvgl_intf(double* X, int* n, int* p, double* y, double* id, double* beta,
                         double* sigma2, double* rho, double* value) {
  char msg[HOST_MSG_LEN];
  if (!host_run("mvgl_intf", msg, [&] {
        const model_data d(X, *n, *p, y, id);
        // d was built without times, so d.x goes in the fifth slot instead of the empty d.t.
        const double v =
            m2ll_sum(cs_block, mat11(*rho), d.x, d.y, d.x, from_S(beta, *p, 1), *sigma2, *n);
        put(value, v);
      }))
    host_fail(msg);
  return 0;
}

// The same evaluation as mvgl_intf with dec_block: it differs in the two-element params and in
// needing times.
extern "C" int tesk_mvgl_intf(double* X, int* n, int* p, double* y, double* id, double* times,
                              double* beta, double* sigma2, double* params, double* value) {
  char msg[HOST_MSG_LEN];
  if (!host_run("tesk_mvgl_intf", msg, [&] {
        // Passing times here is what fills d.t; without it the sum below would receive an empty
        // set of clusters.
        const model_data d(X, *n, *p, y, id, times);
        const double v = m2ll_sum(dec_block, from_S(params, 2, 1), d.x, d.y, d.t,
                                  from_S(beta, *p, 1), *sigma2, *n);
        put(value, v);
      }))
    host_fail(msg);
  return 0;
}

// Returns the score in three separate outputs: a column for beta and one number each for sigma2
// and rho. The parameters come first in the argument list and the counts follow the data, unlike
// in mvgl_intf.
extern "C" int score_mvg_cs_intf(double* rho, double* beta, double* sigma2, double* X, double* y,
                                 double* id, int* n, int* p, double* score_beta,
                                 double* score_sigma2, double* score_rho) {
  char msg[HOST_MSG_LEN];
  if (!host_run("score_mvg_cs_intf", msg, [&] {
        const model_data d(X, *n, *p, y, id);
        // One call forms all three parts, so they belong to the same parameter point.
        const score_cs s = score_mvg_cs(d.x, d.y, from_S(beta, *p, 1), *sigma2, *rho);
        to_S(s.beta, score_beta);
        put(score_sigma2, s.sigma2);
        put(score_rho, s.rho);
      }))
    host_fail(msg);
  return 0;
}

// Unlike the cs version, the whole score is written as one matrix to a single output, in the
// layout that score_mvg_dec gives it.
extern "C" int score_mvg_dec_intf(double* params, double* beta, double* sigma2, double* X,
                                  double* y, double* id, double* times, int* n, int* p,
                                  double* score) {
  char msg[HOST_MSG_LEN];
  if (!host_run("score_mvg_dec_intf", msg, [&] {
        const model_data d(X, *n, *p, y, id, times);
        const matrix s =
            score_mvg_dec(d.x, d.y, d.t, from_S(beta, *p, 1), *sigma2, from_S(params, 2, 1));
        to_S(s, score);
      }))
    host_fail(msg);
  return 0;
}

// Returns the Hessian in five pieces. Those involving beta are matrices, the rest are single
// numbers, and there is no output for the beta and sigma2 cross term.
extern "C" int hess_mvg_cs_intf(double* rho, double* beta, double* sigma2, double* X, double* y,
                                double* id, int* n, int* p, double* hess_beta,
                                double* hess_beta_rho, double* hess_sigma2, double* hess_sigma2_rho,
                                double* hess_rho) {
  char msg[HOST_MSG_LEN];
  if (!host_run("hess_mvg_cs_intf", msg, [&] {
        const model_data d(X, *n, *p, y, id);
        const hess_cs h = hess_mvg_cs(d.x, d.y, from_S(beta, *p, 1), *sigma2, *rho);
        // Only beta and beta_rho go through to_S; the type of each field decides which writer it
        // needs.
        to_S(h.beta, hess_beta);
        to_S(h.beta_rho, hess_beta_rho);
        put(hess_sigma2, h.sigma2);
        put(hess_sigma2_rho, h.sigma2_rho);
        put(hess_rho, h.rho);
      }))
    host_fail(msg);
  return 0;
}

// With two correlation parameters the rho pieces of the cs version split in two: one beta block
// and one sigma2 term for gamma, and the same for theta. As there, no output holds a beta block
// alone or a beta and sigma2 cross term.
extern "C" int hess_mvg_dec_intf(double* params, double* beta, double* sigma2, double* X, double* y,
                                 double* id, double* times, int* n, int* p, double* hess_beta_gamma,
                                 double* hess_beta_theta, double* hess_sigma2,
                                 double* hess_sigma2_gamma, double* hess_sigma2_theta,
                                 double* hess_corr) {
  char msg[HOST_MSG_LEN];
  if (!host_run("hess_mvg_dec_intf", msg, [&] {
        const model_data d(X, *n, *p, y, id, times);
        const hess_dec h =
            hess_mvg_dec(d.x, d.y, d.t, from_S(beta, *p, 1), *sigma2, from_S(params, 2, 1));
        to_S(h.beta_gamma, hess_beta_gamma);
        to_S(h.beta_theta, hess_beta_theta);
        put(hess_sigma2, h.sigma2);
        put(hess_sigma2_gamma, h.sigma2_gamma);
        put(hess_sigma2_theta, h.sigma2_theta);
        // The correlation parameters' own block is a matrix here, where the cs version has the
        // single number hess_rho, so the host must provide an array.
        to_S(h.corr, hess_corr);
      }))
    host_fail(msg);
  return 0;
}
