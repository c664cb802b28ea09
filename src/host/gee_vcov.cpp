/*
 * Computes the covariance matrices of a fitted estimating-equations model for the host. The codes,
 * counts and tuning constants are checked first, then the caller's arrays are tied to a gee_data
 * and the identifiers are cut into clusters. The options and the fit's estimates go to gee_vcov,
 * whose matrices are copied out only if it reports vcov_ok. Refused arguments end in host_fail,
 * while a failure inside the computation is returned through failure_out and cluster_out.
 */
#include "gee_vcov.h"

#include <cmath>

#include "../gee/gee.h"
#include "../gee/sandwich.h"
#include "guard.h"
#include "host_array.h"

extern "C" int vemo_gee_vcov(int* n_obs, int* n_coef, int* n_alpha, int* n_clusters, double* design,
                             double* response, double* cluster_id, double* obs_time, double* beta,
                             double* offset, double* var_mult, int* family_code, int* corr_code,
                             double* alpha, double* scale, int* type, double* fg_bound,
                             double* mbn_d, double* mbn_r, int* want_scores, double* vcov_out,
                             double* naive_out, double* meat_out, double* scores_out,
                             int* want_pieces, double* pieces_out, int* failure_out,
                             int* cluster_out) {
  char msg[HOST_MSG_LEN];
  const bool ok = host_run("vemo_gee_vcov", msg, [&] {
    gee_family fam;
    gee_corr corr;
    if (!gee_family_select(*family_code, &fam))
      host_raise("unknown family code %d (codes are 1 to %d)", *family_code, int(family_last));
    if (!gee_corr_select(*corr_code, &corr))
      host_raise("unknown correlation code %d (codes are 1 to %d)", *corr_code, int(corr_last));
    const int n = *n_obs, p = *n_coef, na = *n_alpha, k = *n_clusters;
    if (n < 1) host_raise("the number of observations is %d, not at least 1", n);
    if (p < 1) host_raise("the number of coefficients is %d, not at least 1", p);
    if (na < 1) host_raise("the length of alpha is %d, not at least 1", na);
    int dim = 1;
    if (corr_alpha_matrix(corr.code)) {
      // The side of a square alpha is found from its length: 9 values give 3, while 10 also round
      // to 3 and are refused because 3 x 3 is not 10.
      dim = static_cast<int>(std::lround(std::sqrt(static_cast<double>(na))));
      if (dim * dim != na) host_raise("the unstructured alpha has %d elements, not a square", na);
    }
    if (*type < vcov_robust || *type > vcov_jack1)
      host_raise("unknown covariance type %d (types are 1 to 8)", *type);
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (!(*scale > 0) || !std::isfinite(*scale))
      host_raise("the scale is %g, not a positive finite number", *scale);
    if (!(*fg_bound > 0 && *fg_bound < 1))
      host_raise("the bound b is %g, not inside (0, 1)", *fg_bound);
    // Only d has to be positive; r may have either sign but must be finite.
    if (!(*mbn_d > 0) || !std::isfinite(*mbn_d) || !std::isfinite(*mbn_r))
      host_raise("the constants d = %g and r = %g are not finite with d > 0", *mbn_d, *mbn_r);

    gee_data d;
    d.x_by_column = true;
    const host_array x(d.x, design, n, p), y(d.y, response, n, 1), id(d.id, cluster_id, n, 1),
        t(d.times, obs_time, n, 1), m(d.mult, var_mult, n, 1), o(d.offset, offset, n, 1);
    // Needs d.id, so it follows the host_array lines. The count found in the identifiers must
    // agree with the caller's n_clusters.
    const int cut = host_cluster_runs(d.id);
    if (cut != k) host_raise("the identifiers form %d clusters, not the %d given", cut, k);

    gee_vcov_options opt;
    opt.type = *type;
    opt.fg_bound = *fg_bound;
    opt.mbn_d = *mbn_d;
    opt.mbn_r = *mbn_r;
    opt.want_scores = *want_scores != 0;
    opt.want_pieces = *want_pieces != 0;
    const gee_vcov_out res =
        gee_vcov(fam, corr, d, from_S(beta, p, 1), from_S(alpha, dim, na / dim), *scale, opt);
    *failure_out = res.failure;
    *cluster_out = res.cluster;
    // The failure code and cluster are already written here, so the caller can read them although
    // the matrices stay untouched.
    if (res.failure != vcov_ok) return;
    to_S(res.vcov, vcov_out);
    to_S(res.naive, naive_out);
    to_S(res.meat, meat_out);
    if (opt.want_scores) to_S(res.scores, scores_out);
    if (opt.want_pieces) to_S(res.pieces, pieces_out);
  });
  if (!ok) host_fail(msg);
  return 0;
}
