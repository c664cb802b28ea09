/*
 * Cuts the rows of a matrix into pieces, one for each run of adjacent equal identifiers; an
 * identifier that returns after a gap starts a new piece. Both split overloads and split_vec
 * validate with check_split and then let cut copy the rows. They differ in who holds the pieces:
 * the caller's array, a calloc'd array sized by cluscount and released with that same count, or a
 * vector sized by runcount.
 */
#include <cmath>
#include <cstdlib>
#include <new>

#include "matrix"

int cluscount(const matrix& id) {
  if (id.cols != 1) kelm_raise(5);
  if (id.rows == 0) return 0;
  int n = 1;
  double current = std::trunc(id.data[0]);
  for (int i = 1; i < id.rows; ++i)
    if (id.data[i] != current) {
      ++n;
      current = std::trunc(id.data[i]);
    }
  return n;
}

namespace {
void check_split(const matrix& x, const matrix& id) {
  if (id.cols != 1) kelm_raise(38);
  if (id.rows != x.rows) kelm_raise(39);
}

// Walks the runs of equal identifiers (exact comparison; NaN always differs)
// and stores piece k into out[k] while k < cap.  Returns the number of runs.
int cut(const matrix& x, const matrix& id, matrix* out, int cap) {
  if (x.rows == 0) return 0;
  int k = 0, start = 0;
  double current = id.data[0];
  // The inclusive bound closes the last run: identifiers 1, 1, 2 give rows 0-1 at i = 2 and row 2
  // at i = 3.
  for (int i = 1; i <= x.rows; ++i) {
    if (i < x.rows && id.data[i] == current) continue;
    if (k < cap) out[k] = rowseg(x, start, i - start);
    ++k;
    if (i < x.rows) {
      start = i;
      current = id.data[i];
    }
  }
  return k;
}
}  // namespace

int split(const matrix& x, const matrix& id, matrix* out) {
  check_split(x, id);
  return cut(x, id, out, x.rows);
}

matrix* split(const matrix& x, const matrix& id) {
  check_split(x, id);
  const int n = cluscount(id);
  void* block = std::calloc(n > 0 ? n : 1, sizeof(matrix));
  if (!block) kelm_raise(40);
  matrix* pieces = static_cast<matrix*>(block);
  // Assignment in cut swaps with its target, so each slot must hold a constructed matrix first.
  for (int k = 0; k < n; ++k) new (pieces + k) matrix();
  try {
    cut(x, id, pieces, n);
  } catch (...) {
    free_split(pieces, n);
    throw;
  }
  return pieces;
}

void free_split(matrix* pieces, int n) {
  if (!pieces) return;
  for (int k = 0; k < n; ++k) pieces[k].~matrix();
  std::free(pieces);
}

std::vector<int> run_starts(const double* id, int n) {
  std::vector<int> start;
  if (n > 0) {
    start.push_back(0);
    double current = id[0];
    for (int i = 1; i < n; ++i)
      if (!(id[i] == current)) {
        start.push_back(i);
        current = id[i];
      }
  }
  // The closing n lets run r span start[r] to start[r + 1]: identifiers 5, 5, 7 give 0, 2, 3.
  start.push_back(n > 0 ? n : 0);
  return start;
}

int runcount(const matrix& id) {
  if (id.cols != 1) kelm_raise(38);
  int n = id.rows > 0 ? 1 : 0;
  for (int i = 1; i < id.rows; ++i)
    if (id.data[i] != id.data[i - 1]) ++n;
  return n;
}

std::vector<matrix> split_vec(const matrix& x, const matrix& id) {
  check_split(x, id);
  std::vector<matrix> v(static_cast<size_t>(runcount(id)));
  cut(x, id, v.data(), static_cast<int>(v.size()));
  return v;
}
