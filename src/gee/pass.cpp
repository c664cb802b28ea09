#include "pass.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "basic_corr.h"
#include "cluster_terms.h"
#include "markov.h"

namespace {
// d mu / d eta at eta, given mu = h(eta).  Where the family's derivative is
// a function of h(eta) alone (the log link's exp is its own derivative; the
// logit's is (1 - p) p with p = alogit(eta)) it is formed from mu, which is
// that same value, instead of evaluating h a second time.
double mean_derivative(const gee_family& fam, double eta, double mu) {
  if (fam.mu_eta == fam.linkinv) return mu;
  if (fam.mu_eta == alogitxcomp && fam.linkinv == alogit) return (1 - mu) * mu;
  return fam.mu_eta(eta);
}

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

}  // namespace

void size_values(int n, bool raw, pass_values& v) {
  zeros_into(v.r, n, 1);
  if (raw) zeros_into(v.e, n, 1);
  v.mu.resize(n);
  v.dmu.resize(n);
  v.s.resize(n);
}

void pass_residuals(const gee_family& fam, const gee_data& d, const design_steps& st,
                    const matrix& beta, bool raw, pass_values& v, int i0, int i1) {
  for (int i = i0; i < i1; ++i) {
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

double pass_quasi(const gee_family& fam, const gee_data& d, const cluster_runs& runs,
                  const std::vector<double>& mu, int k0, int k1) {
  double ql = 0.0;
  for (int k = k0; k < k1; ++k) {  // the passes raise on a cluster past the runs
    double lk = 0.0;
    for (int i = runs.first(k), end = i + runs.rows(k); i < end; ++i)
      lk = lk + fam.quasi(d.y.data[i], mu[i]);
    ql = ql + lk;
  }
  return ql;
}

void check_pass_shapes(const gee_data& d, const matrix& beta) {
  if (beta.rows != d.x.cols) kelm_raise(30);                 // X * beta
  if (beta.cols != 1 || d.offset.cols != 1) kelm_raise(32);  // X beta + o
  if (d.y.cols != 1) kelm_raise(28);                         // y - mu
  if (d.mult.cols != 1) kelm_raise(30);                      // D_k, B_k from v
}

inverse_cache::kind cache_kind(int code, gee_inverse f) {
  if (corr_alpha_matrix(code)) return inverse_cache::positions;  // unstrinv whatever f is
  if (f == mident || f == exinv) return inverse_cache::size_only;
  if (f == fominv) return inverse_cache::gaps;
  return inverse_cache::none;
}

void dense_out_of_memory(int k, int n, const char* step) {
  char msg[200];
  std::snprintf(msg, sizeof msg,
                "out of memory: the dense inverse working correlation of cluster %d (%d rows)%s",
                k + 1, n, step);
  throw std::runtime_error(msg);
}

void check_dense_room(int k, int n, const char* step) {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
  // the builder holds two n x n matrices at once; more than the machine's
  // memory would only be found out page by page
  const double need = 2.0 * n * static_cast<double>(n) * sizeof(double);
  const double have = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  if (have > 0 && need > have) dense_out_of_memory(k, n, step);
#else
  (void)k, (void)n, (void)step;
#endif
}

void cluster_terms_range(int code, gee_inverse inverse, const gee_data& d, const design_steps& xs,
                         const pass_values& v, const matrix& a, const matrix& alpha11,
                         const cluster_runs& runs, int k0, int k1, block_terms& t) {
  const int p = d.x.cols;
  // the inverses with a form of their own (structured_terms.h), taken from
  // structured_from rows (below, the unrolled dense terms cost no more)
  const bool own =
      !corr_alpha_matrix(code) && (inverse == mident || inverse == exinv || inverse == fominv);
  t.sb.count = 0;  // a range that stopped on an error leaves none behind
  // independence, small clusters: h's upper half, mirrored below
  const bool identity = !corr_alpha_matrix(code) && inverse == mident;
  bool h_upper = false;
  for (int k = k0; k < k1; ++k) {
    // a cluster past the runs has empty pieces: X_k beta (or, without
    // coefficients, + o_k) does not conform
    if (k >= runs.runs()) kelm_raise(p >= 1 ? 30 : 32);
    if (p < 1) kelm_raise(30);  // D_k from a design without columns
    const int nk = runs.rows(k), base = runs.first(k);

    // B_k (rows of X_k scaled by d_k, then by s_k) and r_k
    cluster_work& w = t.w;
    shape_into(w.bk, nk, p);  // every element is written below
    shape_into(w.rk, nk, 1);
    for (int i = 0; i < nk; ++i) {
      const int row = base + i;
      const double* xi = d.x.data + static_cast<size_t>(row) * xs.row_step;
      double* bi = w.bk.data + static_cast<size_t>(i) * p;
      for (int j = 0; j < p; ++j) bi[j] = (xi[j * xs.col_step] * v.dmu[row]) * v.s[row];
      w.rk.data[i] = v.r.data[row];
    }
    if (identity && nk < structured_from &&
        identity_cluster_terms(w.bk.data, w.rk.data, nk, p, w.scratch, t.h.data, t.g.data,
                               t.mid.data, &t.quad, &t.sb)) {
      h_upper = true;
      continue;
    }
    if (own && nk >= structured_from) {
      const int tc = d.times.cols;
      const double* tp = tc >= 1 ? d.times.data + static_cast<size_t>(base) * tc : nullptr;
      if (corr_form_of(inverse, alpha11, nk, tp, static_cast<size_t>(tc), w.form) &&
          finite_cluster(w.bk.data, w.rk.data, nk, p)) {
        structured_terms(w.form, w.bk.data, w.rk.data, nk, p, w.scratch, t.h.data, t.g.data,
                         t.mid.data, &t.quad, &t.sb);
        continue;
      }
    }
    const matrix& rinv = corr_alpha_matrix(code)
                             ? dense_inverse(t.inv, unstrinv, a, nk, d.times, runs, k, w.tk)
                             : dense_inverse(t.inv, inverse, alpha11, nk, d.times, runs, k, w.tk);

    if (rinv.rows != nk || rinv.cols != nk) kelm_raise(30);  // B_k' R_k^-1 and on
    cluster_terms(w.bk.data, w.rk.data, rinv.data, nk, p, w.scratch, t.h.data, t.g.data, t.mid.data,
                  &t.quad, &t.sb);
  }
  // the terms add to the upper half of mid only
  mid_flush(t.sb, p, t.mid.data);
  if (p >= 1) mirror_upper(p, t.mid.data);
  if (h_upper) mirror_upper(p, t.h.data);
}
