/*
 * Checks the arguments of one pass over clustered ordinal responses, runs the core's ordinal_pass
 * on them and copies its sums into the caller's arrays. Counts are checked before the arrays they
 * measure, since the loops over sizes, response and theta rely on them. The work is done in a
 * lambda under host_run, and a refused argument or other failure comes back as false with its text
 * in msg.
 */
#include "gee_ordinal.h"

#include <algorithm>
#include <cmath>

#include "../gee/ordinal.h"
#include "guard.h"

extern "C" int vemo_ordinal_pass(int* n_obs, int* n_slopes, int* n_thresholds, int* n_clusters,
                                 int* sizes, int* response, double* design, double* offset,
                                 int* has_offset, int* link, double* theta, double* alpha,
                                 int* want_jac, int* want_scores, int* threads, double* u_out,
                                 double* info_out, double* jac_out, double* scores_out,
                                 double* moments_out, int* bad_out) {
  char msg[HOST_MSG_LEN];
  const bool ok = host_run("vemo_ordinal_pass", msg, [&] {
    const int n = *n_obs, p = *n_slopes, k = *n_thresholds, nc = *n_clusters;
    if (n < 1) host_raise("the number of observations is %d, not at least 1", n);
    // the q x q sums are indexed by int
    if (p < 0 || p > 10000) host_raise("the number of slopes is %d, not 0 to 10000", p);
    if (k < 1 || k > 1000) host_raise("the number of thresholds is %d, not 1 to 1000", k);
    if (nc < 1 || nc > n) host_raise("the number of clusters is %d, not 1 to %d", nc, n);
    if (*link < ord_logit || *link > ord_cloglog)
      host_raise("unknown link code %d (codes are 1 to 3)", *link);
    if (*threads < 1) host_raise("the number of threads is %d, not at least 1", *threads);
    long total = 0;
    int largest = 0;
    for (int c = 0; c < nc; ++c) {
      if (sizes[c] < 1) host_raise("cluster %d has %d rows, not at least 1", c + 1, sizes[c]);
      total += sizes[c];
      largest = std::max(largest, sizes[c]);
    }
    // The sizes alone divide the rows into clusters: sizes 2 and 3 with n = 6 are refused, as they
    // add up to 5.
    if (total != n) host_raise("the cluster sizes add up to %ld rows, not %d", total, n);
    for (int i = 0; i < n; ++i)
      if (response[i] < 1 || response[i] > k + 1)
        host_raise("response %d is %d, not a category 1 to %d", i + 1, response[i], k + 1);
    const double a = *alpha;
    // The lower bound depends on the largest cluster: with 5 rows alpha must exceed -1/4. With
    // single rows only the upper bound applies. The negated comparisons refuse NaN too.
    if (!(a < 1.0) || (largest > 1 && !(a > -1.0 / (largest - 1))))
      host_raise("alpha is %g, outside the range of a correlation for clusters of %d rows", a,
                 largest);
    for (int j = 0; j < k + p; ++j)
      if (!std::isfinite(theta[j])) host_raise("parameter %d is not finite", j + 1);

    ordinal_data d;
    d.n = n;
    d.p = p;
    d.k = k;
    d.clusters = nc;
    d.size = sizes;
    d.y = response;
    d.x = design;
    d.offset = *has_offset ? offset : nullptr;
    const ordinal_sums s =
        ordinal_pass(d, *link, theta, a, *want_jac != 0, *want_scores != 0, *threads);
    *bad_out = s.bad_cluster;
    // A cluster index of 0 or more ends the pass early: only bad_out is written, and the call
    // still returns 0.
    if (s.bad_cluster >= 0) return;
    std::copy(s.u.begin(), s.u.end(), u_out);
    std::copy(s.info.begin(), s.info.end(), info_out);
    if (*want_jac) std::copy(s.jac.begin(), s.jac.end(), jac_out);
    if (*want_scores) std::copy(s.scores.begin(), s.scores.end(), scores_out);
    moments_out[0] = s.cross;
    moments_out[1] = s.pairs;
    moments_out[2] = s.sq;
  });
  if (!ok) host_fail(msg);
  return 0;
}
