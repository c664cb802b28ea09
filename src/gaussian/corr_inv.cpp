/*
 * Inverts a cluster's correlation block in the cheapest form that its structure permits and takes
 * the log determinant on the way. inv_of picks the form and fills a corr_inv; inv_apply and inv_at
 * then read only the fields belonging to that form, so inv_of or inv_equi must run first. The
 * vectors and the dense matrix are reused between calls, and fields of a form not in use may hold
 * old values.
 */
#include "corr_inv.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dec.h"

void inv_equi(double rho, int n, corr_inv& out) {
  out.form = form_equi;
  out.n = n;
  if (n <= 1) {
    out.a = 1.0;
    out.b = 0.0;
    out.logdet = 0.0;
    return;
  }
  // u and v are the two distinct eigenvalues, u occurring n - 1 times. For n = 3, rho = 0.5: u =
  // 0.5, v = 2, so a = 2, b = -0.5, and the log determinant is 2 log 0.5 + log 2 = log 0.5.
  const double u = 1.0 - rho, v = 1.0 + (n - 1) * rho;
  out.a = 1.0 / u;
  out.b = -rho / (u * v);
  out.logdet = (n - 1) * std::log(u) + std::log(v);
}

namespace {

// Pivot k of the sweep, as isweep takes it (row-major, n x n).
void sweep_pivot(matrix& r, int n, int k, double d) {
  double* rk = r.data + static_cast<std::size_t>(k) * r.cols;
  for (int j = 0; j < n; ++j) rk[j] = rk[j] / d;
  for (int i = 0; i < n; ++i) {
    if (i == k) continue;
    double* ri = r.data + static_cast<std::size_t>(i) * r.cols;
    // Saved first because the loop overwrites ri[k] at j = k, and later columns still need the old
    // value. Row k must already be divided by the pivot here.
    const double b = ri[k];
    for (int j = 0; j < n; ++j) ri[j] = ri[j] - rk[j] * b;
    ri[k] = -b / d;
  }
  rk[k] = 1 / d;
}

// The Markov form when it applies: theta in the linear band, 0 < gamma < 1,
// times finite and distinct, every lag correlation below 1.
bool markov_form(const matrix& par, const matrix& times, corr_inv& out) {
  const double g = par(0, 0), theta = par(1, 0);
  if (!(dec_theta_linear_above < theta && theta < dec_theta_linear_below)) return false;
  if (!(g > 0.0 && g < 1.0)) return false;
  const int n = times.rows;
  out.ord.resize(n);
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(times(i, 0))) return false;
    out.ord[i] = i;
  }
  // Sorting row numbers leaves the data in place; ord and pos translate between the two orders.
  std::stable_sort(out.ord.begin(), out.ord.end(),
                   [&](int i, int j) { return times(i, 0) < times(j, 0); });
  out.pos.resize(n);
  out.diag.assign(n, 0.0);
  out.off.assign(n > 0 ? n - 1 : 0, 0.0);
  out.lag.assign(n > 0 ? n - 1 : 0, 0.0);
  double prev = 0.0;  // 1 / (1 - rho^2) of the lag before
  double ld = 0.0;
  for (int k = 0; k < n; ++k) {
    out.pos[out.ord[k]] = k;
    double next = 0.0;
    if (k + 1 < n) {
      const double d = std::fabs(times(out.ord[k + 1], 0) - times(out.ord[k], 0));
      // Tied times would make two rows equal and q zero, so they go to the dense form.
      if (!(d > 0.0)) return false;
      const double rho = std::pow(g, d);
      // The product loses less precision than 1 - rho * rho when rho is near 1. A tiny lag can
      // still round rho to 1, which the next test catches.
      const double q = (1.0 - rho) * (1.0 + rho);
      if (!(q > 0.0)) return false;
      next = 1.0 / q;
      out.off[k] = -rho * next;
      out.lag[k] = rho;
      ld = ld + std::log(q);
    }
    // An end row has one neighbour, an inner row two. Times 0, 1, 2 with gamma 0.5 give q = 0.75
    // and next = 4/3, so diag is 4/3, 5/3, 4/3 and off is -2/3 twice.
    out.diag[k] = k == 0 ? next : (k + 1 == n ? prev : prev + next - 1.0);
    prev = next;
  }
  if (n == 1) out.diag[0] = 1.0;
  // Set only after every lag has passed; after a false return inv_of sets these fields itself.
  out.form = form_tridiag;
  out.n = n;
  out.logdet = ld;
  return true;
}

}  // namespace

double isweep_logdet(matrix& a) {
  const int n = a.rows;
  if (a.cols != n) kelm_raise(47);
  double s = 0.0;
  bool negative = false;
  for (int k = 0; k < n; ++k) {
    const double d = a(k, k);
    // Only the parity of negative pivots matters: two of them cancel and the sum of logarithms
    // stands.
    if (d < 0) negative = !negative;
    s = s + std::log(std::fabs(d));
    sweep_pivot(a, n, k, d);
  }
  return negative ? std::numeric_limits<double>::quiet_NaN() : s;
}

void inv_of(corr_block f, const matrix& par, const matrix& piece, corr_inv& out) {
  if (f == cs_block) return inv_equi(par(0, 0), piece.rows, out);
  if (f == dec_block) {
    // In the flat band dec_expo returns 1 for any distance, so every off-diagonal entry is gamma,
    // even with tied or missing times.
    if (par(1, 0) < dec_theta_flat_below) return inv_equi(par(0, 0), piece.rows, out);
    if (markov_form(par, piece, out)) return;
  }
  block_into(f, par, piece, out.w);
  out.form = form_dense;
  out.n = out.w.rows;
  out.logdet = isweep_logdet(out.w);
}

void inv_apply(const corr_inv& f, const matrix& x, matrix& out) {
  const int n = x.rows, c = x.cols;
  if (n != f.n) kelm_raise(30);
  if (out.rows != n || out.cols != c) out = newmat(n, c);
  if (f.form == form_equi) {
    for (int j = 0; j < c; ++j) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s = s + x(i, j);
      for (int i = 0; i < n; ++i) out(i, j) = f.a * x(i, j) + f.b * s;
    }
  } else if (f.form == form_tridiag) {
    for (int k = 0; k < n; ++k) {
      const int i = f.ord[k];
      // The neighbours are those in time order, not in row order; -1 marks a missing one at either
      // end.
      const int lo = k > 0 ? f.ord[k - 1] : -1, hi = k + 1 < n ? f.ord[k + 1] : -1;
      for (int j = 0; j < c; ++j) {
        double s = f.diag[k] * x(i, j);
        if (lo >= 0) s = s + f.off[k - 1] * x(lo, j);
        if (hi >= 0) s = s + f.off[k] * x(hi, j);
        out(i, j) = s;
      }
    }
  } else {
    mult_into(f.w, x, out);
  }
}

double inv_at(const corr_inv& f, int i, int j) {
  if (f.form == form_equi) return i == j ? f.a + f.b : f.b;
  if (f.form == form_dense) return f.w(i, j);
  // Rows are compared by their place in time. Times 2, 0, 1 give pos = 2, 0, 1, so W(0, 2) is
  // off[1] while W(0, 1) is 0.
  const int pi = f.pos[i], pj = f.pos[j];
  if (pi == pj) return f.diag[pi];
  if (pi == pj + 1) return f.off[pj];
  if (pj == pi + 1) return f.off[pi];
  return 0.0;
}
