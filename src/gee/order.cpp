/*
 * Numbers the runs of equal identifiers, orders each run's rows by time, and derives positions and
 * scaled times from them. runs_count has to run before runs_fill, which needs its counts per range
 * to know where each range's numbering begins; the keys runs_fill writes have the form the other
 * three functions take. Those three cut the rows at cluster starts, so a range never needs
 * another's rows, while the two run functions cut at fixed rows and look back one row across the
 * cut.
 */
#include "order.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "blocks.h"

namespace {

// Rounds up without forming n + order_block_rows - 1: 65536 rows make 1 range, 65537 make 2.
int blocks_for(int n) { return n > 0 ? (n - 1) / order_block_rows + 1 : 0; }

// The first rows of ranges of about order_block_rows rows, each moved on to
// the first row of a cluster (key sorted), then n.  A cluster longer than a
// range leaves the ranges it covers empty; each row is looked at once.
std::vector<int> cluster_ranges(const int* key, int n) {
  const int nb = blocks_for(n);
  std::vector<int> first(static_cast<size_t>(nb) + 1);
  int s = 0;
  for (int b = 0; b < nb; ++b) {
    // s keeps its place from the range before, so a start never moves back; inside a long cluster,
    // successive ranges get the same start and stay empty.
    s = std::max(s, b * order_block_rows);
    while (s > 0 && s < n && key[s] == key[s - 1]) ++s;
    first[b] = s;
  }
  first[nb] = n;
  return first;
}

// The rows lo..hi-1 of one cluster sorted by time, stably: insertion for
// the few rows clusters usually have.
void sort_cluster(const double* time, int lo, int hi, int* order) {
  if (hi - lo <= 32) {
    for (int i = lo + 1; i < hi; ++i) {
      const int r = order[i];
      const double t = time[r - 1];
      int j = i;
      // The strict comparison stops at an equal time, which is what keeps ties in row order.
      for (; j > lo && time[order[j - 1] - 1] > t; --j) order[j] = order[j - 1];
      order[j] = r;
    }
    return;
  }
  std::stable_sort(order + lo, order + hi,
                   [time](int a, int b) { return time[a - 1] < time[b - 1]; });
}

}  // namespace

int order_blocks(int n) { return blocks_for(n); }

template <class T>
bool runs_count(const T* id, int n, int threads, int* starts) {
  std::atomic<bool> sorted(true);
  run_blocks(blocks_for(n), threads, [&](int b) {
    const int lo = b * order_block_rows, hi = std::min(n, lo + order_block_rows);
    // Row 0 has no row before it to differ from, so its run is counted here.
    int k = lo == 0 && n > 0;
    bool ok = true;
    for (int i = std::max(lo, 1); i < hi; ++i) {
      // !(a <= b) also refuses a NaN
      if (!(id[i - 1] <= id[i])) ok = false;
      k += id[i] != id[i - 1];
    }
    starts[b] = k;
    if (!ok) sorted = false;
  });
  return sorted;
}

template <class T>
void runs_fill(const T* id, int n, int threads, const int* starts, int* key, T* levels) {
  const int nb = blocks_for(n);
  std::vector<int> before(static_cast<size_t>(nb), 0);
  // Runs that start in earlier ranges. A range that opens in the middle of a run thus begins with
  // that run's own number in k, and its first rows get the right key.
  for (int b = 1; b < nb; ++b) before[b] = before[b - 1] + starts[b - 1];
  run_blocks(nb, threads, [&](int b) {
    const int lo = b * order_block_rows, hi = std::min(n, lo + order_block_rows);
    int k = before[b];
    for (int i = lo; i < hi; ++i) {
      // Identifiers 5 5 7 9 give keys 1 1 2 3 and levels 5 7 9.
      if (i == 0 || id[i] != id[i - 1]) levels[k++] = id[i];
      key[i] = k;
    }
  });
}

// The templates are defined here and only declared in the header, so each identifier type a caller
// uses must be instantiated.
template bool runs_count<int>(const int*, int, int, int*);
template bool runs_count<double>(const double*, int, int, int*);
template void runs_fill<int>(const int*, int, int, const int*, int*, int*);
template void runs_fill<double>(const double*, int, int, const int*, int*, double*);

int order_by_time(const int* key, const double* time, int n, int threads, int* order) {
  const std::vector<int> first = cluster_ranges(key, n);
  const int nb = static_cast<int>(first.size()) - 1;
  std::atomic<bool> moved(false), nan(false);
  run_blocks(nb, threads, [&](int b) {
    const int lo = first[b], hi = first[b + 1];
    for (int i = lo; i < hi; ++i) order[i] = i + 1;
    bool m = false, bad = false;
    for (int s = lo; s < hi;) {
      int e = s + 1;
      bool up = true;
      while (e < hi && key[e] == key[s]) {
        const double a = time[e - 1], c = time[e];
        if (a != a || c != c) bad = true;
        if (a > c) up = false;
        ++e;
      }
      // A cluster of one row never enters the loop above, so its time is tested here.
      if (time[s] != time[s]) bad = true;
      // Clusters already in time order keep the identity written above; with a NaN the comparison
      // would not be a valid ordering for the sort.
      if (!up && !bad) {
        sort_cluster(time, s, e, order);
        m = true;
      }
      s = e;
    }
    if (m) moved = true;
    if (bad) nan = true;
  });
  if (nan) return -1;
  return moved ? 0 : 1;
}

void cluster_positions(const int* key, int n, int threads, double* pos) {
  const std::vector<int> first = cluster_ranges(key, n);
  run_blocks(static_cast<int>(first.size()) - 1, threads, [&](int b) {
    double p = 0;
    for (int i = first[b]; i < first[b + 1]; ++i) {
      // The first test also keeps row 0 from reading key[-1].
      p = (i > first[b] && key[i] == key[i - 1]) ? p + 1 : 0;
      pos[i] = p;
    }
  });
}

int gap_times(const int* key, const double* time, int n, int threads, double* unit, double* out) {
  const std::vector<int> first = cluster_ranges(key, n);
  const int nb = static_cast<int>(first.size()) - 1;
  std::vector<int> tie(static_cast<size_t>(nb), -1);
  std::vector<double> least(static_cast<size_t>(nb), HUGE_VAL);
  // char and not bool, because vector<bool> packs its elements into shared words that threads
  // could not write independently.
  std::vector<char> any_gap(static_cast<size_t>(nb), 0);
  run_blocks(nb, threads, [&](int b) {
    for (int i = first[b] + 1; i < first[b + 1]; ++i) {
      if (key[i] != key[i - 1]) continue;
      const double g = time[i] - time[i - 1];
      if (g == 0) {
        tie[b] = i;
        return;
      }
      any_gap[b] = 1;
      if (g < least[b]) least[b] = g;
    }
  });
  double u = HUGE_VAL;
  bool gaps = false;
  for (int b = 0; b < nb; ++b) {
    // Each range stops at its first tie, so the lowest range with one holds the first tie of all
    // rows; unit and out are then left unwritten.
    if (tie[b] >= 0) return tie[b];
    if (any_gap[b]) {
      gaps = true;
      u = std::min(u, least[b]);
    }
  }
  if (!gaps) u = 1;
  *unit = u;
  run_blocks(nb, threads, [&](int b) {
    double t0 = 0;
    for (int i = first[b]; i < first[b + 1]; ++i) {
      if (i == first[b] || key[i] != key[i - 1]) t0 = time[i];
      double tt = (time[i] - t0) / u;
      // times 0, 0.1, 0.3 give 2.9999999999999996 units: made whole
      const double r = std::nearbyint(tt);
      // The tolerance is relative above 1: at 5000 units it is 5e-6.
      if (tt != r && std::fabs(tt - r) <= 1e-9 * std::max(1.0, std::fabs(tt))) tt = r;
      out[i] = tt;
    }
  });
  return -1;
}
