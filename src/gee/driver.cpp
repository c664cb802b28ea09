#include "driver.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ar1.h"
#include "basic_corr.h"
#include "cluster_terms.h"
#include "corr_matrix.h"
#include "equi.h"
#include "markov.h"
#include "pieces.h"
#include "secant.h"

bool gee_corr_select(int code, gee_corr* out) {
  switch (code) {
    case corr_independence: *out = gee_corr{code, zeralp, nullptr, mident}; return true;
    case corr_exchangeable: *out = gee_corr{code, LZ_exchalp, nullptr, exinv}; return true;
    case corr_markov: *out = gee_corr{code, nullptr, UJ_fom_eval, fominv}; return true;
    case corr_markov_gaussian: *out = gee_corr{code, nullptr, UG_fom_eval, fominv}; return true;
    case corr_markov_quadratic: *out = gee_corr{code, nullptr, UQ_fom_eval, fominv}; return true;
    case corr_unstructured: *out = gee_corr{code, Pomrel_unstr, nullptr, unstrinv}; return true;
    case corr_equi: *out = gee_corr{code, nullptr, UJ_equi_eval, exinv}; return true;
    case corr_equi_raw: *out = gee_corr{code, nullptr, UJ_equi_eval, exinv}; return true;
    case corr_ar1: *out = gee_corr{code, ls_ar1alp, nullptr, fominv}; return true;
    case corr_fixed: *out = gee_corr{code, fixed_alp, nullptr, unstrinv}; return true;
    case corr_unstructured_corr:
      *out = gee_corr{code, unstr_corr_alp, nullptr, unstrinv};
      return true;
    default: return false;
  }
}

// The clusters are read in place from the whole-fit arrays (rows
// first(k) ... first(k) + rows(k) - 1), never copied out, and every
// per-cluster product is written into matrices kept for the whole fit, so a
// pass allocates nothing per cluster.  Every number is formed by the same
// operations, in the same order, as the cluster formulas with one matrix per
// piece and per product.

namespace {

// One pass's per-observation values.  The scale and the alpha step take r
// (and e for corr_equi_raw) whole; the cluster terms take d mu / d eta and
// s = 1 / sqrt(v) row by row, which are the values the formulas give for the
// cluster's rows, there being one formula for the whole fit and its pieces.
struct pass_values {
  matrix r, e;
  std::vector<double> mu, dmu, s;
};

// d mu / d eta at eta, given mu = h(eta).  Where the family's derivative is
// a function of h(eta) alone (the log link's exp is its own derivative; the
// logit's is (1 - p) p with p = alogit(eta)) it is formed from mu, which is
// that same value, instead of evaluating h a second time.
double mean_derivative(const gee_family& fam, double eta, double mu) {
  if (fam.mu_eta == fam.linkinv) return mu;
  if (fam.mu_eta == alogitxcomp && fam.linkinv == alogit) return (1 - mu) * mu;
  return fam.mu_eta(eta);
}

// Where element (i, j) of the design sits: x.data[i * row_step + j * col_step].
struct design_steps {
  size_t row_step, col_step;
  explicit design_steps(const gee_data& d)
      : row_step(d.x_by_column ? 1 : static_cast<size_t>(d.x.cols)),
        col_step(d.x_by_column ? static_cast<size_t>(d.x.rows) : 1) {}
};

// eta = X beta + o in ascending k from 0.0, then mu = h(eta): the mean of
// row i as every pass forms it.
inline double row_mean(const gee_family& fam, const gee_data& d, const design_steps& st,
                       const matrix& beta, int i, double* eta_out) {
  const int p = d.x.cols;
  const double* xi = d.x.data + static_cast<size_t>(i) * st.row_step;
  double eta = 0.0;
  for (int j = 0; j < p; ++j) eta = eta + xi[j * st.col_step] * beta.data[j];
  eta = eta + d.offset.data[i];
  *eta_out = eta;
  return fam.linkinv(eta);
}

// e = y - mu, v = V(mu) m, s = reciproot(v), r = e s, element by element
// with the operand orders of the matrix forms (mult_like_S multiplies b by a).
void pass_residuals(const gee_family& fam, const gee_data& d, const design_steps& st,
                    const matrix& beta, bool raw, pass_values& v) {
  const int n = d.x.rows;
  zeros_into(v.r, n, 1);
  if (raw) zeros_into(v.e, n, 1);
  v.mu.resize(n);
  v.dmu.resize(n);
  v.s.resize(n);
  for (int i = 0; i < n; ++i) {
    double eta;
    const double mu = row_mean(fam, d, st, beta, i, &eta);
    v.mu[i] = mu;
    const double e = d.y.data[i] - mu;
    const double s = reciproot(d.mult.data[i] * fam.variance(mu));
    v.r.data[i] = s * e;
    if (raw) v.e.data[i] = e;
    v.dmu[i] = mean_derivative(fam, eta, mu);
    v.s[i] = s;
  }
}

// The quasi-likelihood of a pass from its means: for every cluster
// 0.0 + Q(y, mu) + ... over its rows in order, the clusters' sums added in
// order.  Only the last pass's value is reported, so it is formed once.
double pass_quasi(const gee_family& fam, const gee_data& d, const cluster_runs& runs,
                  const std::vector<double>& mu) {
  double ql = 0.0;
  for (int k = 0; k < runs.count; ++k) {  // the passes raise on a cluster past the runs
    double lk = 0.0;
    for (int i = runs.first(k), end = i + runs.rows(k); i < end; ++i)
      lk = lk + fam.quasi(d.y.data[i], mu[i]);
    ql = ql + lk;
  }
  return ql;
}

// The shapes the passes take, raised with the codes the matrix forms of
// the first pass raise for others.
void check_pass_shapes(const gee_data& d, const matrix& beta) {
  if (beta.rows != d.x.cols) kelm_raise(30);                 // X * beta
  if (beta.cols != 1 || d.offset.cols != 1) kelm_raise(32);  // X beta + o
  if (d.y.cols != 1) kelm_raise(28);                         // y - mu
  if (d.mult.cols != 1) kelm_raise(30);                      // D_k, B_k from v
}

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
    read_key(tk, n);
    if (key_matches(n)) return last;
    last_n = -1;
    last = f(alpha, n, tk);
    last_n = n;
    last_key.swap(key);
    return last;
  }
};

inverse_cache::kind cache_kind(int code, gee_inverse f) {
  if (corr_alpha_matrix(code)) return inverse_cache::positions;  // unstrinv whatever f is
  if (f == mident || f == exinv) return inverse_cache::size_only;
  if (f == fominv) return inverse_cache::gaps;
  return inverse_cache::none;
}

// Matrices of one cluster's terms, kept across clusters and passes.
struct cluster_work {
  matrix bk, rk, tk;
  std::vector<double> scratch;
};

// Values of an estimating function already computed in one solver call, by
// the bits of alpha.  The engine's functions are pure, so a point the solver
// comes back to (each secant step starts from the point the step before it
// evaluated, the first from the best grid point) takes the value it had.
struct memo {
  std::unordered_map<std::uint64_t, matrix> seen;
  template <class F>
  matrix operator()(double x, const F& f) {
    std::uint64_t key;
    std::memcpy(&key, &x, sizeof key);
    const auto hit = seen.find(key);
    if (hit != seen.end()) return hit->second;
    matrix v = f(x);
    seen.emplace(key, v);
    return v;
  }
};

// The alpha step of the solver codes: the secant solver on the residuals,
// with the Markov and equicorrelation functions evaluated on one cutting of
// the residuals into clusters for all of the solver's points.  The cutting
// is made at the first evaluation, where the functions themselves would
// first cut.
matrix solve_alpha(const gee_corr& corr, const matrix& res, const gee_data& d, double phi, int p,
                   double alpha, const gee_control& ctl) {
  memo known;
  auto solve = [&](const auto& value) {
    return secant_solve_with([&](double x) { return known(x, value); }, ctl.grid_lo, ctl.grid_hi,
                             ctl.grid_n, ctl.secant_step, ctl.solver_tol, ctl.solver_max_iter);
  };
  markov_kind kind;
  if (markov_kind_of(corr.estfun, &kind)) {
    std::unique_ptr<markov_pairs> q;
    return solve([&](double x) {
      if (!q) q.reset(new markov_pairs(markov_prepare(res, d.id, d.times)));
      return markov_eval(kind, *q, phi, mat11(x));
    });
  }
  if (corr.estfun == UJ_equi_eval) {
    std::unique_ptr<equi_clusters> q;
    return solve([&](double x) {
      if (!q) q.reset(new equi_clusters(equi_prepare(res, d.id, d.times)));
      return equi_eval(*q, mat11(x));
    });
  }
  return kro_secant_solve(corr.estfun, res, d.id, d.times, phi, p, mat11(alpha), ctl.grid_lo,
                          ctl.grid_hi, ctl.grid_n, ctl.secant_step, ctl.solver_tol,
                          ctl.solver_max_iter);
}

}  // namespace

gee_result gee_fit(const gee_family& fam, const gee_corr& corr, const gee_data& d,
                   const matrix& beta_start, const matrix& alpha_start, const gee_control& ctl) {
  const int n_obs = d.x.rows, p = d.x.cols;
  const int code = corr.code;
  matrix beta = beta_start;
  double alpha = first_of(alpha_start);

  // the clusters, with the checks that cutting each array would make
  const cluster_runs runs = runs_of(d.id);
  check_pieces(d.x, d.id);
  check_pieces(d.y, d.id);
  check_pieces(d.times, d.id);
  check_pieces(d.mult, d.id);
  check_pieces(d.offset, d.id);

  matrix h = newmat(p, p), g = newmat(p, 1), mid = newmat(p, p), a;
  int iter = 0;
  double aux[3] = {0, 0, 0}, ql = 0, quad = 0, phi = 0;

  if (ctl.tol < 1.0 && ctl.max_iter > 0) {
    check_pass_shapes(d, beta);
    const design_steps xs(d);
    pass_values v;
    cluster_work w;
    inverse_cache inv;
    inv.how = cache_kind(code, corr.inverse);
    for (;;) {
      pass_residuals(fam, d, xs, beta, code == corr_equi_raw, v);

      phi = LZ_scalefun(v.r, d.id, d.times, p);
      if (ctl.fix_scale == 1 || code == corr_equi_raw) phi = 1;

      if (corr.estfun)
        a = solve_alpha(corr, code == corr_equi_raw ? v.e : v.r, d, phi, p, alpha, ctl);
      else
        a = corr.direct(v.r, d.id, d.times, phi, p, alpha_start, ctl.solver_tol,
                        ctl.solver_max_iter);

      alpha = first_of(a);
      if (code == corr_markov_quadratic) alpha = 2 * alpha / (alpha * alpha + 1);
      if (code == corr_markov || code == corr_markov_gaussian || code == corr_equi)
        for (int k = 0; k < 3; ++k) aux[k] = element_or_zero(a, k + 1);

      h = h * 0.0;
      g = g * 0.0;
      mid = mid * 0.0;
      quad = 0;

      ++iter;
      if (ctl.verbose != 0) kelm_printf_out("starting iter %d\n", iter);

      const matrix alpha11 = mat11(alpha);
      inv.reset();
      for (int k = 0; k < runs.count; ++k) {
        // a cluster past the runs has empty pieces: X_k beta (or, without
        // coefficients, + o_k) does not conform
        if (k >= runs.runs()) kelm_raise(p >= 1 ? 30 : 32);
        if (p < 1) kelm_raise(30);  // D_k from a design without columns
        const int nk = runs.rows(k), base = runs.first(k);

        // B_k (rows of X_k scaled by d_k, then by s_k) and r_k
        shape_into(w.bk, nk, p);  // every element is written below
        shape_into(w.rk, nk, 1);
        for (int i = 0; i < nk; ++i) {
          const int row = base + i;
          const double* xi = d.x.data + static_cast<size_t>(row) * xs.row_step;
          double* bi = w.bk.data + static_cast<size_t>(i) * p;
          for (int j = 0; j < p; ++j) bi[j] = (xi[j * xs.col_step] * v.dmu[row]) * v.s[row];
          w.rk.data[i] = v.r.data[row];
        }
        const matrix& rinv = corr_alpha_matrix(code)
                                 ? inv.get(unstrinv, a, nk, d.times, runs, k, w.tk)
                                 : inv.get(corr.inverse, alpha11, nk, d.times, runs, k, w.tk);

        if (rinv.rows != nk || rinv.cols != nk) kelm_raise(30);  // B_k' R_k^-1 and on
        cluster_terms(w.bk.data, w.rk.data, rinv.data, nk, p, w.scratch, h.data, g.data, mid.data,
                      &quad);
      }

      const matrix delta = sweep(h) * g;
      const double change = matmaxabs(delta);
      beta = beta + delta;
      // what a user following convergence needs: the step against tol, and
      // the working correlation and scale the step was taken with
      if (ctl.verbose >= 2)
        kelm_printf_out(
            "  pass %d: largest coefficient change %.6g (tol %.3g), alpha %.6g, scale %.6g\n", iter,
            change, ctl.tol, code == corr_unstructured ? first_of(a) : alpha, phi);
      if (!(change > ctl.tol && iter < ctl.max_iter)) break;
    }
    ql = pass_quasi(fam, d, runs, v.mu);
  }

  const matrix hinv = sweep(h);
  gee_result res;
  res.beta = beta;
  res.iterations = iter;
  if (corr_alpha_matrix(code))
    res.alpha = a;
  else
    res.alpha = mat11(alpha);
  res.scale = phi;
  res.naive_var = phi * hinv;
  res.robust_var = (hinv * mid) * hinv;
  for (int k = 0; k < 3; ++k) res.aux[k] = aux[k];
  res.quadform = quad;
  const double tr = trace(mid * hinv);
  const double nd = n_obs;
  if (family_variance_code(fam.code) == family_gaussian)  // -2L: the residual sum of squares
    res.criterion = nd * std::log(-2 * ql / nd) + 2 * tr;
  else
    res.criterion = -2 * ql + 2 * tr;
  return res;
}
