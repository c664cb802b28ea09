// Entry points for the covariance of one cluster and its block-diagonal
// evaluators.
#include "../bivariate/bivariate.h"
#include "../bivariate/model.h"
#include "bivariate_clusters.h"
#include "bivariate_intf.h"
#include "guard.h"

// Reads the first n / 2 times only; an odd n is allowed here (one cluster,
// documented as rounding down).
extern "C" int abvdecmat_intf(double* parm, double* time, int* n, double* sigma) {
  // The buffer lives outside the lambda so that the text is still there for host_fail, which is
  // called once the lambda's matrices are destroyed.
  char msg[HOST_MSG_LEN];
  if (!host_run("abvdecmat_intf", msg, [&] {
        abv_need_count("n", *n);
        // parm must hold nine values; sigma is written only after abvdec has returned.
        const matrix s = abvdec(from_S(parm, 9, 1), from_S(time, *n, 1));
        to_S(s, sigma);
      }))
    host_fail(msg);
  return 0;
}

// The runs of id decide how time is cut, so a cluster with an odd row count is refused before any
// time is used.
extern "C" int log_det_abvdec_intf(int* n, double* id, double* time, double* parm, double* logdet) {
  char msg[HOST_MSG_LEN];
  if (!host_run("log_det_abvdec_intf", msg, [&] {
        abv_need_count("n", *n);
        const host_runs runs = abv_runs(id, *n);
        // The clusters refer to runs.start, so runs has to stay alive through this call.
        const double d = abv_log_det(clusters(time, *n, 1, runs.start), from_S(parm, 9, 1));
        *logdet = d;
      }))
    host_fail(msg);
  return 0;
}

extern "C" int quadform_abvdec_intf(double* X, int* n, int* p, double* id, double* time,
                                    double* parm, double* out) {
  char msg[HOST_MSG_LEN];
  if (!host_run("quadform_abvdec_intf", msg, [&] {
        abv_need_count("n", *n);
        abv_need_count("p", *p);
        // The runs are found once and shared, so x and t break at the same rows.
        const host_runs runs = abv_runs(id, *n);
        const clusters x(X, *n, *p, runs.start);
        const clusters t(time, *n, 1, runs.start);
        // With x on both sides the result is p x p, and out needs room for p * p values.
        const matrix q = abv_wtd_inrprod(x, x, t, from_S(parm, 9, 1), *p, *p);
        to_S(q, out);
      }))
    host_fail(msg);
  return 0;
}

// X and Z share the n rows and the clusters but may differ in columns: p = 3 and q = 2 give a 3 x
// 2 result, six values in out.
extern "C" int wtd_inrprod_abvdec_intf(double* X, int* n, int* p, double* Z, int* q, double* id,
                                       double* time, double* parm, double* out) {
  char msg[HOST_MSG_LEN];
  if (!host_run("wtd_inrprod_abvdec_intf", msg, [&] {
        abv_need_count("n", *n);
        abv_need_count("p", *p);
        abv_need_count("q", *q);
        const host_runs runs = abv_runs(id, *n);
        const clusters x(X, *n, *p, runs.start);
        const clusters z(Z, *n, *q, runs.start);
        const clusters t(time, *n, 1, runs.start);
        const matrix w = abv_wtd_inrprod(x, z, t, from_S(parm, 9, 1), *p, *q);
        to_S(w, out);
      }))
    host_fail(msg);
  return 0;
}
