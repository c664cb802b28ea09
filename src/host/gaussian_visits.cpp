/*
 * Runs one pass of the visit covariance model over the host's arrays and copies its sums out. The
 * checks build on each other: the counts come first, then the size of the parameter vector, then
 * the model code, npar, and the position and group of each row. Only then are params copied and
 * the clusters found. The outputs are written after visit_pass returns, so a refusal or an error
 * leaves them as they were.
 */
#include "gaussian_visits.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "../gaussian/visits.h"
#include "gaussian_clusters.h"
#include "guard.h"

namespace {
// Copies as many values as v holds; the room in out is the caller's duty and is not checked.
void copy_out(const std::vector<double>& v, double* out) { std::copy(v.begin(), v.end(), out); }
}  // namespace

extern "C" int vemo_visit_pass(int* code, int* nvisit, int* ngroup, double* params, int* npar,
                               double* x, int* n, int* p, double* y, double* id, int* pos, int* grp,
                               double* beta, double* sigma2, int* level, int* reml, double* cinv,
                               double* logdet, double* zwz, double* rwr, double* score,
                               double* xrx_grad, double* h_ss, double* h_bc, double* h_sc,
                               double* h_cc, double* xwr, double* xrx_hess) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_visit_pass", msg, [&] {
        if (*n < 0) host_raise("argument 'n' must be a non-negative count (got %d)", *n);
        if (*p < 1) host_raise("argument 'p' must be a positive count (got %d)", *p);
        if (*nvisit < 1 || *ngroup < 1)
          host_raise("arguments 'nvisit' and 'ngroup' must be positive (got %d, %d)", *nvisit,
                     *ngroup);
        // the parameter count in 64 bits first: the model's own int count
        // would overflow for huge visit or group counts
        const long long nv = *nvisit, nc = *code == visit_unstructured ? nv * (nv - 1) / 2
                                           : *code == visit_toeplitz   ? nv - 1
                                                                       : 1;
        // With 100000 visits the unstructured count is 100000 * 99999 / 2 = 4999950000, beyond an
        // int, and is refused; 4 visits and 2 groups give 6 + 1 = 7.
        if (nc + *ngroup - 1 > INT_MAX)
          host_raise(
              "arguments 'nvisit' and 'ngroup' give more parameters than a count holds (%d, %d)",
              *nvisit, *ngroup);
        visit_model m;
        m.code = *code;
        m.nvisit = *nvisit;
        m.ngroup = *ngroup;
        // nc above counts an unknown code as 1, so it is this test that turns such a code away.
        if (visit_ncorr(m.code, m.nvisit) < 1)
          host_raise("argument 'code' must be 1 to 4 with parameters to estimate (got %d)", *code);
        // This must precede the copy of params, which reads npar values.
        if (*npar != m.q())
          host_raise("argument 'npar' must be %d for this model (got %d)", m.q(), *npar);
        // Positions and groups count from 0, while the row in the message counts from 1.
        for (int i = 0; i < *n; ++i)
          if (pos[i] < 0 || pos[i] >= m.nvisit || grp[i] < 0 || grp[i] >= m.ngroup)
            host_raise("row %d has a visit or group out of range", i + 1);
        m.par.assign(params, params + *npar);
        const host_runs runs = find_runs(id, *n);
        visit_data d;
        d.x = x;
        d.y = y;
        d.pos = pos;
        d.grp = grp;
        d.n = *n;
        d.p = *p;
        // d holds pointers to runs.start and to the caller's arrays, so runs must stay alive
        // through the pass.
        d.start = &runs.start;
        // A null cinv stands for a pass without the restricted term; the caller's cinv is then not
        // read.
        const visit_sums s = visit_pass(m, d, beta, *sigma2, *level, *reml ? cinv : nullptr);
        *logdet = s.logdet;
        copy_out(s.zwz, zwz);
        *rwr = s.rwr;
        copy_out(s.score, score);
        copy_out(s.xrx_grad, xrx_grad);
        *h_ss = s.h_ss;
        copy_out(s.h_bc, h_bc);
        copy_out(s.h_sc, h_sc);
        copy_out(s.h_cc, h_cc);
        copy_out(s.xwr, xwr);
        copy_out(s.xrx_hess, xrx_hess);
      }))
    host_fail(msg);
  return 0;
}
