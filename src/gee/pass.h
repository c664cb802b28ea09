// One pass of the estimating-equations fit in pieces that work on a range
// of rows or of clusters: the residuals, the quasi-likelihood and the
// cluster terms.  The fit runs them over its blocks of clusters, a worker
// over the clusters it holds.
//
// The clusters are read in place from the whole-fit arrays (rows
// first(k) ... first(k) + rows(k) - 1), never copied out, and every
// per-cluster product is written into matrices kept for the whole fit, so a
// pass allocates nothing per cluster.  Every number is formed by the same
// operations, in the same order, as the cluster formulas with one matrix per
// piece and per product.
#ifndef VEMO_GEE_PASS_H
#define VEMO_GEE_PASS_H

#include <cmath>
#include <new>
#include <vector>

#include "driver.h"
#include "pieces.h"
#include "structured_terms.h"

// One pass's per-observation values.  The scale and the alpha step take r
// (and e for corr_equi_raw) whole; the cluster terms take d mu / d eta and
// s = 1 / sqrt(v) row by row, which are the values the formulas give for the
// cluster's rows, there being one formula for the whole fit and its pieces.
struct pass_values {
  matrix r, e;
  std::vector<double> mu, dmu, s;
};

// Where element (i, j) of the design sits: x.data[i * row_step + j * col_step].
struct design_steps {
  size_t row_step, col_step;
  explicit design_steps(const gee_data& d)
      : row_step(d.x_by_column ? 1 : static_cast<size_t>(d.x.cols)),
        col_step(d.x_by_column ? static_cast<size_t>(d.x.rows) : 1) {}
};

// e = y - mu, v = V(mu) m, s = reciproot(v), r = e s, element by element
// with the operand orders of the matrix forms (mult_like_S multiplies b by a).
// The arrays are sized first, then rows i0 to i1 - 1 are filled (rows are
// independent, so blocks of rows fill them on any thread).
void size_values(int n, bool raw, pass_values& v);

void pass_residuals(const gee_family& fam, const gee_data& d, const design_steps& st,
                    const matrix& beta, bool raw, pass_values& v, int i0, int i1);

// The quasi-likelihood of a pass from its means: for every cluster
// 0.0 + Q(y, mu) + ... over its rows in order, the clusters' sums of
// clusters k0 to k1 - 1 added in order.  Only the last pass's value is
// reported, so it is formed once.
double pass_quasi(const gee_family& fam, const gee_data& d, const cluster_runs& runs,
                  const std::vector<double>& mu, int k0, int k1);

// The shapes the passes take, raised with the codes the matrix forms of
// the first pass raise for others.
void check_pass_shapes(const gee_data& d, const matrix& beta);

// Inverse working correlations of the clusters of one pass.  The builders
// are pure functions of (alpha, n, times), and mident and exinv do not read
// the times, fominv only |t_j - t_k| and unstrinv only the positions: a
// cluster whose builder inputs equal the previous cluster's (or, for the
// size-only builders, any earlier cluster's of its size) takes the same
// matrix without building it again.
struct inverse_cache {
  enum kind { none, size_only, gaps, positions } how = none;
  static const int small_sizes = 64;
  std::vector<matrix> by_size;  // size-only builders, sizes up to small_sizes
  std::vector<char> built;
  matrix last;
  int last_n = -1;
  std::vector<double> last_key, key;

  // A new alpha: nothing built so far holds.
  void reset() {
    built.assign(built.size(), 0);
    last_n = -1;
  }

  // What the builder reads of the times: |t_j - t_k| for j < k, or t_j.
  void read_key(const matrix& tk, int n) {
    key.clear();
    if (how == gaps) {
      for (int j = 0; j < n; ++j)
        for (int l = j + 1; l < n; ++l) key.push_back(std::fabs(tk(j, 0) - tk(l, 0)));
    } else if (how == positions) {
      for (int j = 0; j < n; ++j) key.push_back(tk(j, 0));
    }
  }

  // Equal doubles are the same number to the builder (0 and -0 included,
  // under fabs or as a position); NaN never matches.
  bool key_matches(int n) const {
    if (n != last_n || key.size() != last_key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
      if (!(key[i] == last_key[i])) return false;
    return true;
  }

  // The inverse for cluster k of n rows; tk receives the cluster's times
  // when they are read.
  const matrix& get(gee_inverse f, const matrix& alpha, int n, const matrix& times,
                    const cluster_runs& runs, int k, matrix& tk) {
    if (how == size_only && n >= 1 && n <= small_sizes) {
      if (by_size.empty()) {
        by_size.resize(small_sizes + 1);
        built.assign(small_sizes + 1, 0);
      }
      if (!built[n]) {
        piece_into(times, runs, k, tk);
        by_size[n] = f(alpha, n, tk);
        built[n] = 1;
      }
      return by_size[n];
    }
    piece_into(times, runs, k, tk);
    // times without a column: the builder itself reports it
    if (how == none || (how != size_only && tk.cols < 1)) {
      last_n = -1;
      last = f(alpha, n, tk);
      return last;
    }
    // a large cluster's key (n (n - 1) / 2 gaps) would cost as much as the
    // matrix: built without one
    if (how == gaps && n > small_sizes) {
      last_n = -1;
      last = f(alpha, n, tk);
      return last;
    }
    read_key(tk, n);
    if (key_matches(n)) return last;
    last_n = -1;
    last = f(alpha, n, tk);
    last_n = n;
    last_key.swap(key);
    return last;
  }
};

inverse_cache::kind cache_kind(int code, gee_inverse f);

// Matrices of one cluster's terms, kept across clusters and passes.
struct cluster_work {
  matrix bk, rk, tk;
  std::vector<double> scratch;
  corr_form form;
};

// Raises "out of memory: the dense inverse working correlation of cluster
// k + 1 (n rows)" and then step (its own words); check_dense_room raises it
// before the allocation when two n x n matrices exceed the machine's memory.
[[noreturn]] void dense_out_of_memory(int k, int n, const char* step);
void check_dense_room(int k, int n, const char* step);

// Dense inverses from this size on are checked against the machine's
// memory first (below it they take at most 256 MB).
const int dense_room_from = 4096;

// The dense inverse of a cluster of n rows from the cache; a failure to
// allocate it is reported as running out of memory at that step.
inline const matrix& dense_inverse(inverse_cache& c, gee_inverse f, const matrix& alpha, int n,
                                   const matrix& times, const cluster_runs& runs, int k,
                                   matrix& tk) {
  if (n >= dense_room_from) check_dense_room(k, n, "");
  try {
    return c.get(f, alpha, n, times, runs, k, tk);
  } catch (const std::bad_alloc&) {
    dense_out_of_memory(k, n, "");
  }
}

// One block's sums of the cluster terms, and what its clusters keep between
// passes.
struct block_terms {
  matrix h, g, mid;
  double quad = 0;
  score_buffer sb;  // the scores not yet added to mid
  cluster_work w;
  inverse_cache inv;
};

// The cluster terms of clusters k0 to k1 - 1 summed into t's h, g, mid and
// quad from the pass's values; a is the unstructured estimate, alpha11 the
// parameter of every other inverse.
void cluster_terms_range(int code, gee_inverse inverse, const gee_data& d, const design_steps& xs,
                         const pass_values& v, const matrix& a, const matrix& alpha11,
                         const cluster_runs& runs, int k0, int k1, block_terms& t);

#endif
