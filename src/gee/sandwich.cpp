#include "sandwich.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "../matrix/interrupt.h"
#include "basic_corr.h"
#include "pieces.h"
#include "pass.h"
#include "structured_terms.h"
#include "symeig.h"

namespace {

// 1 - lambda of I - G below this is taken as singular: G's eigenvalues lie
// in [0, 1] and reach 1 only for a cluster that alone determines a
// combination of the coefficients; rounding leaves them a few ulps off.
const double leverage_floor = 1e-10;

double inv_value(double x) { return 1 / x; }
double inv_root(double x) { return 1 / std::sqrt(x); }

bool finite_all(const matrix& m) {
  for (int i = 0, n = length(m); i < n; ++i)
    if (!std::isfinite(m.data[i])) return false;
  return true;
}

// out += a' b for a (n x p) and b (n x q).
void add_tprod(const matrix& a, const matrix& b, matrix& out) {
  for (int j = 0; j < a.cols; ++j)
    for (int k = 0; k < b.cols; ++k) {
      double s = 0.0;
      for (int i = 0; i < a.rows; ++i) s += a(i, j) * b(i, k);
      out(j, k) += s;
    }
}

double trace_of(const matrix& a) {
  double t = 0.0;
  for (int i = 0; i < a.rows; ++i) t += a(i, i);
  return t;
}

// Upper triangular T with T' T = a, or false when a is not positive definite.
bool upper_root(const matrix& a, matrix& t) {
  const int n = a.rows;
  t = newmat(n, n);
  for (int k = 0; k < n; ++k) {
    double x = a(k, k);
    for (int i = 0; i < k; ++i) x -= t(i, k) * t(i, k);
    if (!(x > 0) || !std::isfinite(x)) return false;
    t(k, k) = std::sqrt(x);
    for (int j = k + 1; j < n; ++j) {
      double y = a(k, j);
      for (int i = 0; i < k; ++i) y -= t(i, k) * t(i, j);
      t(k, j) = y / t(k, k);
    }
  }
  return true;
}

// The scores of the types that need only W'W = B' R^-1 B and W's = B' R^-1 r:
// the robust score and the Fay-Graubard one, as sandwich_score forms them.
int sandwich_score_of(int type, const matrix& ww, const matrix& ws, const matrix& mt,
                      double fg_bound, matrix& u) {
  const int p = ww.rows;
  if (type != vcov_fg) {
    u = ws;
    return vcov_ok;
  }
  u = newmat(p, 1);
  for (int j = 0; j < p; ++j) {
    double q = 0.0;
    for (int k = 0; k < p; ++k) q += ww(j, k) * mt(k, j);
    u(j, 0) = ws(j, 0) / std::sqrt(1 - (q < fg_bound ? q : fg_bound));
  }
  return vcov_ok;
}

// The largest leverage of a cluster, the largest eigenvalue of Mt H_k
// (those of G = W Mt W' other than zeros), as that of t H_k t' with
// Mt = t' t.  Invariant to the scaling of the design's columns, so that the
// jackknife's floor is the one md and kc apply to the eigenvalues of I - G.
bool top_leverage(const matrix& t, const matrix& hk, double& top) {
  const matrix c = (t * hk) * transp(t);
  matrix values, vectors;
  if (!symeig(c, values, vectors)) return false;
  top = values(0, 0);
  for (int i = 1; i < values.rows; ++i)
    if (values(i, 0) > top) top = values(i, 0);
  return true;
}

}  // namespace

bool sandwich_whiten(const matrix& b, const matrix& r, const matrix& rinv, matrix& w, matrix& s) {
  matrix t;
  if (!upper_root(rinv, t)) return false;
  const int n = b.rows, p = b.cols;
  w = newmat(n, p);
  s = newmat(n, 1);
  for (int i = 0; i < n; ++i) {
    for (int l = i; l < n; ++l) {
      const double til = t(i, l);
      for (int j = 0; j < p; ++j) w(i, j) += til * b(l, j);
      s(i, 0) += til * r(l, 0);
    }
  }
  return true;
}

int sandwich_score(int type, const matrix& w, const matrix& s, const matrix& mt, double fg_bound,
                   matrix& u, matrix* wfw, matrix* wffw) {
  const int n = w.rows, p = w.cols;
  u = newmat(p, 1);
  matrix ws = newmat(p, 1);
  add_tprod(w, s, ws);
  if (type == vcov_fg) {
    // [Q_i]_jj = (W'W Mt)_jj
    matrix ww = newmat(p, p);
    add_tprod(w, w, ww);
    for (int j = 0; j < p; ++j) {
      double q = 0.0;
      for (int k = 0; k < p; ++k) q += ww(j, k) * mt(k, j);
      u(j, 0) = ws(j, 0) / std::sqrt(1 - (q < fg_bound ? q : fg_bound));
    }
    return vcov_ok;
  }
  if (type != vcov_md && type != vcov_kc) {
    u = ws;
    return vcov_ok;
  }
  // G = W Mt W', symmetric; (I - G)^-k s through its eigen-decomposition
  matrix wm = w * mt;
  matrix g = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int l = i; l < n; ++l) {
      double x = 0.0;
      for (int j = 0; j < p; ++j) x += wm(i, j) * w(l, j);
      g(i, l) = g(l, i) = (i == l ? 1.0 : 0.0) - x;
    }
  matrix values, vectors;
  if (!symeig(g, values, vectors)) return vcov_no_eigen;
  for (int k = 0; k < n; ++k)
    if (!(values(k, 0) > leverage_floor)) return vcov_leverage;
  const matrix f = symfun(values, vectors, type == vcov_md ? inv_value : inv_root);
  const matrix fs = f * s;
  u = newmat(p, 1);
  add_tprod(w, fs, u);
  if (wfw && wffw) {
    const matrix fw = f * w;
    *wfw = newmat(p, p);
    *wffw = newmat(p, p);
    add_tprod(w, fw, *wfw);
    add_tprod(fw, fw, *wffw);
  }
  return vcov_ok;
}

gee_vcov_out gee_vcov(const gee_family& fam, const gee_corr& corr, const gee_data& d,
                      const matrix& beta, const matrix& alpha, double phi,
                      const gee_vcov_options& opt) {
  const int n_obs = d.x.rows, p = d.x.cols;
  const cluster_runs runs = runs_of(d.id);
  const int nk = runs.runs();
  const size_t row_step = d.x_by_column ? 1 : static_cast<size_t>(p);
  const size_t col_step = d.x_by_column ? static_cast<size_t>(n_obs) : 1;
  const bool unstr = corr_alpha_matrix(corr.code);  // unstrinv over the T x T alpha
  const matrix alpha11 = mat11(first_of(alpha));

  gee_vcov_out out;
  out.meat = newmat(p, p);
  if (opt.want_scores) out.scores = newmat(nk, p);
  if (opt.want_pieces) out.pieces = newmat(p * p, 2 * nk);
  auto fail = [&](int why, int k) {
    out.failure = why;
    out.cluster = k;
    return out;
  };

  // first pass: every cluster's information B' R^-1 B and score B' R^-1 r,
  // in the working correlation's own form where it has one; the leverage
  // corrections need the whitened cluster W = T B, s = T r itself
  const bool need_w = opt.type == vcov_md || opt.type == vcov_kc;
  std::vector<matrix> ws(need_w ? nk : 0), ss(need_w ? nk : 0);
  std::vector<matrix> hks(nk), gks(nk);
  matrix h = newmat(p, p), g = newmat(p, 1);
  matrix b, r, tk, wk, sk;
  corr_form form;
  std::vector<double> tmp(p);
  for (int k = 0; k < nk; ++k) {
    kelm_poll();
    const int n = runs.rows(k), base = runs.first(k);
    b = newmat(n, p);
    r = newmat(n, 1);
    for (int i = 0; i < n; ++i) {
      const int row = base + i;
      const double* xi = d.x.data + static_cast<size_t>(row) * row_step;
      double eta = 0.0;
      for (int j = 0; j < p; ++j) eta += xi[j * col_step] * beta.data[j];
      eta += d.offset.data[row];
      const double mu = fam.linkinv(eta);
      const double si = 1 / std::sqrt(d.mult.data[row] * fam.variance(mu));
      const double dmu = fam.mu_eta(eta);
      for (int j = 0; j < p; ++j) b(i, j) = xi[j * col_step] * dmu * si;
      r(i, 0) = (d.y.data[row] - mu) * si;
    }
    hks[k] = newmat(p, p);
    gks[k] = newmat(p, 1);
    const int tc = d.times.cols;
    const double* tp = tc >= 1 && n > 0 ? d.times.data + static_cast<size_t>(base) * tc : nullptr;
    if (!need_w && !unstr && corr_form_of(corr.inverse, alpha11, n, tp, tc, form) &&
        finite_cluster(b.data, r.data, n, p)) {
      // R^-1 positive definite: the banded form is so by construction, the
      // equicorrelation's eigenvalues are on - off and on - off + n off
      if (form.how == corr_form::equi &&
          !(form.on - form.off > 0 && (form.on - form.off) + n * form.off > 0))
        return fail(vcov_not_pd, k);
      structured_info(form, b.data, r.data, n, p, tmp.data(), hks[k].data, gks[k].data);
    } else {
      piece_into(d.times, runs, k, tk);
      const char* step = " in the covariance pass";
      if (n >= dense_room_from) check_dense_room(k, n, step);
      matrix rinv;
      try {
        rinv = unstr ? unstrinv(alpha, n, tk) : corr.inverse(alpha11, n, tk);
      } catch (const std::bad_alloc&) {
        dense_out_of_memory(k, n, step);
      }
      if (!sandwich_whiten(b, r, rinv, wk, sk)) return fail(vcov_not_pd, k);
      add_tprod(wk, wk, hks[k]);
      add_tprod(wk, sk, gks[k]);
      if (need_w) {
        ws[k] = wk;
        ss[k] = sk;
      }
    }
    for (int i = 0; i < p * p; ++i) h.data[i] += hks[k].data[i];
    for (int i = 0; i < p; ++i) g.data[i] += gks[k].data[i];
  }
  const matrix mt = sweep(h);
  if (!finite_all(mt)) return fail(vcov_singular, -1);
  out.naive = phi * mt;
  if (opt.type == vcov_naive) {
    out.vcov = out.naive;
    return out;
  }
  const double K = nk, P = p, N = n_obs;
  if (nk <= p && (opt.type == vcov_df || opt.type == vcov_mbn || opt.type == vcov_jack1))
    return fail(vcov_few, -1);
  if (nk < 2 && opt.type == vcov_mbn) return fail(vcov_few, -1);

  // second pass: the type's score of every cluster
  const int score_type = opt.type == vcov_df || opt.type == vcov_mbn ? vcov_robust : opt.type;
  matrix u, uu = newmat(p, p), wfw, wffw;
  const bool adjusted = need_w && opt.want_pieces;
  matrix mt_root;
  if (score_type == vcov_jack1 && !upper_root(mt, mt_root)) return fail(vcov_singular, -1);
  for (int k = 0; k < nk; ++k) {
    kelm_poll();
    if (score_type == vcov_jack1) {
      // a cluster that alone determines a combination of the coefficients
      // leaves H - H_k singular: refused as md and kc refuse it, whatever
      // finite numbers the sweep of a rounded singular matrix would give
      double top = 0.0;
      if (!top_leverage(mt_root, hks[k], top)) return fail(vcov_no_eigen, k);
      if (!(1 - top > leverage_floor)) return fail(vcov_leverage, k);
      // one step from the full fit without cluster k: (H - H_k)^-1 (g - g_k)
      u = sweep(h - hks[k]) * (g - gks[k]);
      if (!finite_all(u)) return fail(vcov_leverage, k);
    } else {
      const int why = need_w ? sandwich_score(score_type, ws[k], ss[k], mt, opt.fg_bound, u,
                                              adjusted ? &wfw : nullptr, adjusted ? &wffw : nullptr)
                             : sandwich_score_of(score_type, hks[k], gks[k], mt, opt.fg_bound, u);
      if (why != vcov_ok) return fail(why, k);
      u = (1 / phi) * u;
    }
    for (int a = 0; a < p; ++a)
      for (int c = 0; c < p; ++c) uu(a, c) += u.data[a] * u.data[c];
    if (opt.want_scores)
      for (int j = 0; j < p; ++j) out.scores(k, j) = u.data[j];
    if (opt.want_pieces) {
      // the types without a leverage correction leave F_i = I
      const matrix& a1 = adjusted ? wfw : hks[k];
      const matrix& a2 = adjusted ? wffw : hks[k];
      for (int i = 0; i < p * p; ++i) {
        out.pieces(i, k) = a1.data[i];
        out.pieces(i, nk + k) = a2.data[i];
      }
    }
  }
  out.meat = uu;
  if (score_type == vcov_jack1) {
    out.vcov = ((K - P) / K) * uu;
    return out;
  }
  const matrix rob = (out.naive * uu) * out.naive;
  if (opt.type == vcov_df) {
    out.vcov = (K / (K - P)) * rob;
  } else if (opt.type == vcov_mbn) {
    const double c = (N - 1) / (N - P) * K / (K - 1);
    const double delta = K > (opt.mbn_d + 1) * P ? P / (K - P) : 1 / opt.mbn_d;
    const double tr = trace_of(out.naive * uu) / P;
    const double xi = tr > opt.mbn_r ? tr : opt.mbn_r;
    out.vcov = c * rob + (delta * xi) * out.naive;
  } else {
    out.vcov = rob;
  }
  return out;
}
