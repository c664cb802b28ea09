// Host entry point of the covariance pass of the estimating equations (28
// pointer arguments).
#ifndef VEMO_HOST_GEE_VCOV_H
#define VEMO_HOST_GEE_VCOV_H

// A return of 0 does not mean the matrices were filled: check failure_out first. On success
// vcov_out, naive_out and meat_out are written, but scores_out and pieces_out only if want_scores
// and want_pieces are nonzero.
extern "C" int vemo_gee_vcov(int* n_obs, int* n_coef, int* n_alpha, int* n_clusters, double* design,
                             double* response, double* cluster_id, double* obs_time, double* beta,
                             double* offset, double* var_mult, int* family_code, int* corr_code,
                             double* alpha, double* scale, int* type, double* fg_bound,
                             double* mbn_d, double* mbn_r, int* want_scores, double* vcov_out,
                             double* naive_out, double* meat_out, double* scores_out,
                             int* want_pieces, double* pieces_out, int* failure_out,
                             int* cluster_out);

#endif
