/*
 * Cuts the rows into ranges of front_block_rows and hands them to run_blocks, whose tasks write
 * only their own rows of the output or their own slot of a per-range array. Maxima, minima and
 * flags are then merged from those slots on the calling thread. Sums whose rounding depends on
 * order stay out of the tasks: they run over the rows in one serial loop, in long double. The
 * functions that need Z b share product_rows, which forms it for one range at a time.
 */
#include "front_rows.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "blocks.h"

namespace {

// Rounds up: 32768 rows make 1 range and 32769 make 2. Zero is handled apart because (0 - 1) /
// 32768 truncates to 0 and would give 1.
int ranges_of(long n) { return n > 0 ? static_cast<int>((n - 1) / front_block_rows + 1) : 0; }

// Z b over rows lo..hi-1 into z[0, hi - lo): column by column, as the
// reference matrix-vector product adds its terms.
void product_rows(const double* Z, long n, int p, const double* b, long lo, long hi, double* z) {
  const long m = hi - lo;
  for (long i = 0; i < m; ++i) z[i] = 0.0;
  for (int j = 0; j < p; ++j) {
    // A zero coefficient is not skipped, so a NaN or infinity in its column still reaches z.
    const double bj = b[j];
    const double* zj = Z + static_cast<long>(j) * n + lo;
    for (long i = 0; i < m; ++i) z[i] += bj * zj[i];
  }
}

}  // namespace

void columns_matrix(const design_column* cols, int p, long n, int na_int, double na_real,
                    int threads, double* out) {
  const int nr = ranges_of(n);
  run_blocks(nr * p, threads, [&](int k) {
    // Tasks run through the ranges of one column before the next. With n = 40000 and p = 2, nr is
    // 2 and k = 3 gives column 1, rows 32768 to 39999.
    const int j = k / nr;
    const long lo = (k % nr) * front_block_rows, hi = std::min(n, lo + front_block_rows);
    double* o = out + static_cast<long>(j) * n;
    const design_column& c = cols[j];
    if (c.real) {
      std::copy(c.real + lo, c.real + hi, o + lo);
    } else if (c.whole) {
      for (long i = lo; i < hi; ++i) o[i] = c.whole[i] == na_int ? na_real : c.whole[i];
    } else {
      std::fill(o + lo, o + hi, 1.0);
    }
  });
}

bool all_finite(const double* x, long n, int threads) {
  const int nr = ranges_of(n);
  // char rather than bool: vector<bool> packs its flags into shared words, which tasks could not
  // write at the same time.
  std::vector<char> bad(static_cast<size_t>(nr), 0);
  run_blocks(nr, threads, [&](int b) {
    const long lo = b * front_block_rows, hi = std::min(n, lo + front_block_rows);
    // x - x is 0 for finite x only; the sum of those stays 0 unless one is not
    double s = 0;
    for (long i = lo; i < hi; ++i) s += x[i] - x[i];
    bad[b] = s != 0;
  });
  return std::find(bad.begin(), bad.end(), 1) == bad.end();
}

void linear_predictor(const double* Z, long n, int p, const double* b, const double* off,
                      int threads, double* out) {
  run_blocks(ranges_of(n), threads, [&](int k) {
    const long lo = k * front_block_rows, hi = std::min(n, lo + front_block_rows);
    product_rows(Z, n, p, b, lo, hi, out + lo);
    // The offset is read after product_rows has overwritten out, so off must not overlap out.
    if (off)
      for (long i = lo; i < hi; ++i) out[i] += off[i];
  });
}

void residual_extent(const double* Z, long n, int p, const double* b, const double* y,
                     const double* off, int threads, double* resid_max, double* spread_max) {
  // R's mean(): the extended sum over n, then the sum of the deviations from it
  long double s = 0;
  for (long i = 0; i < n; ++i) s += y[i];
  s /= n;
  // With an infinite mean the correction would add infinity minus infinity and turn it into NaN,
  // so it is skipped.
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0;
    for (long i = 0; i < n; ++i) t += y[i] - s;
    s += t / n;
  }
  const double mean = static_cast<double>(s);
  const int nr = ranges_of(n);
  std::vector<double> rmax(static_cast<size_t>(nr), 0), smax(static_cast<size_t>(nr), 0);
  std::vector<char> bad(static_cast<size_t>(nr), 0);
  run_blocks(nr, threads, [&](int k) {
    const long lo = k * front_block_rows, hi = std::min(n, lo + front_block_rows);
    std::vector<double> z(static_cast<size_t>(hi - lo));
    product_rows(Z, n, p, b, lo, hi, z.data());
    double r_top = 0, s_top = 0;
    bool nf = false;
    for (long i = lo; i < hi; ++i) {
      const double r = y[i] - z[i - lo] - off[i];
      // std::max drops a NaN second argument, so r_top alone would hide it; the flag carries it to
      // the result.
      if (!std::isfinite(r)) nf = true;
      r_top = std::max(r_top, std::fabs(r));
      const double d = std::fabs(y[i] - mean);
      // Once s_top is NaN no later comparison replaces it with a number, so a NaN deviation
      // survives here and in the merge below.
      if (d > s_top || d != d) s_top = d;
    }
    rmax[k] = r_top;
    smax[k] = s_top;
    bad[k] = nf;
  });
  double r_top = 0, s_top = 0;
  bool nf = false;
  for (int k = 0; k < nr; ++k) {
    r_top = std::max(r_top, rmax[k]);
    if (smax[k] > s_top || smax[k] != smax[k]) s_top = smax[k];
    nf = nf || bad[k];
  }
  *resid_max = nf ? NAN : r_top;
  *spread_max = s_top;
}

double squares_sum(const double* Z, long n, int p, const double* b, const double* y,
                   const double* off, const double* w, int threads) {
  std::vector<double> r2(static_cast<size_t>(n));
  run_blocks(ranges_of(n), threads, [&](int k) {
    const long lo = k * front_block_rows, hi = std::min(n, lo + front_block_rows);
    double* t = r2.data() + lo;
    product_rows(Z, n, p, b, lo, hi, t);
    for (long i = lo; i < hi; ++i) {
      // The fitted value is summed first and then subtracted, unlike the residual in
      // residual_extent; regrouping could change the last bits.
      const double d = y[i] - (t[i - lo] + off[i]);
      t[i - lo] = d * d * w[i] / 1.0;
    }
  });
  long double s = 0;
  for (long i = 0; i < n; ++i) s += r2[i];
  return static_cast<double>(s);
}

// Each row reads only its own x, so out may be x itself.
void divide_rows(const double* x, long n, double c, bool over, int threads, double* out) {
  run_blocks(ranges_of(n), threads, [&](int k) {
    const long lo = k * front_block_rows, hi = std::min(n, lo + front_block_rows);
    if (over)
      for (long i = lo; i < hi; ++i) out[i] = c / x[i];
    else
      for (long i = lo; i < hi; ++i) out[i] = x[i] / c;
  });
}

// No missing-value code is translated here, unlike in columns_matrix.
void doubles_of(const int* k, long n, int threads, double* out) {
  run_blocks(ranges_of(n), threads, [&](int b) {
    const long lo = b * front_block_rows, hi = std::min(n, lo + front_block_rows);
    for (long i = lo; i < hi; ++i) out[i] = k[i];
  });
}

void range_of(const double* x, long n, int threads, double* lo_out, double* hi_out) {
  const int nr = ranges_of(n);
  std::vector<double> lo_b(static_cast<size_t>(nr)), hi_b(static_cast<size_t>(nr));
  run_blocks(nr, threads, [&](int k) {
    const long lo = k * front_block_rows, hi = std::min(n, lo + front_block_rows);
    double a = x[lo], b = x[lo];
    bool nan = false;
    for (long i = lo; i < hi; ++i) {
      nan = nan || x[i] != x[i];
      a = std::min(a, x[i]);
      b = std::max(b, x[i]);
    }
    lo_b[k] = nan ? NAN : a;
    hi_b[k] = nan ? NAN : b;
  });
  // Reads the first range unconditionally, hence the need for n > 0.
  double a = lo_b[0], b = hi_b[0];
  for (int k = 0; k < nr; ++k) {
    // A range with a NaN has both its slots set to NaN, so testing the lower one is enough.
    if (lo_b[k] != lo_b[k]) {
      a = b = NAN;
      break;
    }
    a = std::min(a, lo_b[k]);
    b = std::max(b, hi_b[k]);
  }
  *lo_out = a;
  *hi_out = b;
}

double deviation_squares(const double* y, long n) {
  long double s = 0;
  for (long i = 0; i < n; ++i) s += y[i];
  // The mean is rounded to double before use and gets no second pass, so it can differ in the last
  // bits from the one in residual_extent.
  const double m = static_cast<double>(s) / static_cast<double>(n);
  long double q = 0;
  for (long i = 0; i < n; ++i) {
    const double d = y[i] - m;
    q += d * d;
  }
  return static_cast<double>(q);
}
