// The front end's per-row steps against plain one-thread loops: the runs of
// sorted ids, the stable sort by time within clusters, the Markov times and
// their first tie, and the products over the design's rows, bit for bit on
// any number of threads, with clusters cut by the ranges the threads take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "gee/front_rows.h"
#include "gee/order.h"

namespace {

// Cluster sizes of 1 to 6 with one cluster longer than a range.
std::vector<int> keys_of(std::mt19937& g, int clusters) {
  std::uniform_int_distribution<int> size(1, 6);
  std::vector<int> key;
  for (int k = 1; k <= clusters; ++k) {
    const int m = k == clusters / 2 ? order_block_rows + 100 : size(g);
    key.insert(key.end(), m, k);
  }
  return key;
}

TEST(front_order, runs_and_time_order_are_the_plain_loops_on_any_threads) {
  std::mt19937 g(3);
  const std::vector<int> key = keys_of(g, 30000);
  const int n = static_cast<int>(key.size());
  std::vector<double> id(key.begin(), key.end()), time(n);
  std::uniform_int_distribution<int> tick(0, 4);
  for (double& t : time) t = tick(g);  // many ties
  std::vector<int> ref(n);
  std::iota(ref.begin(), ref.end(), 1);
  for (int s = 0; s < n;) {
    int e = s;
    while (e < n && key[e] == key[s]) ++e;
    std::stable_sort(ref.begin() + s, ref.begin() + e,
                     [&](int a, int b) { return time[a - 1] < time[b - 1]; });
    s = e;
  }
  for (int threads : {1, 4}) {
    std::vector<int> starts(order_blocks(n)), k(n), ord(n);
    std::vector<double> lev(30000);
    ASSERT_TRUE(runs_count(id.data(), n, threads, starts.data()));
    EXPECT_EQ(std::accumulate(starts.begin(), starts.end(), 0), 30000);
    runs_fill(id.data(), n, threads, starts.data(), k.data(), lev.data());
    EXPECT_EQ(k, key);
    EXPECT_EQ(lev[29999], 30000.0);
    EXPECT_EQ(order_by_time(k.data(), time.data(), n, threads, ord.data()), 0);
    EXPECT_EQ(ord, ref) << threads << " threads";
  }
  // unsorted ids and a time that is not a number are handed back
  id[n - 1] = 0;
  std::vector<int> starts(order_blocks(n));
  EXPECT_FALSE(runs_count(id.data(), n, 4, starts.data()));
  std::vector<int> ord(n);
  std::vector<double> sorted(n, 1.0);
  EXPECT_EQ(order_by_time(key.data(), sorted.data(), n, 4, ord.data()), 1);
  sorted[n - 1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(order_by_time(key.data(), sorted.data(), n, 4, ord.data()), -1);
}

TEST(front_order, markov_times_and_the_first_tie) {
  std::mt19937 g(4);
  const std::vector<int> key = keys_of(g, 30000);
  const int n = static_cast<int>(key.size());
  std::vector<double> time(n);
  std::uniform_int_distribution<int> gap(1, 3);
  for (int i = 0; i < n; ++i)
    time[i] = (i && key[i] == key[i - 1]) ? time[i - 1] + 0.1 * gap(g) : 0.5;
  double least = HUGE_VAL;
  for (int i = 1; i < n; ++i)
    if (key[i] == key[i - 1]) least = std::min(least, time[i] - time[i - 1]);
  for (int threads : {1, 4}) {
    std::vector<double> out(n);
    double unit = 0;
    ASSERT_EQ(gap_times(key.data(), time.data(), n, threads, &unit, out.data()), -1);
    EXPECT_EQ(unit, least);
    double t0 = 0;
    for (int i = 0; i < n; ++i) {
      if (!i || key[i] != key[i - 1]) t0 = time[i];
      const double tt = (time[i] - t0) / unit;
      // whole but for rounding: made whole
      ASSERT_EQ(out[i],
                std::fabs(tt - std::round(tt)) <= 1e-9 * std::max(1.0, tt) ? std::round(tt) : tt);
    }
  }
  std::vector<double> tied = time, out(n);
  // a tie inside the long cluster, another in the last ranges: the first is found
  const int late = static_cast<int>(std::find(key.begin(), key.end(), 15000) - key.begin()) + 60000;
  int later = n - 1;
  while (key[later] != key[later - 1]) --later;
  for (int at : {later, late}) tied[at] = tied[at - 1];
  double unit = 0;
  for (int threads : {1, 4})
    EXPECT_EQ(gap_times(key.data(), tied.data(), n, threads, &unit, out.data()), late);
}

TEST(front_rows, products_and_checks_are_the_column_loops) {
  const long n = 3 * front_block_rows + 17;
  const int p = 3;
  std::vector<double> Z(n * p), y(n), off(n), w(n);
  std::mt19937 g(5);
  std::normal_distribution<double> z;
  for (double& v : Z) v = z(g);
  for (long i = 0; i < n; ++i) y[i] = z(g), off[i] = z(g) / 8, w[i] = 1 + z(g) * z(g);
  const double b[p] = {0.3, -1.7, 2.0e-3};
  std::vector<double> ref(n, 0.0);
  for (int j = 0; j < p; ++j)
    for (long i = 0; i < n; ++i) ref[i] += b[j] * Z[j * n + i];
  long double s = 0;
  double rmax = 0;
  for (long i = 0; i < n; ++i) {
    const double d = y[i] - (ref[i] + off[i]);
    s += d * d * w[i];
    rmax = std::max(rmax, std::fabs(y[i] - ref[i] - off[i]));
  }
  for (int threads : {1, 4}) {
    std::vector<double> eta(n);
    linear_predictor(Z.data(), n, p, b, off.data(), threads, eta.data());
    for (long i = 0; i < n; ++i) ASSERT_EQ(eta[i], ref[i] + off[i]) << i;
    EXPECT_EQ(squares_sum(Z.data(), n, p, b, y.data(), off.data(), w.data(), threads),
              static_cast<double>(s));
    double r = 0, spread = 0;
    residual_extent(Z.data(), n, p, b, y.data(), off.data(), threads, &r, &spread);
    EXPECT_EQ(r, rmax);
    EXPECT_TRUE(all_finite(Z.data(), n * p, threads));
    for (double bad : {HUGE_VAL, std::numeric_limits<double>::quiet_NaN()}) {
      std::vector<double> Y = Z;
      Y[2 * front_block_rows] = bad;
      EXPECT_FALSE(all_finite(Y.data(), n * p, threads));
    }
  }
  // integer columns with their missing value, and the intercept
  const int whole[4] = {1, std::numeric_limits<int>::min(), -3, 7};
  const double real[4] = {0.5, -0.0, 2, 4};
  design_column cols[3];
  cols[1].whole = whole;
  cols[2].real = real;
  std::vector<double> X(12);
  columns_matrix(cols, 3, 4, std::numeric_limits<int>::min(), -99.0, 2, X.data());
  EXPECT_EQ(X, (std::vector<double>{1, 1, 1, 1, 1, -99, -3, 7, 0.5, -0.0, 2, 4}));
}

}  // namespace
