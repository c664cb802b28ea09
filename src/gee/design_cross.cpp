#include "design_cross.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "../matrix/interrupt.h"
#include "lanes.h"

namespace {

// Rows taken at a time: a block of every column stays in the cache while
// each pair of columns is summed over it.
constexpr int block_rows = 128;

// Over i < m, the sums of x_i y_i of two columns x (x0, x1) against two
// columns y (y0, y1): out[2 a + b] for x_a against y_b.  Each sum is kept in
// four partial sums (the rows by their remainder mod 4, in two two-lane
// vectors where the compiler has them), joined as (s0 + s2) + (s1 + s3),
// with the rows past the last multiple of 4 added after, one by one: the
// numbers of a loop over one pair at a time.  Two pairs against two share
// every load between two sums.
#if VEMO_LANES
// The four sums from their partial sums (part[e][r]: sum e, rows r mod 4)
// joined as (s0 + s2) + (s1 + s3), then rows i to m - 1 one by one.
void finish_2x2(const double part[4][4], const double* x0, const double* x1, const double* y0,
                const double* y1, int i, int m, double out[4]) {
  double s[4];
  for (int e = 0; e < 4; ++e) s[e] = (part[e][0] + part[e][2]) + (part[e][1] + part[e][3]);
  for (; i < m; ++i) {
    s[0] = s[0] + x0[i] * y0[i];
    s[1] = s[1] + x0[i] * y1[i];
    s[2] = s[2] + x1[i] * y0[i];
    s[3] = s[3] + x1[i] * y1[i];
  }
  for (int e = 0; e < 4; ++e) out[e] = s[e];
}

void dots_2x2(const double* __restrict x0, const double* __restrict x1, const double* __restrict y0,
              const double* __restrict y1, int m, double out[4]) {
  lanes2 a00 = {0.0, 0.0}, b00 = {0.0, 0.0}, a01 = {0.0, 0.0}, b01 = {0.0, 0.0};
  lanes2 a10 = {0.0, 0.0}, b10 = {0.0, 0.0}, a11 = {0.0, 0.0}, b11 = {0.0, 0.0};
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    const lanes2 u0 = load2(x0 + i), v0 = load2(x0 + i + 2);
    const lanes2 u1 = load2(x1 + i), v1 = load2(x1 + i + 2);
    const lanes2 p0 = load2(y0 + i), q0 = load2(y0 + i + 2);
    const lanes2 p1 = load2(y1 + i), q1 = load2(y1 + i + 2);
    a00 = a00 + u0 * p0;
    b00 = b00 + v0 * q0;
    a01 = a01 + u0 * p1;
    b01 = b01 + v0 * q1;
    a10 = a10 + u1 * p0;
    b10 = b10 + v1 * q0;
    a11 = a11 + u1 * p1;
    b11 = b11 + v1 * q1;
  }
  const double part[4][4] = {{a00[0], a00[1], b00[0], b00[1]},
                             {a01[0], a01[1], b01[0], b01[1]},
                             {a10[0], a10[1], b10[0], b10[1]},
                             {a11[0], a11[1], b11[0], b11[1]}};
  finish_2x2(part, x0, x1, y0, y1, i, m, out);
}

#if VEMO_WIDE
// The same sums with the four partial sums of each in the lanes of one
// four-lane vector.
void dots_2x2_wide(const double* __restrict x0, const double* __restrict x1,
                   const double* __restrict y0, const double* __restrict y1, int m, double out[4]) {
  lanes4 c00 = {}, c01 = {}, c10 = {}, c11 = {};
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    lanes4 u0, u1, p0, p1;
    loadv(u0, x0 + i);
    loadv(u1, x1 + i);
    loadv(p0, y0 + i);
    loadv(p1, y1 + i);
    c00 = c00 + u0 * p0;
    c01 = c01 + u0 * p1;
    c10 = c10 + u1 * p0;
    c11 = c11 + u1 * p1;
  }
  const double part[4][4] = {{c00[0], c00[1], c00[2], c00[3]},
                             {c01[0], c01[1], c01[2], c01[3]},
                             {c10[0], c10[1], c10[2], c10[3]},
                             {c11[0], c11[1], c11[2], c11[3]}};
  finish_2x2(part, x0, x1, y0, y1, i, m, out);
}
#endif
#else
double dot(const double* __restrict x, const double* __restrict y, int m) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    s0 = s0 + x[i] * y[i];
    s1 = s1 + x[i + 1] * y[i + 1];
    s2 = s2 + x[i + 2] * y[i + 2];
    s3 = s3 + x[i + 3] * y[i + 3];
  }
  double s = (s0 + s1) + (s2 + s3);
  for (; i < m; ++i) s = s + x[i] * y[i];
  return s;
}

void dots_2x2(const double* x0, const double* x1, const double* y0, const double* y1, int m,
              double out[4]) {
  out[0] = dot(x0, y0, m);
  out[1] = dot(x0, y1, m);
  out[2] = dot(x1, y0, m);
  out[3] = dot(x1, y1, m);
}
#endif

template <void (*dots)(const double*, const double*, const double*, const double*, int, double[4])>
void design_cross_with(const double* z, int n, int p, const double* w, double* out) {
  const size_t pp = static_cast<size_t>(p) * p, nn = static_cast<size_t>(n);
  for (size_t i = 0; i < pp; ++i) out[i] = 0.0;
  std::vector<double> wz(w ? static_cast<size_t>(p) * block_rows : 0);
  std::vector<const double*> xs(p), zs(p);
  for (int i0 = 0; i0 < n; i0 += block_rows) {
    kelm_poll();
    const int m = n - i0 < block_rows ? n - i0 : block_rows;
    for (int a = 0; a < p; ++a) {
      const double* za = z + static_cast<size_t>(a) * nn + i0;
      zs[a] = za;
      // the block of column a times the weights (or the column itself)
      xs[a] = za;
      if (w) {
        double* wa = wz.data() + static_cast<size_t>(a) * block_rows;
        for (int i = 0; i < m; ++i) wa[i] = w[i0 + i] * za[i];
        xs[a] = wa;
      }
    }
    // the lower half, k <= a, two rows and two columns at a time (an odd
    // last one paired with itself, the repeat not kept)
    for (int a = 0; a < p; a += 2) {
      const int a1 = a + 1 < p ? a + 1 : a;
      for (int k = 0; k <= a; k += 2) {
        const int k1 = k + 1 < p ? k + 1 : k;
        double s[4];
        dots(xs[a], xs[a1], zs[k], zs[k1], m, s);
        double* oa = out + static_cast<size_t>(a) * p;
        double* ob = out + static_cast<size_t>(a1) * p;
        oa[k] = oa[k] + s[0];
        if (k1 != k && k1 <= a) oa[k1] = oa[k1] + s[1];
        if (a1 != a) {
          ob[k] = ob[k] + s[2];
          if (k1 != k) ob[k1] = ob[k1] + s[3];
        }
      }
    }
  }
  for (int a = 0; a < p; ++a)
    for (int k = a + 1; k < p; ++k)
      out[static_cast<size_t>(a) * p + k] = out[static_cast<size_t>(k) * p + a];
}

#if VEMO_WIDE
VEMO_WIDE_FN void design_cross_wide(const double* z, int n, int p, const double* w, double* out) {
  design_cross_with<dots_2x2_wide>(z, n, p, w, out);
}
#endif

}  // namespace

void design_cross(const double* z, int n, int p, const double* w, double* out) {
#if VEMO_WIDE
  if (lanes_wide()) return design_cross_wide(z, n, p, w, out);
#endif
  design_cross_with<dots_2x2>(z, n, p, w, out);
}
