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

// Sum over i < m of x_i y_i, in four separate partial sums (two-lane
// vectors where the compiler has them).
#if VEMO_LANES
double dot(const double* __restrict x, const double* __restrict y, int m) {
  lanes2 s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    s0 = s0 + load2(x + i) * load2(y + i);
    s1 = s1 + load2(x + i + 2) * load2(y + i + 2);
  }
  double s = (s0[0] + s1[0]) + (s0[1] + s1[1]);
  for (; i < m; ++i) s = s + x[i] * y[i];
  return s;
}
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
#endif

}  // namespace

void design_cross(const double* z, int n, int p, const double* w, double* out) {
  const size_t pp = static_cast<size_t>(p) * p, nn = static_cast<size_t>(n);
  for (size_t i = 0; i < pp; ++i) out[i] = 0.0;
  std::vector<double> wz(w ? static_cast<size_t>(p) * block_rows : 0);
  for (int i0 = 0; i0 < n; i0 += block_rows) {
    kelm_poll();
    const int m = n - i0 < block_rows ? n - i0 : block_rows;
    for (int a = 0; a < p; ++a) {
      const double* za = z + static_cast<size_t>(a) * nn + i0;
      // the block of column a times the weights (or the column itself)
      const double* xa = za;
      if (w) {
        double* wa = wz.data() + static_cast<size_t>(a) * block_rows;
        for (int i = 0; i < m; ++i) wa[i] = w[i0 + i] * za[i];
        xa = wa;
      }
      double* oa = out + static_cast<size_t>(a) * p;
      for (int k = 0; k <= a; ++k) oa[k] = oa[k] + dot(xa, z + static_cast<size_t>(k) * nn + i0, m);
    }
  }
  for (int a = 0; a < p; ++a)
    for (int k = a + 1; k < p; ++k)
      out[static_cast<size_t>(a) * p + k] = out[static_cast<size_t>(k) * p + a];
}
