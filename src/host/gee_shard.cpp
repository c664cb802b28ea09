#include "gee_shard.h"

#include <cstring>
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
  if (r > 0 && c > 0) std::memcpy(m.data, x, sizeof(double) * r * c);
  return m;
}

// A count the caller sends as a number (a dimension, the number of
// clusters): its whole part, refused where that is not an int.
int count_in(double x, const char* what) {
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

void put(const std::vector<double>& v, int n_out, double* out) {
  if (static_cast<int>(v.size()) != n_out)
    host_raise("the output holds %d numbers, not the %d of the result", n_out,
               static_cast<int>(v.size()));
  if (!v.empty()) std::memcpy(out, v.data(), sizeof(double) * v.size());
}
}  // namespace

extern "C" int vemo_engine_shard(int* op, int* n_obs, int* n_coef, double* design, double* response,
                                 double* cluster_id, double* obs_time, double* var_mult,
                                 double* offset, int* family_code, int* corr_code, double* beta,
                                 int* n_par, double* par, double* resid, double* resid_raw,
                                 int* n_out, double* out, double* n_arr) {
  char msg[HOST_MSG_LEN];
  const bool ok = host_run("vemo_engine_shard", msg, [&] {
    gee_family fam;
    gee_corr corr;
    if (!gee_family_select(*family_code, &fam))
      host_raise("unknown family code %d (codes are 1 to %d)", *family_code, int(family_last));
    if (!gee_corr_select(*corr_code, &corr))
      host_raise("unknown correlation code %d (codes are 1 to 11)", *corr_code);
    const int n = *n_obs, p = *n_coef, np = *n_par, code = *corr_code;
    if (n < 1) host_raise("the number of observations is %d, not at least 1", n);
    if (p < 1) host_raise("the number of coefficients is %d, not at least 1", p);
    if (np < 0 || *n_out < 0) host_raise("negative lengths");

    if (*op == 5) {  // the step and the summary from the totals; no data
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
      put(v, *n_out, out);
      return;
    }
    if (*op == 6) {  // the unstructured estimate from the totals of a, c, m
      int dim = 0;
      while (2LL * dim * dim + 1 < np) ++dim;
      if (2LL * dim * dim + 1 != np) host_raise("the totals hold %d numbers, not 2 T^2 + 1", np);
      const matrix a = unstr_finish(by_rows(par, dim, dim), by_rows(par + dim * dim, dim, dim),
                                    count_in(par[2 * dim * dim], "number of clusters"), p);
      std::vector<double> v(static_cast<size_t>(dim) * dim);
      to_S(a, v.data());
      put(v, *n_out, out);
      return;
    }

    if (*op == 7) {  // ar1's estimate from the totals by lag and the pair scale
      if (np < 3 || np % 2 != 1) host_raise("the totals hold %d numbers, not 2 L + 1", np);
      const int dim = (np - 1) / 2;
      std::vector<double> count(par, par + dim), prod(par + dim, par + 2 * dim);
      int used = dim;  // as the estimate on all clusters: no lags past the last pair
      while (used > 1 && count[used - 1] == 0) --used;
      count.resize(used);
      prod.resize(used);
      put({ar1_ls_estimate(count, prod, par[2 * dim])}, *n_out, out);
      return;
    }

    // Each operation is handed only the arrays it reads or writes (.C copies
    // every argument in and out on every call): the design, response,
    // multipliers and offset for the residuals and the terms, the residuals
    // for the residuals (out), the moments and the estimating function, the
    // raw ones only under corr_equi_raw.  The others are not looked at.
    const bool rows = *op == 1 || *op == 4, raw = code == corr_equi_raw;
    const int nr = rows ? n : 0;
    const bool res = *op == 1 || *op == 2 || (*op == 3 && !raw),
               res_raw = raw && (*op == 1 || *op == 3);
    if (*op >= 1 && *op <= 4) {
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
    gee_data d;
    d.x_by_column = true;
    const host_array x(d.x, rows ? design : nullptr, nr, rows ? p : 0),
        y(d.y, rows ? response : nullptr, nr, 1), id(d.id, cluster_id, n, 1),
        t(d.times, obs_time, n, 1), m(d.mult, rows ? var_mult : nullptr, nr, 1),
        o(d.offset, rows ? offset : nullptr, nr, 1);
    host_cluster_runs(d.id);
    matrix rm, em;
    const host_array r(rm, res ? resid : nullptr, res ? n : 0, 1),
        e(em, res_raw ? resid_raw : nullptr, res_raw ? n : 0, 1);
    switch (*op) {
      case 1: {
        matrix rr, ee;
        const shard_start s = shard_residuals(fam, code, d, from_S(beta, p, 1), rr, ee);
        put({s.ssq, s.top}, *n_out, out);
        std::memcpy(resid, rr.data, sizeof(double) * n);
        if (code == corr_equi_raw) std::memcpy(resid_raw, ee.data, sizeof(double) * n);
        return;
      }
      case 2: {
        // the models of the moments by position or lag; the others take no dimension
        const bool by_dim =
            code == corr_unstructured || code == corr_ar1 || code == corr_unstructured_corr;
        const int dim = by_dim && np > 0 ? count_in(par[0], "dimension") : 0;
        if (by_dim && !(dim >= 1 && dim <= 46340))
          host_raise("the dimension is %d, not from 1 to 46340", dim);
        put(shard_moments(code, d, rm, dim), *n_out, out);
        return;
      }
      case 3: {
        if (np < 1) host_raise("no scale given");
        const std::vector<double> points(par + 1, par + np);
        put(shard_estfun(corr, d, code == corr_equi_raw ? em : rm, par[0], points), *n_out, out);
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
        put(shard_terms(fam, corr, d, from_S(beta, p, 1), from_S(par, dim, dim)), *n_out, out);
        return;
      }
      default: host_raise("unknown operation %d (operations are 1 to 7)", *op);
    }
  });
  if (!ok) host_fail(msg);
  return 0;
}
