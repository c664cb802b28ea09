#include "design_std.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "../matrix/interrupt.h"
#include "blocks.h"
#include "front_rows.h"
#include "lanes.h"

namespace {

// Sums in long double of four columns at once: four separate chains, each
// adding its column's elements one after the other (as R's colSums does),
// whose latencies overlap.  squares: the sums of (x - c)^2, each difference
// and square formed in double, as colSums((X - c)^2) forms them.  Fewer
// than four columns repeat the last.
template <bool squares>
void sums_of_four(const double* const x[4], const double c[4], size_t n, double out[4]) {
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
  const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
  const double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
  for (size_t i = 0; i < n; ++i) {
    if (squares) {
      const double d0 = x0[i] - c0, d1 = x1[i] - c1, d2 = x2[i] - c2, d3 = x3[i] - c3;
      const double q0 = d0 * d0, q1 = d1 * d1, q2 = d2 * d2, q3 = d3 * d3;
      s0 += q0;
      s1 += q1;
      s2 += q2;
      s3 += q3;
    } else {
      s0 += x0[i];
      s1 += x1[i];
      s2 += x2[i];
      s3 += x3[i];
    }
  }
  out[0] = static_cast<double>(s0);
  out[1] = static_cast<double>(s1);
  out[2] = static_cast<double>(s2);
  out[3] = static_cast<double>(s3);
}

// The sums above of the listed columns of z, four at a time, the groups of
// four on up to `threads` threads (each column's chain is its own, so the
// grouping and the threads change no sum).
template <bool squares>
void column_sums(const double* z, size_t n, const size_t* cols, size_t k, const double* c_all,
                 double* out, int threads) {
  const int groups = static_cast<int>((k + 3) / 4);
  run_blocks(groups, threads, [&](int b) {
    kelm_poll();
    const size_t g = static_cast<size_t>(b) * 4;
    const double* x[4];
    double c[4], s[4];
    for (size_t t = 0; t < 4; ++t) {
      const size_t j = cols[g + t < k ? g + t : k - 1];
      x[t] = z + j * n;
      c[t] = squares ? c_all[j] : 0.0;
    }
    sums_of_four<squares>(x, c, n, s);
    for (size_t t = 0; t < 4 && g + t < k; ++t) out[cols[g + t]] = s[t];
  });
}

// Sum over i of a_i b_i in double, one term after the other (as the
// reference BLAS forms an element of Z'Z).
double plain_dot(const double* a, const double* b, size_t n) {
  double t = 0.0;
  for (size_t i = 0; i < n; ++i) t = t + a[i] * b[i];
  return t;
}

// x - c, x / c, or (x - c) / c2, element by element, on rows lo..hi-1.
void subtract(double* x, size_t lo, size_t hi, double c) {
  size_t i = lo;
#if VEMO_LANES
  const lanes2 cc = {c, c};
  for (; i + 2 <= hi; i += 2) store2(x + i, load2(x + i) - cc);
#endif
  for (; i < hi; ++i) x[i] = x[i] - c;
}

void divide(double* x, size_t lo, size_t hi, double c) {
  size_t i = lo;
#if VEMO_LANES
  const lanes2 cc = {c, c};
  for (; i + 2 <= hi; i += 2) store2(x + i, load2(x + i) / cc);
#endif
  for (; i < hi; ++i) x[i] = x[i] / c;
}

void centre_and_divide(double* x, size_t lo, size_t hi, double c, double s) {
  size_t i = lo;
#if VEMO_LANES
  const lanes2 cc = {c, c}, ss = {s, s};
  for (; i + 2 <= hi; i += 2) store2(x + i, (load2(x + i) - cc) / ss);
#endif
  for (; i < hi; ++i) x[i] = (x[i] - c) / s;
}

// One element-wise step on every (column, block of rows) on up to
// `threads` threads: step(column, lo, hi).  Each element is written once
// by its own step, so the threads change no number.
template <class F>
void by_column_blocks(size_t n, size_t p, int threads, F step) {
  const size_t nr = n > 0 ? (n - 1) / front_block_rows + 1 : 0;
  run_blocks(static_cast<int>(nr * p), threads, [&](int k) {
    const size_t j = static_cast<size_t>(k) / nr,
                 lo = (static_cast<size_t>(k) % nr) * front_block_rows;
    const size_t hi = lo + front_block_rows < n ? lo + front_block_rows : n;
    if (lo == 0) kelm_poll();
    step(j, lo, hi);
  });
}

}  // namespace

void design_standardize(double* z, int n, int p, int icpt, bool small, double* centre,
                        double* scale, double* cross, int threads) {
  const size_t nn = static_cast<size_t>(n), pp = static_cast<size_t>(p);
  const double dn = static_cast<double>(n);
  // the columns other than the intercept, and every column
  std::vector<size_t> cols, all(pp);
  for (size_t j = 0; j < pp; ++j) {
    all[j] = j;
    if (static_cast<int>(j) != icpt) cols.push_back(j);
  }
  std::vector<double> ss(pp, 0.0);
  for (size_t j = 0; j < pp; ++j) {
    centre[j] = 0.0;
    scale[j] = 1.0;
  }
  if (icpt >= 0) {
    column_sums<false>(z, nn, cols.data(), cols.size(), nullptr, centre, threads);
    for (size_t j : cols) centre[j] = centre[j] / dn;
  }
  // sums of squares about the centres: the scales, and (many columns) the
  // cross-product's diagonal; small: summed as that cross-product sums them
  if (small) {
    run_blocks(static_cast<int>(cols.size()), threads, [&](int k) {
      const size_t j = cols[k];
      const double* x = z + j * nn;
      double t = 0.0;
      for (size_t i = 0; i < nn; ++i) {
        const double d = x[i] - centre[j];
        t = t + d * d;
      }
      ss[j] = t;
    });
  } else {
    column_sums<true>(z, nn, all.data(), all.size(), centre, ss.data(), threads);
  }
  std::vector<size_t> left;  // constant or unscalable: left as they are
  for (size_t j : cols) {
    const double sd = std::sqrt(ss[j] / dn);
    if (std::isfinite(sd) && sd > 0) {
      scale[j] = sd;
    } else if (centre[j] != 0.0) {
      centre[j] = 0.0;
      left.push_back(j);
    }
  }
  if (!small && !left.empty())
    column_sums<true>(z, nn, left.data(), left.size(), centre, ss.data(), threads);
  if (!small) {
    // the centring and the scaling in one write: (x - c) / s is the
    // subtraction's result divided, element by element
    for (size_t j = 0; j < pp; ++j) cross[j] = ss[j] / (scale[j] * scale[j]);
    by_column_blocks(nn, pp, threads, [&](size_t j, size_t lo, size_t hi) {
      double* x = z + j * nn;
      const bool c = centre[j] != 0.0, s = scale[j] != 1.0;
      if (c && s)
        centre_and_divide(x, lo, hi, centre[j], scale[j]);
      else if (c)
        subtract(x, lo, hi, centre[j]);
      else if (s)
        divide(x, lo, hi, scale[j]);
    });
    return;
  }
  by_column_blocks(nn, pp, threads, [&](size_t j, size_t lo, size_t hi) {
    if (centre[j] != 0.0) subtract(z + j * nn, lo, hi, centre[j]);
  });
  // the cross-products of the centred columns, one pair to a task (each
  // entry's terms in row order), then the scaling
  std::vector<size_t> pa, pb;
  for (size_t b = 0; b < pp; ++b)
    for (size_t a = 0; a <= b; ++a) {
      pa.push_back(a);
      pb.push_back(b);
    }
  run_blocks(static_cast<int>(pa.size()), threads, [&](int k) {
    kelm_poll();
    const size_t a = pa[k], b = pb[k];
    const double t = plain_dot(z + a * nn, z + b * nn, nn);
    cross[b * pp + a] = t / (scale[a] * scale[b]);
    cross[a * pp + b] = cross[b * pp + a];
  });
  by_column_blocks(nn, pp, threads, [&](size_t j, size_t lo, size_t hi) {
    if (scale[j] != 1.0) divide(z + j * nn, lo, hi, scale[j]);
  });
}
