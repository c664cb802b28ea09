// The .Call routine of the cumulative-link estimating equations' pass (over
// vemo_ordinal_pass): the response, design and offset are read where R holds
// them; the counts come from the vectors, the sums go back as a named list.
#include "call_args.h"
#include "calls.h"
#include "gee_ordinal.h"

#include <climits>

SEXP vemo_ordinal_pass_call(SEXP sizes, SEXP response, SEXP design, SEXP n_slopes, SEXP offset,
                            SEXP has_offset, SEXP link, SEXP theta, SEXP alpha, SEXP want_jac,
                            SEXP want_scores, SEXP threads) {
  const char* fn = "vemo_ordinal_pass";
  int* y = call_int(fn, "response", response, -1);
  if (XLENGTH(response) < 1 || XLENGTH(response) > INT_MAX)
    Rf_error("%s: argument 'response' must have 1 to %d values, not %lld", fn, INT_MAX,
             static_cast<long long>(XLENGTH(response)));
  int n = static_cast<int>(XLENGTH(response));
  int* sz = call_int(fn, "sizes", sizes, -1);
  if (XLENGTH(sizes) < 1 || XLENGTH(sizes) > n)
    Rf_error("%s: argument 'sizes' must have 1 to %d values, not %lld", fn, n,
             static_cast<long long>(XLENGTH(sizes)));
  int nc = static_cast<int>(XLENGTH(sizes));
  int p = call_int1(fn, "n_slopes", n_slopes);
  if (p < 0 || p > 10000) Rf_error("%s: argument 'n_slopes' must be 0 to 10000, not %d", fn, p);
  // a design of no columns is read nowhere: any vector stands for it
  double* x = call_real(fn, "design", design, p > 0 ? static_cast<R_xlen_t>(n) * p : -1);
  int ho = call_flag(fn, "has_offset", has_offset);
  double* off = call_real(fn, "offset", offset, ho ? n : -1);
  double* th = call_real(fn, "theta", theta, -1);
  if (XLENGTH(theta) < p + 1 || XLENGTH(theta) > p + 1000)
    Rf_error(
        "%s: argument 'theta' must have the %d slopes and 1 to 1000 thresholds, not %lld values",
        fn, p, static_cast<long long>(XLENGTH(theta)));
  int k = static_cast<int>(XLENGTH(theta)) - p;
  double a = call_real1(fn, "alpha", alpha);
  int lk = call_int1(fn, "link", link), wj = call_flag(fn, "want_jac", want_jac);
  int ws = call_flag(fn, "want_scores", want_scores), thr = call_threads(fn, threads);

  call_outs o{};
  const int q = k + p;
  const R_xlen_t qq = static_cast<R_xlen_t>(q) * q;
  double* u = call_out_real(o, "u_out", q);
  double* info = call_out_real(o, "info_out", qq);
  double* jac = call_out_real(o, "jac_out", wj ? qq : 0);
  double* scores = call_out_real(o, "scores_out", ws ? static_cast<R_xlen_t>(nc) * q : 0);
  double* moments = call_out_real(o, "moments_out", 3);
  int* bad = call_out_int(o, "bad_out", 1);
  *bad = -1;
  vemo_ordinal_pass(&n, &p, &k, &nc, sz, y, x, off, &ho, &lk, th, &a, &wj, &ws, &thr, u, info, jac,
                    scores, moments, bad);
  return call_outs_list(o);
}
