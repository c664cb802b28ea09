// Host entry point of a worker's share of a distributed estimating-equations
// fit (19 pointer arguments): one operation on the worker's clusters, or the
// master's step from the totals.
//   op 1: residuals at beta into resid (resid_raw: the raw ones, code 8);
//         out = (sum of squares, largest last position)
//   op 2: the direct estimators' moment sums on resid; par = (T)
//   op 3: the estimating function's (u, info, w) at points; par = (phi, points)
//   op 4: the cluster terms at beta and par = alpha (the unstructured: T x T):
//         h, g, mid row after row, quad, quasi-likelihood
//   op 5: par = totals (h, g, mid, phi, ql), n_obs the total count: the step,
//         the naive and robust covariances, the criterion
//   op 6: par = totals (a, c, clusters): the unstructured estimate
//   op 7: par = totals (counts and products by lag, pair scale): ar1's estimate
// Ops 1 to 4 read cluster_id and obs_time (n_obs each); design, response,
// var_mult and offset only ops 1 and 4; resid only ops 1 (written), 2 and 3,
// resid_raw only ops 1 and 3 under code 8.  What an operation does not read
// may be a single number.  n_arr: the lengths of design, response,
// cluster_id, obs_time, var_mult, offset, beta, resid and resid_raw as the
// caller holds them; each array an operation reads must have the length
// its counts give.
#ifndef VEMO_HOST_GEE_SHARD_H
#define VEMO_HOST_GEE_SHARD_H

extern "C" int vemo_engine_shard(int* op, int* n_obs, int* n_coef, double* design, double* response,
                                 double* cluster_id, double* obs_time, double* var_mult,
                                 double* offset, int* family_code, int* corr_code, double* beta,
                                 int* n_par, double* par, double* resid, double* resid_raw,
                                 int* n_out, double* out, double* n_arr);

#endif
