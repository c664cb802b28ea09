// Host entry point of a worker's share of a distributed estimating-equations
// fit (19 pointer arguments): one operation on the worker's clusters, or the
// master's step from the totals.  R calls its .Call form (shard_run with
// work arrays, below); this one serves the host's C++ callers.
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
//   op 8 (work arrays only): the quasi-likelihood of the last residuals' means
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

// The same operations with the residuals kept between calls (the .Call
// side, src/host/gee_shard_call.cpp, which reads R's arrays in place): op 1
// fills the work, ops 2, 3 and 8 read it, op 4 takes the residuals of the
// work where they are of the same rows, family and beta (else forms them
// and keeps them) and leaves the quasi-likelihood to op 8 (NaN in its slot).
// resid and resid_raw are not read then.
struct shard_work;
shard_work* shard_work_new();  // nullptr when out of memory
void shard_work_delete(shard_work* w);

struct shard_args {
  int op = 0, n_obs = 0, n_coef = 0, family_code = 0, corr_code = 0, n_par = 0, n_out = 0;
  // read only; not const, as the core's matrices over them are not
  double *design = nullptr, *response = nullptr, *cluster_id = nullptr, *obs_time = nullptr,
         *var_mult = nullptr, *offset = nullptr, *beta = nullptr, *par = nullptr, *n_arr = nullptr;
  double *resid = nullptr, *resid_raw = nullptr, *out = nullptr;
};

// One operation (w: the work arrays, or nullptr for the caller's resid and
// resid_raw); false with the message in msg (HOST_MSG_LEN) on a failure.
bool shard_run(const shard_args& a, shard_work* w, char* msg);

#endif
