#include "ar1.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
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

// In place radix-2 transform of a (length a power of 2) with the roots of
// every stage laid out one stage after the other (tw[h - 1 + k] =
// exp(-2 pi i k / (2h)) for the stage that joins halves of h points, k <
// h); inverse: the conjugate roots, without the 1 / length.  The products
// are formed as the complex product (b w) would form them, term for term,
// so the numbers are those of the textbook loop over std::complex.
void fft(std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& tw,
         bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  double* x = reinterpret_cast<double*>(a.data());
  const double* t = reinterpret_cast<const double*>(tw.data());
  const double sign = inverse ? -1.0 : 1.0;
  for (size_t h = 1; h < n; h <<= 1) {
    const double* th = t + 2 * (h - 1);
    for (size_t i = 0; i < n; i += 2 * h) {
      double* lo = x + 2 * i;
      double* hi = lo + 2 * h;
      for (size_t k = 0; k < h; ++k) {
        const double wr = th[2 * k], wi = sign * th[2 * k + 1];
        const double br = hi[2 * k], bi = hi[2 * k + 1];
        const double vr = br * wr - bi * wi, vi = br * wi + bi * wr;
        const double ur = lo[2 * k], ui = lo[2 * k + 1];
        lo[2 * k] = ur + vr;
        lo[2 * k + 1] = ui + vi;
        hi[2 * k] = ur - vr;
        hi[2 * k + 1] = ui - vi;
      }
    }
  }
}

// A cluster of at least this many rows whose waves are whole numbers
// spanning at most wide_span times its rows takes its lag sums from the
// autocorrelations of the residuals laid out by wave, O(W log W) in place
// of O(n^2) pairs (rounding of the transform, and the counts made whole).
const int lag_fft_from = 32;
const int wide_span = 8;

bool lags_by_transform(const double* r, size_t r_step, const double* w, size_t w_step, int n,
                       std::vector<double>& count, std::vector<double>& prod) {
  if (n < lag_fft_from) return false;
  double lo = w[0], hi = w[0];
  for (int j = 0; j < n; ++j) {
    const double x = w[j * w_step];
    if (!std::isfinite(x) || x != std::floor(x) || !std::isfinite(r[j * r_step])) return false;
    lo = std::fmin(lo, x);
    hi = std::fmax(hi, x);
  }
  if (!(hi - lo < static_cast<double>(wide_span) * n)) return false;
  const size_t span = static_cast<size_t>(hi - lo) + 1;
  const size_t lags = span < 46340 ? span : 46340;  // lags from 46340 on are not counted
  size_t len = 1;
  while (len < 2 * span) len <<= 1;
  // the buffers and the roots of the last length, kept by each thread for
  // the clusters that follow (a fresh buffer is zeroed pages from the
  // system, and the roots are the same for every cluster of that length);
  // past kept_len, buffers of this cluster only, so that no thread holds
  // the memory of one huge cluster after its fit
  using cvec = std::vector<std::complex<double>>;
  const size_t kept_len = size_t(1) << 16;
  thread_local cvec kept_x, kept_m, kept_root;
  cvec own_x, own_m, own_root;
  const bool keep = len <= kept_len;
  cvec& x = keep ? kept_x : own_x;
  cvec& m = keep ? kept_m : own_m;
  cvec& root = keep ? kept_root : own_root;
  x.assign(len, std::complex<double>());
  m.assign(len, std::complex<double>());
  for (int j = 0; j < n; ++j) {
    const size_t at = static_cast<size_t>(w[j * w_step] - lo);
    if (m[at].real() != 0) return false;  // a repeated wave: the pairs as they are
    x[at] = r[j * r_step];
    m[at] = 1;
  }
  // every root from its own angle: no error carried from one to the next;
  // stage by stage, each stage's roots side by side
  if (root.size() != len - 1) {
    const double pi = 3.141592653589793238462643383279502884;
    root.resize(len - 1);
    for (size_t h = 1; h < len; h <<= 1)
      for (size_t k = 0; k < h; ++k) {
        const size_t at = k * (len / (2 * h));
        const double ang = 2 * pi * static_cast<double>(at) / static_cast<double>(len);
        root[h - 1 + k] = std::complex<double>(std::cos(ang), -std::sin(ang));
      }
  }
  // the residuals and the indicator of observed waves in one transform:
  // z = x + i m, whose transform Z gives X_k = (Z_k + conj Z_(L-k)) / 2 and
  // M_k = (Z_k - conj Z_(L-k)) / 2i
  for (size_t i = 0; i < len; ++i) x[i] = std::complex<double>(x[i].real(), m[i].real());
  fft(x, root, false);
  for (size_t k = 0; k <= len / 2; ++k) {
    const size_t j = (len - k) & (len - 1);
    const std::complex<double> zk = x[k], zj = std::conj(x[j]);
    const double px = std::norm(0.5 * (zk + zj)), pm = std::norm(0.5 * (zk - zj));
    // both power spectra are real and even: one inverse transform of px + i pm
    x[k] = std::complex<double>(px, pm);
    x[j] = x[k];
  }
  fft(x, root, true);
  if (lags > count.size()) {
    count.resize(lags, 0.0);
    prod.resize(lags, 0.0);
  }
  const double scale = 1.0 / static_cast<double>(len);
  for (size_t l = 1; l < lags; ++l) {
    const double c = std::round(x[l].imag() * scale);
    if (c < 1) continue;  // no pair at this lag
    count[l] = count[l] + c;
    prod[l] = prod[l] + x[l].real() * scale;
  }
  return true;
}

// Powers a^l up to this lag are pow's; above it each is the one before
// times a (the long lags of large clusters: one multiplication, not a pow
// call, per lag and point of the search).
const size_t pow_lags = 64;

// f(a) = sum over pairs (s - a^l)^2 up to its constant at four points at
// once, and f'(a) / 2.  The four values are separate sums, each taking
// its terms lag after lag, whose latencies overlap; a and f hold the four
// points and their values.
void ls_values4(const lag_sums& q, const double a[4], double phi, double f[4]) {
  double f0 = 0.0, f1 = 0.0, f2 = 0.0, f3 = 0.0;
  double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
  const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  for (size_t l = 1; l < q.count.size(); ++l) {
    if (l <= pow_lags) {
      const double ld = static_cast<double>(l);
      l0 = std::pow(a0, ld);
      l1 = std::pow(a1, ld);
      l2 = std::pow(a2, ld);
      l3 = std::pow(a3, ld);
    } else {
      l0 = l0 * a0;
      l1 = l1 * a1;
      l2 = l2 * a2;
      l3 = l3 * a3;
    }
    const double c = q.count[l], t = 2 * (q.prod[l] / phi);
    f0 = f0 + c * l0 * l0 - t * l0;
    f1 = f1 + c * l1 * l1 - t * l1;
    f2 = f2 + c * l2 * l2 - t * l2;
    f3 = f3 + c * l3 * l3 - t * l3;
  }
  f[0] = f0;
  f[1] = f1;
  f[2] = f2;
  f[3] = f3;
}

double ls_slope(const lag_sums& q, double a, double phi) {
  double g = 0.0, al1 = 0.0;
  for (size_t l = 1; l < q.count.size(); ++l) {
    const double ld = static_cast<double>(l);
    al1 = l <= pow_lags ? std::pow(a, ld - 1) : al1 * a;
    g = g + ld * al1 * (q.count[l] * al1 * a - q.prod[l] / phi);
  }
  return g;
}

// The minimum of f over [-1, 1]: bracketed on a grid and the slope's root in
// the bracket found by bisection (the grid's best point, an end of [-1, 1],
// when there is none).
double ls_minimum(const std::vector<double>& count, const std::vector<double>& prod, double s) {
  lag_sums q;
  q.count = count;
  q.prod = prod;
  if (q.count.size() < 2 || !(s > 0)) return 0.0;
  const int grid = 400;
  // the grid's values four points at a time, then the first smallest
  std::vector<double> fs(grid + 4);
  for (int i = 0; i <= grid; i += 4) {
    double a[4];
    for (int t = 0; t < 4; ++t) a[t] = i + t <= grid ? -1.0 + 2.0 * (i + t) / grid : 0.0;
    ls_values4(q, a, s, fs.data() + i);
  }
  int best = 0;
  double fbest = fs[0];
  for (int i = 1; i <= grid; ++i)
    if (fs[i] < fbest) {
      fbest = fs[i];
      best = i;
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
}  // namespace

// alpha from the sums by lag.  With pairs at even lags only, f(a) = f(-a)
// (every term is a power a^l of even l, and -a gives the same numbers), so
// the sign of alpha is not identified: the non-negative minimum is taken.
double ar1_ls_estimate(const std::vector<double>& count, const std::vector<double>& prod,
                       double s) {
  bool odd = false;
  for (size_t l = 1; l < count.size(); l += 2)
    if (count[l] > 0) odd = true;
  const double a = ls_minimum(count, prod, s);
  return odd ? a : std::fabs(a);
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
    if (n >= lag_fft_from && lags_by_transform(r.data + static_cast<size_t>(base) * r.cols, r.cols,
                                               times.data + static_cast<size_t>(base) * times.cols,
                                               times.cols, n, count, prod))
      continue;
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
