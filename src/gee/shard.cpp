/*
 * Reduces one worker's clusters to flat lists of partial sums whose layout depends on the model
 * and dimensions, so that lists from several workers can be added element by element.
 * shard_residuals comes first and fills v with the means and residuals at beta. The residuals then
 * feed shard_moments or shard_estfun, while v itself can go back to shard_terms or shard_quasi,
 * which saves forming it again. No state is kept here between calls, so the caller must keep v,
 * beta and dim consistent.
 */
#include "shard.h"

#include <cmath>

#include "ar1.h"
#include "basic_corr.h"
#include "equi.h"
#include "markov.h"
#include "pass.h"

namespace {
void check_data(const gee_data& d) {
  check_pieces(d.x, d.id);
  check_pieces(d.y, d.id);
  check_pieces(d.times, d.id);
  check_pieces(d.mult, d.id);
  check_pieces(d.offset, d.id);
}

void append(std::vector<double>& out, const matrix& m) {
  out.insert(out.end(), m.data, m.data + length(m));
}

// The sums of unstr_corr_alp: products and counts of the pairs by
// positions, both halves.
void unstr_corr_range(const matrix& r, const matrix& times, const cluster_runs& runs, matrix& sum,
                      matrix& cnt) {
  const int dim = sum.rows;
  // Truncates a position to an index, with the test negated so that a NaN is refused too. With dim
  // 3, 2.9 gives 2, while 3 raises error 44.
  auto slot = [dim](double t) {
    const double u = std::trunc(t);
    if (!(u >= 0 && u < dim)) kelm_raise(44);
    return static_cast<int>(u);
  };
  for (int k = 0; k < runs.count; ++k) {
    const int n = runs.rows(k), base = runs.first(k);
    for (int j = 0; j < n; ++j) {
      const int u = slot(times.data[base + j]);
      for (int l = j + 1; l < n; ++l) {
        const int v = slot(times.data[base + l]);
        const double e = r.data[base + j] * r.data[base + l];
        // Two rows at the same position (u == v) add twice to one diagonal cell, in sum and in cnt
        // alike, so their ratio is unaffected.
        sum(u, v) = sum(u, v) + e;
        sum(v, u) = sum(v, u) + e;
        cnt(u, v) = cnt(u, v) + 1;
        cnt(v, u) = cnt(v, u) + 1;
      }
    }
  }
}
}  // namespace

shard_start shard_residuals(const gee_family& fam, int code, const gee_data& d, const matrix& beta,
                            pass_values& v) {
  const cluster_runs runs = runs_of(d.id);
  check_data(d);
  check_pass_shapes(d, beta);
  const int n = d.x.rows;
  const bool raw = code == corr_equi_raw;
  size_values(n, raw, v);
  pass_residuals(fam, d, design_steps(d), beta, raw, v, 0, n);
  shard_start s;
  s.ssq = 0.0;
  for (int i = 0; i < n; ++i) s.ssq = s.ssq + v.r.data[i] * v.r.data[i];
  s.top = 0;
  if (code == corr_unstructured) s.top = unstr_top(d.times, runs, 0, runs.count);
  // Positions index from 0, so a largest value of 4 needs a dim of at least 5 in unstr_corr_range.
  // Starting from 0 keeps top at 0 when there are no rows.
  if (code == corr_ar1 || code == corr_unstructured_corr)  // the largest wave or position
    for (int i = 0; i < n; ++i) s.top = std::fmax(s.top, std::trunc(d.times.data[i]));
  return s;
}

std::vector<double> shard_moments(int code, const gee_data& d, const matrix& r, int dim) {
  std::vector<double> out;
  if (code == corr_exchangeable) {
    const cluster_runs runs = runs_of(d.id);
    check_pieces(r, d.id);
    const exch_sums s = exch_range(r, runs, 0, runs.count);
    out = {s.cross, s.pairs};
  } else if (code == corr_unstructured) {
    const cluster_runs runs = runs_of(d.id, r, d.times);
    matrix a = newmat(dim, dim), c = newmat(dim, dim);
    unstr_range(r, d.times, runs, 0, runs.count, a, c);
    append(out, a);
    append(out, c);
  } else if (code == corr_ar1) {
    const cluster_runs runs = runs_of(d.id, r, d.times);
    std::vector<double> count(1, 0.0), prod(1, 0.0);
    ar1_lag_range(r, d.times, runs, 0, runs.count, count, prod);
    // This test must precede the resize, which would silently cut off the extra lags. With dim 5,
    // a worker holding lags 0 to 2 gets two zeros appended to each list and returns 10 numbers.
    if (static_cast<int>(count.size()) > dim)
      kelm_raise(44);        // a lag past the largest wave the master was told
    count.resize(dim, 0.0);  // lags 0 to dim - 1, whatever this worker's largest
    prod.resize(dim, 0.0);
    out = count;
    out.insert(out.end(), prod.begin(), prod.end());
  } else if (code == corr_unstructured_corr) {
    const cluster_runs runs = runs_of(d.id, r, d.times);
    matrix sum = newmat(dim, dim), cnt = newmat(dim, dim);
    unstr_corr_range(r, d.times, runs, sum, cnt);
    append(out, sum);
    append(out, cnt);
  }
  return out;
}

std::vector<double> shard_estfun(const gee_corr& corr, const gee_data& d, const matrix& r,
                                 double phi, const std::vector<double>& points) {
  std::vector<double> out;
  markov_kind kind;
  if (markov_kind_of(corr.estfun, &kind)) {
    // The pairs are prepared once and reused for every point, since only the powers depend on x.
    const markov_pairs q = markov_prepare(r, d.id, d.times);
    const double phi_used = kind == markov_uq ? 0.0 : phi;
    for (double x : points) {
      const markov_sums s =
          markov_range(kind, q, markov_powers(kind, q, x), phi_used, 0, q.runs.count);
      out.insert(out.end(), {s.u, s.info, s.w});
    }
  } else if (corr.estfun == UJ_equi_eval) {
    const equi_clusters q = equi_prepare(r, d.id, d.times);
    // The two zeros stand in for info and w, keeping three numbers per point as in the Markov
    // branch.
    for (double x : points) out.insert(out.end(), {equi_range(q, mat11(x), 0, q.runs.count), 0, 0});
  }
  return out;
}

std::vector<double> shard_terms(const gee_family& fam, const gee_corr& corr, const gee_data& d,
                                const matrix& beta, const matrix& alpha, pass_values& v,
                                bool have_values, bool with_quasi) {
  const cluster_runs runs = runs_of(d.id);
  check_data(d);
  check_pass_shapes(d, beta);
  const int n = d.x.rows, p = d.x.cols;
  const bool raw = corr.code == corr_equi_raw;
  const design_steps xs(d);
  if (!have_values) {
    size_values(n, raw, v);
    // Only row counts are compared for reused values. Values from another beta with the same n
    // would pass, so the caller must keep the two matched.
    pass_residuals(fam, d, xs, beta, raw, v, 0, n);
  } else if (static_cast<int>(v.mu.size()) != n || v.r.rows != n || (raw && v.e.rows != n)) {
    kelm_raise(28);  // values of other rows: as y - mu of unequal lengths
  }
  block_terms t;
  t.inv.how = cache_kind(corr.code, corr.inverse);
  zeros_into(t.h, p, p);
  zeros_into(t.g, p, 1);
  zeros_into(t.mid, p, p);
  const matrix alpha11 = mat11(first_of(alpha));
  cluster_terms_range(corr.code, corr.inverse, d, xs, v, alpha, alpha11, runs, 0, runs.count, t);
  std::vector<double> out;
  append(out, t.h);
  append(out, t.g);
  append(out, t.mid);
  out.push_back(t.quad);
  // The last slot is filled even without the quasi-likelihood, so the length depends on p alone: p
  // = 2 gives 4 + 2 + 4 + 2 = 12 numbers.
  out.push_back(with_quasi ? pass_quasi(fam, d, runs, v.mu, 0, runs.count) : std::nan(""));
  return out;
}

double shard_quasi(const gee_family& fam, const gee_data& d, const pass_values& v) {
  const cluster_runs runs = runs_of(d.id);
  check_pieces(d.y, d.id);
  // The means must come from an earlier pass over these same rows, as nothing is recomputed here.
  if (static_cast<int>(v.mu.size()) != d.y.rows) kelm_raise(28);
  return pass_quasi(fam, d, runs, v.mu, 0, runs.count);
}
