#include "gee_shard.h"

#include <cstring>
#include <new>
#include <vector>

#include "../gee/ar1.h"
#include "../gee/codes.h"
#include "../gee/gee.h"
#include "../gee/shard.h"
#include "guard.h"
#include "host_array.h"

namespace {

// r x c from numbers row after row (the core's own order).
matrix by_rows(const double* x, int r, int c) {
  matrix m = newmat(r, c);
  // The product starts with sizeof, so it is computed in size_t and not in int. An empty matrix
  // skips the copy.
  if (r > 0 && c > 0) std::memcpy(m.data, x, sizeof(double) * r * c);
  return m;
}

// A count the caller sends as a number (a dimension, the number of
// clusters): its whole part, refused where that is not an int.
int count_in(double x, const char* what) {
  // The bounds are open because the cast drops the fraction: 2147483647.9 still becomes
  // 2147483647. NaN fails both comparisons and is refused as well.
  if (!(x > -2147483649.0 && x < 2147483648.0))
    host_raise("the %s is %g, not a number in the range of an int", what, x);
  return static_cast<int>(x);
}

// .C cannot tell an array's length: the caller sends the lengths it holds,
// and an array the operation reads must hold what the counts say (a
// worker's arrays that disagree with the counts it keeps are refused, not
// read past their end).
void check_length(const double* have, int k, long long want, const char* what, const char* of) {
  if (have[k] != static_cast<double>(want))
    host_raise("the %s holds %.0f numbers, not the %lld of %s", what, have[k], want, of);
}

// The length must match exactly, not just suffice. A mismatch raises before out is touched.
void put(const std::vector<double>& v, int n_out, double* out) {
  if (static_cast<int>(v.size()) != n_out)
    host_raise("the output holds %d numbers, not the %d of the result", n_out,
               static_cast<int>(v.size()));
  if (!v.empty()) std::memcpy(out, v.data(), sizeof(double) * v.size());
}
}  // namespace

// The work arrays of a worker's piece kept between operations: the
// residuals, means and their derivatives of the last residuals' pass, and
// the coefficients and family they were formed at, so that the terms of
// the same pass take them instead of forming them again.
struct shard_work {
  pass_values v;
  std::vector<double> beta;
  int family = 0, code = 0, n = 0;
  // the arrays they were formed from: others (the caller's new arrays) are
  // not taken for the same numbers
  const double *x = nullptr, *y = nullptr, *mult = nullptr, *offset = nullptr;
  bool filled = false;

  void keep(const shard_args& a) {
    beta.assign(a.beta, a.beta + a.n_coef);
    family = a.family_code;
    code = a.corr_code;
    n = a.n_obs;
    x = a.design;
    y = a.response;
    mult = a.var_mult;
    offset = a.offset;
    filled = true;
  }
};

shard_work* shard_work_new() { return new (std::nothrow) shard_work(); }
void shard_work_delete(shard_work* w) { delete w; }

namespace {

// Whether w holds the values of a residuals' pass at these arguments.
bool work_matches(const shard_work& w, const shard_args& a, bool raw) {
  if (!w.filled || w.n != a.n_obs || w.family != a.family_code ||
      (w.code == corr_equi_raw) != raw || static_cast<int>(w.beta.size()) != a.n_coef ||
      w.x != a.design || w.y != a.response || w.mult != a.var_mult || w.offset != a.offset)
    return false;
  // the same bits: -0 and 0 give the same means, NaN never matches
  for (int j = 0; j < a.n_coef; ++j)
    if (!(w.beta[j] == a.beta[j])) return false;
  return true;
}

void shard_body(const shard_args& a, shard_work* w) {
  gee_family fam;
  gee_corr corr;
  if (!gee_family_select(a.family_code, &fam))
    host_raise("unknown family code %d (codes are 1 to %d)", a.family_code, int(family_last));
  if (!gee_corr_select(a.corr_code, &corr))
    host_raise("unknown correlation code %d (codes are 1 to 11)", a.corr_code);
  const int n = a.n_obs, p = a.n_coef, np = a.n_par, code = a.corr_code, op = a.op;
  const double* par = a.par;
  double* out = a.out;
  const double* n_arr = a.n_arr;
  if (n < 1) host_raise("the number of observations is %d, not at least 1", n);
  if (p < 1) host_raise("the number of coefficients is %d, not at least 1", p);
  if (np < 0 || a.n_out < 0) host_raise("negative lengths");

  if (op == 5) {  // the step and the summary from the totals; no data
    // in long long: at 32768 columns and more the count is past an int
    const long long want = 2LL * p * p + p + 2;
    if (np != want) host_raise("the totals hold %d numbers, not %lld", np, want);
    const matrix h = by_rows(par, p, p), g = by_rows(par + p * p, p, 1),
                 mid = by_rows(par + p * p + p, p, p);
    const double phi = par[2 * p * p + p], ql = par[2 * p * p + p + 1];
    const gee_summary s = gee_summarize(fam.code, h, mid, phi, ql, n);
    const matrix delta = gee_step(h, g);
    std::vector<double> v(static_cast<size_t>(p + 2 * p * p + 1));
    to_S(delta, v.data());
    to_S(s.naive_var, v.data() + p);
    to_S(s.robust_var, v.data() + p + p * p);
    v[p + 2 * p * p] = s.criterion;
    put(v, a.n_out, out);
    return;
  }
  if (op == 6) {  // the unstructured estimate from the totals of a, c, m
    int dim = 0;
    while (2LL * dim * dim + 1 < np) ++dim;
    if (2LL * dim * dim + 1 != np) host_raise("the totals hold %d numbers, not 2 T^2 + 1", np);
    const matrix am = unstr_finish(by_rows(par, dim, dim), by_rows(par + dim * dim, dim, dim),
                                   count_in(par[2 * dim * dim], "number of clusters"), p);
    std::vector<double> v(static_cast<size_t>(dim) * dim);
    to_S(am, v.data());
    put(v, a.n_out, out);
    return;
  }

  if (op == 7) {  // ar1's estimate from the totals by lag and the pair scale
    if (np < 3 || np % 2 != 1) host_raise("the totals hold %d numbers, not 2 L + 1", np);
    const int dim = (np - 1) / 2;
    std::vector<double> count(par, par + dim), prod(par + dim, par + 2 * dim);
    int used = dim;  // as the estimate on all clusters: no lags past the last pair
    while (used > 1 && count[used - 1] == 0) --used;
    count.resize(used);
    prod.resize(used);
    put({ar1_ls_estimate(count, prod, par[2 * dim])}, a.n_out, out);
    return;
  }

  // Each operation is handed only the arrays it reads or writes (.C copies
  // every argument in and out on every call): the design, response,
  // multipliers and offset for the residuals and the terms, the residuals
  // for the residuals (out), the moments and the estimating function, the
  // raw ones only under corr_equi_raw.  The others are not looked at.  With
  // work arrays the residuals are those the work holds.
  const bool raw = code == corr_equi_raw;
  if (op == 8 && !w) host_raise("operation 8 takes the work arrays of a residuals' pass");
  const bool rows = op == 1 || op == 4;
  const int nr = rows ? n : 0;
  const bool res = !w && (op == 1 || op == 2 || (op == 3 && !raw)),
             res_raw = !w && raw && (op == 1 || op == 3);
  if (op >= 1 && op <= 4) {
    const char *obs = "the observations (n_obs)", *coef = "the coefficients (n_coef)";
    check_length(n_arr, 2, n, "cluster identifier", obs);
    check_length(n_arr, 3, n, "time", obs);
    if (rows) {
      check_length(n_arr, 0, 1LL * n * p, "design", "n_obs x n_coef");
      check_length(n_arr, 1, n, "response", obs);
      check_length(n_arr, 4, n, "variance multiplier", obs);
      check_length(n_arr, 5, n, "offset", obs);
      check_length(n_arr, 6, p, "beta", coef);
    }
    if (res) check_length(n_arr, 7, n, "residual", obs);
    if (res_raw) check_length(n_arr, 8, n, "raw residual", obs);
  }
  if (op == 8) {
    check_length(n_arr, 1, n, "response", "the observations (n_obs)");
    check_length(n_arr, 2, n, "cluster identifier", "the observations (n_obs)");
  }
  // the residuals the moments and the estimating function read: those of
  // the work's last residuals' pass, of these rows
  if (w && (op == 2 || op == 3 || op == 8)) {
    if (!w->filled) host_raise("no residuals at hand: the residuals' operation (1) comes first");
    if (w->n != n)
      host_raise("the residual holds %d numbers, not the %d of the observations (n_obs)", w->n, n);
    if (raw && op == 3 && w->code != corr_equi_raw)
      host_raise("no raw residuals at hand: the residuals' operation (1) under code 8 comes first");
  }
  gee_data d;
  d.x_by_column = true;
  const int ny = rows || op == 8 ? n : 0;  // the quasi-likelihood reads y
  const host_array x(d.x, rows ? a.design : nullptr, nr, rows ? p : 0),
      y(d.y, ny ? a.response : nullptr, ny, 1), id(d.id, a.cluster_id, n, 1),
      t(d.times, a.obs_time, n, 1), m(d.mult, rows ? a.var_mult : nullptr, nr, 1),
      o(d.offset, rows ? a.offset : nullptr, nr, 1);
  host_cluster_runs(d.id);
  matrix rm, em;
  const host_array r(rm, res ? a.resid : nullptr, res ? n : 0, 1),
      e(em, res_raw ? a.resid_raw : nullptr, res_raw ? n : 0, 1);
  const matrix& r_in = w ? w->v.r : rm;
  const matrix& e_in = w ? (w->code == corr_equi_raw ? w->v.e : w->v.r) : em;
  switch (op) {
    case 1: {
      if (w) {
        // the work is refilled: what it held no longer stands if this fails
        w->filled = false;
        const shard_start s = shard_residuals(fam, code, d, from_S(a.beta, p, 1), w->v);
        w->keep(a);
        put({s.ssq, s.top}, a.n_out, out);
        return;
      }
      pass_values v;
      const shard_start s = shard_residuals(fam, code, d, from_S(a.beta, p, 1), v);
      put({s.ssq, s.top}, a.n_out, out);
      std::memcpy(a.resid, v.r.data, sizeof(double) * n);
      if (raw) std::memcpy(a.resid_raw, v.e.data, sizeof(double) * n);
      return;
    }
    case 2: {
      // the models of the moments by position or lag; the others take no dimension
      const bool by_dim =
          code == corr_unstructured || code == corr_ar1 || code == corr_unstructured_corr;
      const int dim = by_dim && np > 0 ? count_in(par[0], "dimension") : 0;
      if (by_dim && !(dim >= 1 && dim <= 46340))
        host_raise("the dimension is %d, not from 1 to 46340", dim);
      put(shard_moments(code, d, r_in, dim), a.n_out, out);
      return;
    }
    case 3: {
      if (np < 1) host_raise("no scale given");
      const std::vector<double> points(par + 1, par + np);
      put(shard_estfun(corr, d, raw ? e_in : r_in, par[0], points), a.n_out, out);
      return;
    }
    case 4: {
      int dim = 1;
      if (corr_alpha_matrix(code)) {
        while (dim * dim < np) ++dim;
        if (dim * dim != np) host_raise("the estimate holds %d numbers, not T^2", np);
      } else if (np != 1) {
        host_raise("alpha holds %d numbers, not 1", np);
      }
      const matrix beta = from_S(a.beta, p, 1), alpha = from_S(par, dim, dim);
      if (!w) {
        pass_values v;
        put(shard_terms(fam, corr, d, beta, alpha, v, false, true), a.n_out, out);
        return;
      }
      // the same pass's residuals where the work holds them; the
      // quasi-likelihood only on request (operation 8), as the fit wants
      // it of its last pass alone
      const bool have = work_matches(*w, a, raw);
      if (!have) w->filled = false;
      std::vector<double> v = shard_terms(fam, corr, d, beta, alpha, w->v, have, false);
      if (!have) w->keep(a);
      put(v, a.n_out, out);
      return;
    }
    case 8: {
      if (w->family != a.family_code || w->y != a.response)
        host_raise("the residuals at hand are not of this family and response");
      put({shard_quasi(fam, d, w->v)}, a.n_out, out);
      return;
    }
    default: host_raise("unknown operation %d (operations are 1 to 8)", op);
  }
}
}  // namespace

bool shard_run(const shard_args& a, shard_work* w, char* msg) {
  return host_run("vemo_engine_shard", msg, [&] { shard_body(a, w); });
}

extern "C" int vemo_engine_shard(int* op, int* n_obs, int* n_coef, double* design, double* response,
                                 double* cluster_id, double* obs_time, double* var_mult,
                                 double* offset, int* family_code, int* corr_code, double* beta,
                                 int* n_par, double* par, double* resid, double* resid_raw,
                                 int* n_out, double* out, double* n_arr) {
  char msg[HOST_MSG_LEN];
  shard_args a;
  a.op = *op;
  a.n_obs = *n_obs;
  a.n_coef = *n_coef;
  a.family_code = *family_code;
  a.corr_code = *corr_code;
  a.n_par = *n_par;
  a.n_out = *n_out;
  a.design = design;
  a.response = response;
  a.cluster_id = cluster_id;
  a.obs_time = obs_time;
  a.var_mult = var_mult;
  a.offset = offset;
  a.beta = beta;
  a.par = par;
  a.resid = resid;
  a.resid_raw = resid_raw;
  a.out = out;
  a.n_arr = n_arr;
  if (!shard_run(a, nullptr, msg)) host_fail(msg);
  return 0;
}
