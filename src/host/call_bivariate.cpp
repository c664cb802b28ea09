// The .Call routine of the bivariate fit's model code: the subject sums of
// its restricted term (bivariate/reml_terms.h), over the design, the
// identifiers and the times where R holds them.
#include "../bivariate/reml_terms.h"
#include "bivariate_clusters.h"
#include "call_args.h"
#include "calls.h"
#include "guard.h"

namespace {
// The sums into a, b, c and e (column-major, their shapes in
// reml_terms.h); on failure nothing is written and the message is in msg.
bool reml_terms_run(const call_matrix& x, const double* id, const double* time, const double* parm,
                    double* a, double* b, double* c, double* e, char* msg) {
  return host_run("vemo_bivariate_reml", msg, [&] {
    const host_runs runs = abv_runs(id, x.n);
    const abv_reml_sums s =
        abv_reml_terms(clusters(x.x, x.n, x.p, runs.start), clusters(time, x.n, 1, runs.start),
                       from_S(parm, 9, 1), x.p);
    if (s.not_pd > 0)
      host_raise("the covariance of %.0f subject(s) is not positive definite", s.not_pd);
    to_S(s.a, a);
    to_S(s.b, b);
    to_S(s.c, c);
    to_S(s.e, e);
  });
}
}  // namespace

SEXP vemo_bivariate_reml_call(SEXP X, SEXP id, SEXP time, SEXP parm) {
  const char* fn = "vemo_bivariate_reml";
  const call_matrix x = call_design(fn, "x", X);
  const double* idv = call_ids(fn, "id", id, x.n);
  const double* tv = call_real(fn, "time", time, x.n);
  const double* pv = call_real(fn, "parm", parm, 9);
  call_finite(fn, "parm", pv, 9);
  const R_xlen_t p = x.p;
  call_outs o{};
  double* a = call_out_real(o, "a", p * p);
  double* b = call_out_real(o, "b", p * p * 9);
  double* c = call_out_real(o, "c", p * p * abv_reml_pairs);
  double* e = call_out_real(o, "e", 81);
  char msg[HOST_MSG_LEN];
  // (R's error releases what the outputs hold)
  if (!reml_terms_run(x, idv, tv, pv, a, b, c, e, msg)) host_fail(msg);
  return call_outs_list(o);
}
