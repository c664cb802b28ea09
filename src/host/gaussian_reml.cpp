// The restricted-likelihood term's entry points; outputs are written only
// after the whole computation has succeeded.
#include "gaussian_reml.h"

#include "../gaussian/reml.h"
#include "gaussian_clusters.h"
#include "guard.h"

namespace {

// Runs before find_runs and clusters use the sizes. n = 0 passes and p = 0 is refused.
void need_design(int n, int p) {
  if (n < 0) host_raise("argument 'n' must be a non-negative count (got %d)", n);
  if (p < 1) host_raise("argument 'p' must be a positive count (got %d)", p);
}

// Called as the last step of both bodies, so an error raised earlier leaves the three outputs as
// the caller had them.
void put_terms(const xrx_terms& r, double* logdet, double* grad, double* hess) {
  *logdet = r.logdet;
  to_S(r.grad, grad);
  to_S(r.hess, hess);
}

}  // namespace

extern "C" int xrx_logdet_cs_intf(double* X, int* n, int* p, double* id, double* rho,
                                  double* logdet, double* grad, double* hess) {
  char msg[HOST_MSG_LEN];
  // The message is kept in msg, outside the lambda, so it is still there for host_fail once the
  // lambda's own objects have been destroyed.
  if (!host_run("xrx_logdet_cs_intf", msg, [&] {
        need_design(*n, *p);
        const host_runs runs = find_runs(id, *n);
        const xrx_terms r = xrx_logdet_cs(clusters(X, *n, *p, runs.start), *rho, *p);
        put_terms(r, logdet, grad, hess);
      }))
    host_fail(msg);
  return 0;
}

extern "C" int xrx_logdet_dec_intf(double* X, int* n, int* p, double* id, double* times,
                                   double* params, double* logdet, double* grad, double* hess) {
  char msg[HOST_MSG_LEN];
  if (!host_run("xrx_logdet_dec_intf", msg, [&] {
        need_design(*n, *p);
        const host_runs runs = find_runs(id, *n);
        // X and times are cut at the same run starts, so a cluster's rows and its times stay
        // matched. params is read as a 2 x 1 column.
        const xrx_terms r =
            xrx_logdet_dec(clusters(X, *n, *p, runs.start), clusters(times, *n, 1, runs.start),
                           from_S(params, 2, 1), *p);
        put_terms(r, logdet, grad, hess);
      }))
    host_fail(msg);
  return 0;
}
