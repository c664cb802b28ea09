#include "pieces.h"

#include <algorithm>

std::vector<matrix> cluster_pieces(const matrix& x, const matrix& id, int count) {
  const int runs = runcount(id);
  std::vector<matrix> v(static_cast<size_t>(std::max(count, runs)));
  split(x, id, v.data());
  return v;
}

double first_of(const matrix& a) {
  if (a.rows < 1 || a.cols < 1) kelm_raise(43);
  return a.data[0];
}

double element_or_zero(const matrix& a, int k) { return k < length(a) ? a.data[k] : 0.0; }
