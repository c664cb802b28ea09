#include "start_steps.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "../matrix/interrupt.h"
#include "design_cross.h"

namespace {

// The links as R's families compute them: the logit's in compiled code
// (bounded at |eta| = 30), the log's as pmax(exp(eta), eps).
constexpr double logit_bound = 30.0;

double link_inverse(start_family f, double eta) {
  switch (f) {
    case start_logit: {
      const double t = eta < -logit_bound  ? DBL_EPSILON
                       : eta > logit_bound ? 1.0 / DBL_EPSILON
                                           : std::exp(eta);
      return t / (1 + t);
    }
    case start_log: {
      const double e = std::exp(eta);
      return e < DBL_EPSILON ? DBL_EPSILON : e;
    }
    case start_identity: break;
  }
  return eta;
}

double mu_eta(start_family f, double eta) {
  switch (f) {
    case start_logit: {
      const double opexp = 1 + std::exp(eta);
      return (eta > logit_bound || eta < -logit_bound) ? DBL_EPSILON
                                                       : std::exp(eta) / (opexp * opexp);
    }
    case start_log: return link_inverse(f, eta);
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

// eta = Z b (+ off): the reference dgemv, column after column.
void linear_predictor(const start_rows& d, const double* b, double* eta) {
  const size_t n = d.n;
  for (size_t i = 0; i < n; ++i) eta[i] = 0.0;
  for (int j = 0; j < d.p; ++j) {
    const double t = b[j];
    const double* zj = d.z + static_cast<size_t>(j) * n;
    for (size_t i = 0; i < n; ++i) eta[i] = eta[i] + t * zj[i];
  }
  if (d.off)
    for (size_t i = 0; i < n; ++i) eta[i] = eta[i] + d.off[i];
}

// The means of eta; false if any is out of the family's range.
bool means(const start_rows& d, start_family f, const double* eta, double* mu) {
  for (int i = 0; i < d.n; ++i) {
    mu[i] = link_inverse(f, eta[i]);
    if (!valid_mean(f, mu[i])) return false;
  }
  return true;
}

// sum_i a_i b_i, one term after the other (the reference BLAS's dot).
double dot(const double* a, const double* b, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s = s + a[i] * b[i];
  return s;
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
  std::vector<double> y(d.y, d.y + n), eta(n), mu(n), z(n), wt(n), a(p * p), g(p), b(p);
  if (have_beta) {
    linear_predictor(d, beta, eta.data());
  } else if (!initial_eta(f, y, d.w, eta.data())) {
    return false;
  }
  if (!means(d, f, eta.data(), mu.data())) return false;
  for (int it = 1; it <= maxit; ++it) {
    kelm_poll();
    bool ones = true;
    for (size_t i = 0; i < n; ++i) {
      const double me = mu_eta(f, eta[i]);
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
      for (size_t j = 0; j < p; ++j) {
        double s = 0.0;
        const double* zj = d.z + j * n;
        for (size_t i = 0; i < n; ++i) s = s + zj[i] * (wt[i] * z[i]);
        g[j] = s;
      }
    } else {
      // crossprod(Z, Z * wt) and crossprod(Z * wt, z)
      for (size_t j = 0; j < p; ++j) {
        const double* zj = d.z + j * n;
        for (size_t i = 0; i <= j; ++i) {
          const double* zi = d.z + i * n;
          double s = 0.0;
          for (size_t l = 0; l < n; ++l) s = s + zi[l] * (zj[l] * wt[l]);
          a[j * p + i] = s;
        }
        double s = 0.0;
        for (size_t l = 0; l < n; ++l) s = s + (zj[l] * wt[l]) * z[l];
        g[j] = s;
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
    if (!means(d, f, eta.data(), mu.data())) return false;
    if (done) break;
    if (it == maxit) return false;
  }
  for (size_t k = 0; k < p * p; ++k) chol[k] = a[k];
  return true;
}

bool start_refine(const start_rows& d, start_family f, const double* chol, double step_tol,
                  int maxit, double* beta) {
  const size_t n = d.n, p = d.p;
  if (d.p < 1 || d.n < 1) return false;
  const bool any_eta_valid = f != start_log;
  std::vector<double> eta(n), mu(n), u(n), g(p), b(beta, beta + p);
  bool done = false;
  for (int it = 1; it <= maxit + 1; ++it) {
    kelm_poll();
    if (done && any_eta_valid) break;
    linear_predictor(d, b.data(), eta.data());
    if (!means(d, f, eta.data(), mu.data())) return false;
    if (done || it > maxit) break;
    for (size_t i = 0; i < n; ++i) u[i] = d.w[i] * (d.y[i] - mu[i]);
    for (size_t j = 0; j < p; ++j) g[j] = dot(d.z + j * n, u.data(), n);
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
