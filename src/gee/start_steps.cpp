#include "start_steps.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "../matrix/interrupt.h"
#include "blocks.h"
#include "design_cross.h"
#include "front_rows.h"
#include "lanes.h"

namespace {

// The links as R's families compute them: the logit's in compiled code
// (bounded at |eta| = 30), the log's as pmax(exp(eta), eps).  e is
// exp(eta), which both the mean and its derivative take: formed once.
constexpr double logit_bound = 30.0;

double link_inverse(start_family f, double eta, double e) {
  switch (f) {
    case start_logit: {
      const double t = eta < -logit_bound ? DBL_EPSILON : eta > logit_bound ? 1.0 / DBL_EPSILON : e;
      return t / (1 + t);
    }
    case start_log: return e < DBL_EPSILON ? DBL_EPSILON : e;
    case start_identity: break;
  }
  return eta;
}

double mu_eta(start_family f, double eta, double e) {
  switch (f) {
    case start_logit: {
      const double opexp = 1 + e;
      return (eta > logit_bound || eta < -logit_bound) ? DBL_EPSILON : e / (opexp * opexp);
    }
    case start_log: return link_inverse(f, eta, e);
    case start_identity: break;
  }
  return 1.0;
}

// The family's validmu: finite, and inside the mean's range.
bool valid_mean(start_family f, double mu) {
  switch (f) {
    case start_logit: return std::isfinite(mu) && mu > 0 && mu < 1;
    case start_log: return std::isfinite(mu) && mu > 0;
    case start_identity: break;
  }
  return true;
}

// The family's initialize: the starting means, as a linear predictor.
// false where it would stop or warn (a response out of range, a binomial
// count that is not whole).  The binomial's sets y to 0 where the weight is.
bool initial_eta(start_family f, std::vector<double>& y, const double* w, double* eta) {
  const size_t n = y.size();
  for (size_t i = 0; i < n; ++i) {
    switch (f) {
      case start_logit: {
        if (w[i] == 0) y[i] = 0;
        if (!(y[i] >= 0 && y[i] <= 1)) return false;
        const double m = w[i] * y[i];
        if (!(std::fabs(m - std::nearbyint(m)) <= 0.001)) return false;
        const double mu = (w[i] * y[i] + 0.5) / (w[i] + 1);
        eta[i] = std::log(mu / (1 - mu));
        break;
      }
      case start_log: {
        if (!(y[i] >= 0)) return false;
        eta[i] = std::log(y[i] + 0.1);
        break;
      }
      case start_identity: eta[i] = y[i]; break;
    }
    if (std::isnan(eta[i])) return false;
  }
  return true;
}

// eta = Z b (+ off) as the reference dgemv forms it: each element adds its
// columns' terms in their order.  Four columns a pass over eta, two rows a
// vector lane: the same additions in the same order.
// eta = Z b + off on rows lo..hi-1, each row's terms in column order.
void predictor_rows(const start_rows& d, const double* b, double* eta, size_t lo, size_t hi) {
  const size_t n = d.n;
  for (size_t i = lo; i < hi; ++i) eta[i] = 0.0;
  int j = 0;
  for (; j + 4 <= d.p; j += 4) {
    const double* z0 = d.z + static_cast<size_t>(j) * n;
    const double *z1 = z0 + n, *z2 = z1 + n, *z3 = z2 + n;
    const double t0 = b[j], t1 = b[j + 1], t2 = b[j + 2], t3 = b[j + 3];
    size_t i = lo;
#if VEMO_LANES
    const lanes2 u0 = {t0, t0}, u1 = {t1, t1}, u2 = {t2, t2}, u3 = {t3, t3};
    for (; i + 2 <= hi; i += 2) {
      lanes2 e = load2(eta + i);
      e = e + u0 * load2(z0 + i);
      e = e + u1 * load2(z1 + i);
      e = e + u2 * load2(z2 + i);
      e = e + u3 * load2(z3 + i);
      store2(eta + i, e);
    }
#endif
    for (; i < hi; ++i) eta[i] = (((eta[i] + t0 * z0[i]) + t1 * z1[i]) + t2 * z2[i]) + t3 * z3[i];
  }
  for (; j < d.p; ++j) {
    const double t = b[j];
    const double* zj = d.z + static_cast<size_t>(j) * n;
    for (size_t i = lo; i < hi; ++i) eta[i] = eta[i] + t * zj[i];
  }
  if (d.off)
    for (size_t i = lo; i < hi; ++i) eta[i] = eta[i] + d.off[i];
}

void linear_predictor(const start_rows& d, const double* b, double* eta) {
  predictor_rows(d, b, eta, 0, d.n);
}

// The means of eta, and exp(eta) in ex; false if any mean is out of the
// family's range.
bool means_rows(const start_rows& d, start_family f, const double* eta, double* mu, double* ex,
                size_t lo, size_t hi) {
  (void)d;
  for (size_t i = lo; i < hi; ++i) {
    ex[i] = f == start_identity ? 0.0 : std::exp(eta[i]);
    mu[i] = link_inverse(f, eta[i], ex[i]);
    if (!valid_mean(f, mu[i])) return false;
  }
  return true;
}

bool means(const start_rows& d, start_family f, const double* eta, double* mu, double* ex) {
  return means_rows(d, f, eta, mu, ex, 0, d.n);
}

// out[c] = sum_i cols[c][i] v_i for c < k, each sum one term after the
// other (the reference BLAS's dot), four sums at once so that their
// latencies overlap (the last group of fewer repeats its last column).
void dots(const double* const* cols, int k, const double* v, size_t n, double* out) {
  for (int c = 0; c < k; c += 4) {
    const double* a[4];
    for (int t = 0; t < 4; ++t) a[t] = cols[c + t < k ? c + t : k - 1];
    const double *a0 = a[0], *a1 = a[1], *a2 = a[2], *a3 = a[3];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double x = v[i];
      s0 = s0 + a0[i] * x;
      s1 = s1 + a1[i] * x;
      s2 = s2 + a2[i] * x;
      s3 = s3 + a3[i] * x;
    }
    const double s[4] = {s0, s1, s2, s3};
    for (int t = 0; t < 4 && c + t < k; ++t) out[c + t] = s[t];
  }
}

// A step of start_refine on up to `threads` threads: the linear
// predictor, the means and u = w (y - mu) over blocks of rows (each row's
// own numbers), then g = Z'u over groups of four columns (each sum whole in
// row order, as dots forms it).  false where a mean is out of range.
bool refine_step(const start_rows& d, start_family f, const double* b, const double* const* cols,
                 double* eta, double* mu, double* ex, double* u, double* g, bool score,
                 int threads) {
  const size_t n = d.n;
  const int nr = static_cast<int>((n - 1) / front_block_rows + 1);
  std::vector<char> bad(static_cast<size_t>(nr), 0);
  run_blocks(nr, threads, [&](int k) {
    const size_t lo = static_cast<size_t>(k) * front_block_rows;
    const size_t hi = lo + front_block_rows < n ? lo + front_block_rows : n;
    predictor_rows(d, b, eta, lo, hi);
    bad[k] = !means_rows(d, f, eta, mu, ex, lo, hi);
    if (!bad[k] && score)
      for (size_t i = lo; i < hi; ++i) u[i] = d.w[i] * (d.y[i] - mu[i]);
  });
  for (char x : bad)
    if (x) return false;
  if (!score) return true;
  run_blocks((d.p + 3) / 4, threads, [&](int k) {
    const int c = 4 * k, m = d.p - c < 4 ? d.p - c : 4;
    dots(cols + c, m, u, n, g + c);
  });
  return true;
}

// R's forwardsolve(r, g, upper.tri = TRUE, transpose = TRUE), then
// backsolve(r, .): the reference dtrsm, both ways.  false where backsolve
// stops on a zero on the diagonal.
bool solve_both(const double* r, int p, double* g) {
  const size_t ld = p;
  for (int i = 0; i < p; ++i)
    if (r[i * ld + i] == 0.0) return false;
  for (int i = 0; i < p; ++i) {
    double t = g[i];
    for (int k = 0; k < i; ++k) t = t - r[i * ld + k] * g[k];
    g[i] = t / r[i * ld + i];
  }
  for (int k = p - 1; k >= 0; --k) {
    if (g[k] == 0.0) continue;
    g[k] = g[k] / r[k * ld + k];
    for (int i = 0; i < k; ++i) g[i] = g[i] - g[k] * r[k * ld + i];
  }
  return true;
}

bool all_finite(const double* x, int p) {
  for (int j = 0; j < p; ++j)
    if (!std::isfinite(x[j])) return false;
  return true;
}

}  // namespace

int start_chol(double* a, int n, int lda) {
  if (n == 1) {
    if (!(a[0] > 0)) return 1;
    a[0] = std::sqrt(a[0]);
    return 0;
  }
  const int n1 = n / 2, n2 = n - n1;
  const size_t ld = lda;
  int info = start_chol(a, n1, lda);
  if (info) return info;
  // A12 = A11^-T A12 (dtrsm), then A22 = A22 - A12' A12 (dsyrk)
  double* b = a + n1 * ld;
  for (int j = 0; j < n2; ++j)
    for (int i = 0; i < n1; ++i) {
      double t = b[j * ld + i];
      for (int k = 0; k < i; ++k) t = t - a[i * ld + k] * b[j * ld + k];
      b[j * ld + i] = t / a[i * ld + i];
    }
  double* c = a + n1 + n1 * ld;
  for (int j = 0; j < n2; ++j)
    for (int i = 0; i <= j; ++i) {
      double t = 0.0;
      for (int l = 0; l < n1; ++l) t = t + b[i * ld + l] * b[j * ld + l];
      c[j * ld + i] = -t + c[j * ld + i];
    }
  info = start_chol(c, n2, lda);
  return info ? info + n1 : 0;
}

bool start_irls(const start_rows& d, start_family f, bool many, const double* cross, bool have_beta,
                double step_tol, int maxit, double* beta, double* chol) {
  const size_t n = d.n, p = d.p;
  if (d.p < 1 || d.p > start_max_cols || d.n < 1) return false;
  const bool exact = f == start_identity;
  // every linear predictor has a valid mean: the last need not be formed
  const bool any_eta_valid = f != start_log;
  std::vector<double> y(d.y, d.y + n), eta(n), mu(n), ex(n), z(n), wt(n), v(n), a(p * p), g(p);
  std::vector<const double*> cols(p);
  for (size_t j = 0; j < p; ++j) cols[j] = d.z + j * n;
  if (have_beta) {
    linear_predictor(d, beta, eta.data());
  } else if (!initial_eta(f, y, d.w, eta.data())) {
    return false;
  }
  if (!means(d, f, eta.data(), mu.data(), ex.data())) return false;
  for (int it = 1; it <= maxit; ++it) {
    kelm_poll();
    bool ones = true;
    for (size_t i = 0; i < n; ++i) {
      const double me = mu_eta(f, eta[i], ex[i]);
      if (!(me != 0.0)) return false;
      z[i] = (d.off ? eta[i] - d.off[i] : eta[i]) + (y[i] - mu[i]) / me;
      wt[i] = exact ? d.w[i] * (me * me) / 1.0 : d.w[i] * me;
      ones = ones && wt[i] == 1.0;
    }
    if (many) {
      if (cross && ones) {
        for (size_t k = 0; k < p * p; ++k) a[k] = cross[k];
      } else {
        design_cross(d.z, d.n, d.p, wt.data(), a.data());
      }
      // crossprod(Z, wt * z)
      for (size_t i = 0; i < n; ++i) v[i] = wt[i] * z[i];
      dots(cols.data(), d.p, v.data(), n, g.data());
    } else {
      // crossprod(Z, Z * wt) and crossprod(Z * wt, z): column j of Z * wt
      // against the columns up to j and z
      for (size_t j = 0; j < p; ++j) {
        const double* zj = d.z + j * n;
        for (size_t i = 0; i < n; ++i) v[i] = zj[i] * wt[i];
        const double* against[start_max_cols + 1];
        for (size_t i = 0; i <= j; ++i) against[i] = cols[i];
        against[j + 1] = z.data();
        double out[start_max_cols + 1];
        dots(against, static_cast<int>(j) + 2, v.data(), n, out);
        for (size_t i = 0; i <= j; ++i) a[j * p + i] = out[i];
        g[j] = out[j + 1];
      }
    }
    for (size_t j = 0; j < p; ++j)
      for (size_t i = j + 1; i < p; ++i) a[j * p + i] = 0.0;
    if (start_chol(a.data(), d.p, d.p) != 0) return false;
    if (!solve_both(a.data(), d.p, g.data()) || !all_finite(g.data(), d.p)) return false;
    double moved = 0.0;
    for (size_t j = 0; j < p; ++j) {
      const double m = std::fabs(g[j] - beta[j]);
      if (m > moved) moved = m;
    }
    const bool done = exact || (have_beta && moved <= step_tol);
    for (size_t j = 0; j < p; ++j) beta[j] = g[j];
    have_beta = true;
    if (done && any_eta_valid) break;
    linear_predictor(d, beta, eta.data());
    if (!means(d, f, eta.data(), mu.data(), ex.data())) return false;
    if (done) break;
    if (it == maxit) return false;
  }
  for (size_t k = 0; k < p * p; ++k) chol[k] = a[k];
  return true;
}

bool start_refine(const start_rows& d, start_family f, const double* chol, double step_tol,
                  int maxit, double* beta, int threads) {
  const size_t n = d.n, p = d.p;
  if (d.p < 1 || d.n < 1) return false;
  const bool any_eta_valid = f != start_log;
  std::vector<double> eta(n), mu(n), ex(n), u(n), g(p), b(beta, beta + p);
  std::vector<const double*> cols(p);
  for (size_t j = 0; j < p; ++j) cols[j] = d.z + j * n;
  bool done = false;
  // a wide count: maxit + 1 is past an int at its largest value
  for (long long it = 1; it <= static_cast<long long>(maxit) + 1; ++it) {
    kelm_poll();
    if (done && any_eta_valid) break;
    const bool score = !(done || it > maxit);
    if (!refine_step(d, f, b.data(), cols.data(), eta.data(), mu.data(), ex.data(), u.data(),
                     g.data(), score, threads))
      return false;
    if (!score) break;
    if (!solve_both(chol, d.p, g.data()) || !all_finite(g.data(), d.p)) return false;
    double moved = 0.0;
    for (size_t j = 0; j < p; ++j) {
      b[j] = b[j] + g[j];
      const double m = std::fabs(g[j]);
      if (m > moved) moved = m;
    }
    done = moved <= step_tol;
  }
  for (size_t j = 0; j < p; ++j) beta[j] = b[j];
  return true;
}
