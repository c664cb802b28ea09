// Entry points for the score and the observed and expected Hessians of the
// bivariate objective F (-2 log-likelihood without its constant).
#include "../bivariate/model.h"
#include "bivariate_clusters.h"
#include "bivariate_intf.h"
#include "guard.h"

namespace {

// The arrays of one call, read where they are: the clusters refer to the
// host's storage and to the runs.
struct tesk_data {
  host_runs runs;
  clusters x, y, t;
  matrix beta, parm;
  tesk_data(double* X, int n, int p, double* yv, double* id, double* time, double* b, double* pv)
      : runs(abv_runs(id, n)),
        x(X, n, p, runs.start),
        y(yv, n, 1, runs.start),
        t(time, n, 1, runs.start),
        beta(from_S(b, p, 1)),
        parm(from_S(pv, 9, 1)) {}
  tesk_data(const tesk_data&) = delete;  // the clusters point into runs
  tesk_data& operator=(const tesk_data&) = delete;
};

// Counts are checked before anything is read.
tesk_data read_tesk(double* X, int n, int p, double* y, double* id, double* time, double* beta,
                    double* parm) {
  abv_need_count("n", n);
  abv_need_count("p", p);
  return tesk_data(X, n, p, y, id, time, beta, parm);
}

}  // namespace

extern "C" int score_abvtesk_intf(double* X, int* n, int* p, double* y, double* id, double* time,
                                  double* beta, double* parm, double* score) {
  char msg[HOST_MSG_LEN];
  if (!host_run("score_abvtesk_intf", msg, [&] {
        const tesk_data d = read_tesk(X, *n, *p, y, id, time, beta, parm);
        const matrix g = abv_score(d.x, d.y, d.t, d.beta, d.parm);
        to_S(g, score);
      }))
    host_fail(msg);
  return 0;
}

extern "C" int hess_abvtesk_intf(double* X, int* n, int* p, double* y, double* id, double* time,
                                 double* beta, double* parm, double* hess) {
  char msg[HOST_MSG_LEN];
  if (!host_run("hess_abvtesk_intf", msg, [&] {
        const tesk_data d = read_tesk(X, *n, *p, y, id, time, beta, parm);
        const matrix h = abv_hess(d.x, d.y, d.t, d.beta, d.parm);
        to_S(h, hess);
      }))
    host_fail(msg);
  return 0;
}

// y and beta are read and split like the others but do not enter the result.
extern "C" int exphess_abvtesk_intf(double* X, int* n, int* p, double* y, double* id, double* time,
                                    double* beta, double* parm, double* hess) {
  char msg[HOST_MSG_LEN];
  if (!host_run("exphess_abvtesk_intf", msg, [&] {
        const tesk_data d = read_tesk(X, *n, *p, y, id, time, beta, parm);
        const matrix h = abv_exphess(d.x, d.t, d.parm, *p);
        to_S(h, hess);
      }))
    host_fail(msg);
  return 0;
}
