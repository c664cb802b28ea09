/*
 * Cuts whole-fit arrays into clusters, either as copied matrices or as row ranges found once from
 * the identifiers and then used to copy one piece at a time.
 */
#include "pieces.h"

#include <algorithm>
#include <cstring>

std::vector<matrix> cluster_pieces(const matrix& x, const matrix& id, int count) {
  const int runs = runcount(id);
  std::vector<matrix> v(static_cast<size_t>(std::max(count, runs)));
  split(x, id, v.data());
  return v;
}

cluster_runs runs_of(const matrix& id) {
  cluster_runs c;
  c.count = cluscount(id);
  c.start = run_starts(id.data, id.rows);
  return c;
}

void check_pieces(const matrix& x, const matrix& id) {
  if (id.cols != 1) kelm_raise(38);
  if (id.rows != x.rows) kelm_raise(39);
}

cluster_runs runs_of(const matrix& id, const matrix& r, const matrix& times) {
  // Counting comes first, so an error it raises wins over the shape errors of r and then of times.
  cluster_runs c = runs_of(id);
  check_pieces(r, id);
  check_pieces(times, id);
  return c;
}

void piece_into(const matrix& x, const cluster_runs& c, int k, matrix& out) {
  if (k >= c.runs()) {
    out = matrix();
    return;
  }
  const int n = c.rows(k);
  zeros_into(out, n, x.cols);
  // With starts 0, 3, 5 and 4 columns, k = 1 has 2 rows and copies 8 doubles from offset 12.
  const size_t len = static_cast<size_t>(n) * x.cols;
  if (len)
    std::memcpy(out.data, x.data + static_cast<size_t>(c.first(k)) * x.cols, len * sizeof(double));
}

double first_of(const matrix& a) {
  if (a.rows < 1 || a.cols < 1) kelm_raise(43);
  return a.data[0];
}

double element_or_zero(const matrix& a, int k) { return k < length(a) ? a.data[k] : 0.0; }
