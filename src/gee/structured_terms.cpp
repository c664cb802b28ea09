#include "structured_terms.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "../matrix/interrupt.h"
#include "basic_corr.h"
#include "cluster_terms.h"
#include "markov.h"
#include "pieces.h"

namespace {

bool equi_form(double a, int n, corr_form& out) {
  // exinv's own expressions, so that the two forms hold the same two numbers
  const double nd = n;
  const double q = (nd - 1) * a * a - (nd - 2) * a - 1;
  const double on = -(1 + (nd - 2) * a) / q;
  const double off = a / q;
  if (!std::isfinite(on) || !std::isfinite(off)) return false;
  out.how = corr_form::equi;
  out.on = on;
  out.off = off;
  return true;
}

bool banded_form(double a, int n, const double* t, size_t t_step, corr_form& out) {
  auto at = [&](int j) { return t[static_cast<size_t>(j) * t_step]; };
  bool sorted = true;
  for (int j = 0; j < n; ++j) {
    if (!std::isfinite(at(j))) return false;
    if (j > 0 && !(at(j) > at(j - 1))) sorted = false;
  }
  out.order.clear();
  if (!sorted) {
    // R depends on |t_j - t_k| only: the rows in ascending time give the
    // same matrix with its rows and columns permuted alike
    out.order.resize(n);
    for (int j = 0; j < n; ++j) out.order[j] = j;
    std::stable_sort(out.order.begin(), out.order.end(),
                     [&](int u, int v) { return at(u) < at(v); });
  }
  auto row = [&](int j) { return out.order.empty() ? j : out.order[j]; };
  out.c.resize(n > 0 ? n : 1);
  out.s.resize(n > 0 ? n : 1);
  out.c[0] = 0;
  out.s[0] = 1;
  for (int j = 1; j < n; ++j) {
    const double gap = at(row(j)) - at(row(j - 1));
    if (!(gap > 0)) return false;  // tied times: R is singular, the dense form says what it gives
    const double c = std::pow(a, gap);
    const double w = (1 - c) * (1 + c);
    if (!std::isfinite(c) || !(w > 0)) return false;
    out.c[j] = c;
    out.s[j] = 1 / std::sqrt(w);
  }
  out.how = corr_form::banded;
  return true;
}

// hk += x x' for the row x of p values, upper half only (elements in
// row-major order); mirror_upper completes it.  x_a x_k and x_k x_a are the
// same number, so the lower half would hold the same sums.
inline void add_outer(const double* x, int p, double* hk) {
  for (int a = 0; a < p; ++a) {
    const double xa = x[a];
    double* ha = hk + static_cast<size_t>(a) * p;
    for (int k = a; k < p; ++k) ha[k] = ha[k] + xa * x[k];
  }
}

}  // namespace

bool corr_form_of(gee_inverse f, const matrix& alpha, int n, const double* t, size_t t_step,
                  corr_form& out) {
  out.how = corr_form::dense;
  if (f == mident) {
    out.how = corr_form::identity;
    return true;
  }
  if (n < structured_from) return false;
  const double a = first_of(alpha);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  bool ok = false;
  if (f == exinv && !std::isfinite(a)) {
    // the dense inverse would be all NaN too, and need n x n doubles
    out.how = corr_form::equi;
    out.on = nan;
    out.off = nan;
    return true;
  }
  if (f == exinv) ok = equi_form(a, n, out);
  // without times to read the builder reports it
  if (f == fominv && t && t_step >= 1 && !std::isfinite(a)) {
    out.order.clear();
    out.c.assign(n, nan);
    out.s.assign(n, nan);
    out.c[0] = 0;
    out.s[0] = 1;
    out.how = corr_form::banded;
    return true;
  }
  if (f == fominv && t && t_step >= 1) ok = banded_form(a, n, t, t_step, out);
  if (!ok) out.how = corr_form::dense;
  return ok;
}

bool finite_cluster(const double* b, const double* r, int n, int p) {
  bool ok = true;
  const size_t np = static_cast<size_t>(n) * p;
  for (size_t i = 0; i < np; ++i) ok = ok && std::isfinite(b[i]);
  for (int i = 0; i < n; ++i) ok = ok && std::isfinite(r[i]);
  return ok;
}

double structured_info(const corr_form& f, const double* b, const double* r, int n, int p,
                       double* tmp, double* hk, double* gk) {
  const size_t pp = static_cast<size_t>(p) * p;
  for (size_t i = 0; i < pp; ++i) hk[i] = 0.0;
  for (int a = 0; a < p; ++a) gk[a] = 0.0;
  if (f.how == corr_form::banded) {
    double* z = tmp;
    double q = 0.0;
    int prev = -1;
    for (int j = 0; j < n; ++j) {
      if ((j & 4095) == 4095) kelm_poll();
      const int i = f.order.empty() ? j : f.order[j];
      const double* bi = b + static_cast<size_t>(i) * p;
      double zr;
      if (j == 0) {
        for (int a = 0; a < p; ++a) z[a] = bi[a];
        zr = r[i];
      } else {
        const double c = f.c[j], s = f.s[j];
        const double* bp = b + static_cast<size_t>(prev) * p;
        for (int a = 0; a < p; ++a) z[a] = (bi[a] - c * bp[a]) * s;
        zr = (r[i] - c * r[prev]) * s;
      }
      add_outer(z, p, hk);
      for (int a = 0; a < p; ++a) gk[a] = gk[a] + z[a] * zr;
      q = q + zr * zr;
      prev = i;
    }
    mirror_upper(p, hk);
    return q;
  }
  // B'B, B'r and r'r in ascending row order: the identity's products as
  // the dense terms form them (the zeros of I leave each sum as it is)
  double rr = 0.0;
  for (int c = 0; c < n; ++c) {
    if ((c & 4095) == 4095) kelm_poll();
    const double* bc = b + static_cast<size_t>(c) * p;
    add_outer(bc, p, hk);
    for (int a = 0; a < p; ++a) gk[a] = gk[a] + bc[a] * r[c];
    rr = rr + r[c] * r[c];
  }
  mirror_upper(p, hk);
  if (f.how == corr_form::identity) return rr;
  // equi: R^-1 x = (on - off) x + off (1'x) 1
  double* sb = tmp;
  for (int a = 0; a < p; ++a) sb[a] = 0.0;
  double sr = 0.0;
  for (int c = 0; c < n; ++c) {
    const double* bc = b + static_cast<size_t>(c) * p;
    for (int a = 0; a < p; ++a) sb[a] = sb[a] + bc[a];
    sr = sr + r[c];
  }
  const double w = f.on - f.off;
  for (int a = 0; a < p; ++a) {
    for (int k = 0; k < p; ++k)
      hk[static_cast<size_t>(a) * p + k] =
          w * hk[static_cast<size_t>(a) * p + k] + f.off * sb[a] * sb[k];
    gk[a] = w * gk[a] + f.off * sb[a] * sr;
  }
  return w * rr + f.off * sr * sr;
}

void structured_terms(const corr_form& f, const double* b, const double* r, int n, int p,
                      std::vector<double>& work, double* h, double* g, double* mid, double* quad,
                      score_buffer* sb) {
  kelm_poll();
  const size_t pp = static_cast<size_t>(p) * p;
  if (work.size() < pp + 2 * static_cast<size_t>(p)) work.resize(pp + 2 * p);
  double *hk = work.data(), *gk = hk + pp, *tmp = gk + p;
  const double q = structured_info(f, b, r, n, p, tmp, hk, gk);
  // h whole and the upper half of mid, as the dense terms add them; the
  // middle is the outer product of the score
  for (size_t i = 0; i < pp; ++i) h[i] = h[i] + hk[i];
  mid_add(gk, p, mid, sb);
  for (int a = 0; a < p; ++a) g[a] = g[a] + gk[a];
  *quad = *quad + q;
}
