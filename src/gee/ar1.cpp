#include "ar1.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "basic_corr.h"
#include "pieces.h"

double pair_scale(const matrix& r, const matrix& id, const matrix& times, double phi, int p) {
  // phi is the engine's estimate when it was not fixed: the same function of
  // the same residuals, equal to rounding (the engine adds its sum of
  // squares block by block, in another order than one loop)
  const double est = LZ_scalefun(r, id, times, p);
  if (!(std::fabs(phi - est) <= 1e-12 * std::fabs(est))) return phi;
  double s = 0.0;
  for (int i = 0, n = length(r); i < n; ++i) s = s + r.data[i] * r.data[i];
  return s / r.rows;
}

namespace {
// Sums by lag l = 1, 2, ...: number of pairs and sum of their products.
struct lag_sums {
  std::vector<double> count, prod;
};

// f(a) = sum over pairs (s - a^l)^2 up to its constant, and f'(a) / 2.
double ls_value(const lag_sums& q, double a, double phi) {
  double f = 0.0;
  for (size_t l = 1; l < q.count.size(); ++l) {
    const double al = std::pow(a, static_cast<double>(l));
    f = f + q.count[l] * al * al - 2 * (q.prod[l] / phi) * al;
  }
  return f;
}

double ls_slope(const lag_sums& q, double a, double phi) {
  double g = 0.0;
  for (size_t l = 1; l < q.count.size(); ++l) {
    const double ld = static_cast<double>(l);
    const double al1 = std::pow(a, ld - 1);
    g = g + ld * al1 * (q.count[l] * al1 * a - q.prod[l] / phi);
  }
  return g;
}
}  // namespace

// alpha from the sums by lag (the minimum of f over [-1, 1]): bracketed on a
// grid and the slope's root in the bracket found by bisection (the grid's
// best point, an end of [-1, 1], when there is none).
double ar1_ls_estimate(const std::vector<double>& count, const std::vector<double>& prod,
                       double s) {
  lag_sums q;
  q.count = count;
  q.prod = prod;
  if (q.count.size() < 2 || !(s > 0)) return 0.0;
  const int grid = 400;
  int best = 0;
  double fbest = ls_value(q, -1.0, s);
  for (int i = 1; i <= grid; ++i) {
    const double f = ls_value(q, -1.0 + 2.0 * i / grid, s);
    if (f < fbest) {
      fbest = f;
      best = i;
    }
  }
  const double at = -1.0 + 2.0 * best / grid;
  double lo = best > 0 ? at - 2.0 / grid : at, hi = best < grid ? at + 2.0 / grid : at;
  if (!(ls_slope(q, lo, s) < 0 && ls_slope(q, hi, s) > 0)) return at;
  for (int it = 0; it < 200 && hi - lo > 0; ++it) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    const double gm = ls_slope(q, mid, s);
    if (gm < 0)
      lo = mid;
    else if (gm > 0)
      hi = mid;
    else
      return mid;
  }
  return 0.5 * (lo + hi);
}

// The peers' estimate: alpha minimises the squared differences between the
// standardized products r_j r_k / phi of all pairs of a cluster and
// alpha^|w_j - w_k|.  f is a polynomial in alpha.
matrix ls_ar1alp(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                 const matrix&, double, int) {
  const cluster_runs runs = runs_of(id, r, times);
  if (r.cols < 1 || times.cols < 1) kelm_raise(44);
  const double s = pair_scale(r, id, times, phi, p);
  std::vector<double> count(1, 0.0), prod(1, 0.0);
  ar1_lag_range(r, times, runs, 0, runs.count, count, prod);
  return mat11(ar1_ls_estimate(count, prod, s));
}

void ar1_lag_range(const matrix& r, const matrix& times, const cluster_runs& runs, int k0, int k1,
                   std::vector<double>& count, std::vector<double>& prod) {
  for (int k = k0; k < k1; ++k) {
    const int n = runs.rows(k), base = runs.first(k);
    for (int j = 0; j < n; ++j)
      for (int m = j + 1; m < n; ++m) {
        const double d = std::fabs(times.data[static_cast<size_t>(base + m) * times.cols] -
                                   times.data[static_cast<size_t>(base + j) * times.cols]);
        if (!(d >= 1 && d < 46340)) continue;  // waves repeated or not whole: no lag
        const size_t l = static_cast<size_t>(d);
        if (l >= count.size()) {
          count.resize(l + 1, 0.0);
          prod.resize(l + 1, 0.0);
        }
        count[l] = count[l] + 1;
        prod[l] = prod[l] + r.data[static_cast<size_t>(base + j) * r.cols] *
                                r.data[static_cast<size_t>(base + m) * r.cols];
      }
  }
}
