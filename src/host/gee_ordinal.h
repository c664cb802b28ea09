// Host entry point of the cumulative-link estimating equations' pass (21
// pointer arguments).
#ifndef VEMO_HOST_GEE_ORDINAL_H
#define VEMO_HOST_GEE_ORDINAL_H

// A bad_out of 0 or more means that the other outputs were left unwritten. Otherwise jac_out and
// scores_out are filled only when their flags are nonzero, and moments_out takes three numbers.
extern "C" int vemo_ordinal_pass(int* n_obs, int* n_slopes, int* n_thresholds, int* n_clusters,
                                 int* sizes, int* response, double* design, double* offset,
                                 int* has_offset, int* link, double* theta, double* alpha,
                                 int* want_jac, int* want_scores, int* threads, double* u_out,
                                 double* info_out, double* jac_out, double* scores_out,
                                 double* moments_out, int* bad_out);

#endif
