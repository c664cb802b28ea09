#include "reml.h"

#include <cmath>
#include <vector>

#include "blocks.h"
#include "corr.h"
#include "dec.h"
#include "dec_pairs.h"
#include "hess.h"
#include "inplace.h"
#include "structured.h"

namespace {

// The sums over clusters, and the closing algebra on them.
struct xrx_sums {
  matrix a;               // X' R^-1 X
  std::vector<matrix> g;  // G_i
  std::vector<matrix> h;  // H_ij, i <= j, row by row (none for the gradient alone)
  xrx_sums(int p, int q, bool second = true);
  void add(const xrx_sums& o);
};

// One cluster's A (unless the caller has it) and G_i from wx = R_k^-1 X_k
// and d1 the R_i R_k^-1 X_k.
void add_first(xrx_sums& s, const matrix& xk, const matrix& wx, const std::vector<matrix>& d1,
               matrix& t1, bool with_a = true) {
  if (with_a) {
    tmult_into(xk, wx, t1);
    plus_inplace(s.a, t1);
  }
  for (std::size_t i = 0; i < d1.size(); ++i) {
    tmult_into(wx, d1[i], t1);
    plus_inplace(s.g[i], t1);
  }
}

// One cluster's terms from wx = R_k^-1 X_k, d1 the R_i R_k^-1 X_k and d2 the
// R_ij R_k^-1 X_k (i <= j, row by row); no d2 where R_ij = 0 (compound
// symmetry), whose product would subtract zeros.
void add_cluster(xrx_sums& s, const corr_inv& w, const matrix& xk, const matrix& wx,
                 const std::vector<matrix>& d1, const std::vector<matrix>* d2, matrix& t1,
                 matrix& t2, matrix& t3) {
  add_first(s, xk, wx, d1, t1);
  const int q = static_cast<int>(d1.size());
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = i; j < q; ++j, ++k) {
      inv_apply(w, d1[j], t2);
      tmult_into(d1[i], t2, t3);  // the cross term
      matrix& h = s.h[k];
      // h = h + ((cross + transp(cross)) - t1), without a temporary
      if (d2) {
        tmult_into(wx, (*d2)[k], t1);
        for (int r = 0; r < h.rows; ++r)
          for (int c = 0; c < h.cols; ++c) h(r, c) = h(r, c) + ((t3(r, c) + t3(c, r)) - t1(r, c));
      } else {
        for (int r = 0; r < h.rows; ++r)
          for (int c = 0; c < h.cols; ++c) h(r, c) = h(r, c) + (t3(r, c) + t3(c, r));
      }
    }
}

// (J - I) W X of compound symmetry (R_rho,rho = 0).
void cs_derivs(const matrix& wx, std::vector<matrix>& d1) {
  reshape(d1[0], wx.rows, wx.cols);
  for (int c = 0; c < wx.cols; ++c) {
    double t = 0.0;
    for (int i = 0; i < wx.rows; ++i) t = t + wx(i, c);
    for (int i = 0; i < wx.rows; ++i) d1[0](i, c) = t - wx(i, c);
  }
}

xrx_terms close(const xrx_sums& s) {
  const int q = static_cast<int>(s.g.size());
  const matrix ai = sweep(s.a);
  xrx_terms out{std::log(symdet(s.a)(0, 0)), newmat(q, 1), newmat(q, q)};
  std::vector<matrix> aig;
  for (int i = 0; i < q; ++i) {
    aig.push_back(ai * s.g[i]);
    double tr = 0.0;
    for (int r = 0; r < aig[i].rows; ++r) tr += aig[i](r, r);
    out.grad(i, 0) = -tr;
  }
  if (s.h.empty()) return out;
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = i; j < q; ++j, ++k) {
      const double v = trace_of_prod(ai, s.h[k]) - trace_of_prod(aig[i], aig[j]);
      out.hess(i, j) = v;
      out.hess(j, i) = v;
    }
  return out;
}

xrx_sums::xrx_sums(int p, int q, bool second) : a(newmat(p, p)) {
  for (int i = 0; i < q; ++i) g.push_back(newmat(p, p));
  if (second)
    for (int i = 0; i < q * (q + 1) / 2; ++i) h.push_back(newmat(p, p));
}

void xrx_sums::add(const xrx_sums& o) {
  plus_inplace(a, o.a);
  for (std::size_t i = 0; i < g.size(); ++i) plus_inplace(g[i], o.g[i]);
  for (std::size_t i = 0; i < h.size(); ++i) plus_inplace(h[i], o.h[i]);
}

}  // namespace

xrx_terms xrx_logdet_cs(const clusters& x, double rho, int p) {
  const xrx_sums s = block_sum(x.size(), xrx_sums(p, 1), [&](int k0, int k1, xrx_sums& acc) {
    const clusters xb = x;
    corr_inv w;
    matrix wx, t1, t2, t3;
    std::vector<matrix> d1(1);
    for (int k = k0; k < k1; ++k) {
      const matrix& xk = xb.piece(k);
      if (xk.rows != w.n || k == k0) inv_equi(rho, xk.rows, w);
      inv_apply(w, xk, wx);
      cs_derivs(wx, d1);
      add_cluster(acc, w, xk, wx, d1, nullptr, t1, t2, t3);
    }
  });
  return close(s);
}

xrx_terms xrx_logdet_dec(const clusters& x, const clusters& times, const matrix& params, int p) {
  need_same_clusters(x, times);
  const xrx_sums s = block_sum(x.size(), xrx_sums(p, 2), [&](int k0, int k1, xrx_sums& acc) {
    const clusters xb = x, tb = times;
    inv_memo im;
    dec_pair_list pl;
    matrix wx, t1, t2, t3, dx[dec_nderiv];
    std::vector<matrix> d1(2), d2(3);
    for (int k = k0; k < k1; ++k) {
      const matrix& xk = xb.piece(k);
      const matrix& tk = tb.piece(k);
      const corr_inv& w = inv_for(im, dec_block, params, tk);
      dec_list_update(pl, im.fresh, params, tk, dec_nderiv, &w);
      inv_apply(w, xk, wx);
      dec_apply_list(pl, params, tk, wx, dec_nderiv, dx, &w);
      d1[0] = dx[dec_dg];
      d1[1] = dx[dec_dt];
      d2[0] = dx[dec_dgg];
      d2[1] = dx[dec_dgt];
      d2[2] = dx[dec_dtt];
      add_cluster(acc, w, xk, wx, d1, &d2, t1, t2, t3);
    }
  });
  return close(s);
}

// The fused passes: each cluster's terms of the full likelihood's score or
// Hessian (the same operations as score_mvg_* and hess_mvg_*, so the same
// numbers; tests/cpp/gaussian/test_reml.cpp compares them bit for bit, so
// change both together) and, from the R^-1 X and derivative products formed
// beside them, the restricted term's sums.
namespace {

double dot(const matrix& a, const matrix& b) {
  double s = 0.0;
  for (int i = 0; i < a.rows; ++i) s = s + a(i, 0) * b(i, 0);
  return s;
}

// The derivative blocks of the damped exponential applied to u (n x 1) and
// wx (n x p) in one pass over the pairs, whose entries (powers and
// logarithms) are then formed once: du[k] = D_k u and dx[k] = D_k wx for
// k < count.  Columns are separate sums, so the numbers are those of two
// passes.
void dec_apply_both(const dec_pair_list& pl, const matrix& par, const matrix& tk, const corr_inv& w,
                    const matrix& u, const matrix& wx, int count, matrix& uc, matrix* dc,
                    matrix* du, matrix* dx) {
  const int n = u.rows, p = wx.cols;
  reshape(uc, n, p + 1);
  for (int i = 0; i < n; ++i) {
    uc(i, 0) = u(i, 0);
    for (int j = 0; j < p; ++j) uc(i, j + 1) = wx(i, j);
  }
  dec_apply_list(pl, par, tk, uc, count, dc, &w);
  for (int k = 0; k < count; ++k) {
    reshape(du[k], n, 1);
    reshape(dx[k], n, p);
    for (int i = 0; i < n; ++i) {
      du[k](i, 0) = dc[k](i, 0);
      for (int j = 0; j < p; ++j) dx[k](i, j) = dc[k](i, j + 1);
    }
  }
}

// close() on sums whose A the caller gives.
xrx_terms close_with(xrx_sums s, const matrix& xwx) {
  if (xwx.rows != s.a.rows || xwx.cols != s.a.cols) kelm_raise(30);
  s.a = xwx;
  return close(s);
}

// Numbers beside the restricted term's sums.
struct fused_sums {
  std::vector<double> s;
  std::vector<matrix> m;
  xrx_sums x;
  fused_sums(int numbers, std::vector<matrix> mats, int p, int q, bool second)
      : s(numbers, 0.0), m(std::move(mats)), x(p, q, second) {}
  void add(const fused_sums& o) {
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = s[i] + o.s[i];
    for (std::size_t i = 0; i < m.size(); ++i) plus_inplace(m[i], o.m[i]);
    x.add(o.x);
  }
};

}  // namespace

reml_score reml_score_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                         double rho, const matrix& xwx) {
  need_same_clusters(y, x);
  const int p = beta.rows;
  const fused_sums s =
      block_sum(y.size(), fused_sums(1, {}, p, 1, false), [&](int k0, int k1, fused_sums& acc) {
        const clusters xb = x, yb = y;
        corr_inv w;
        matrix r, u, wx, t1;
        std::vector<matrix> d1(1);
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          const int nk = xk.rows;
          resid_into(yb.piece(k), xk, beta, r);
          if (nk != w.n || k == k0) inv_equi(rho, nk, w);
          inv_apply(w, r, u);
          scale_inplace(1.0 / sigma2, u);
          double su = 0.0;
          for (int i = 0; i < nk; ++i) su = su + u(i, 0);
          acc.s[0] = acc.s[0] + (sigma2 * (su * su - dot(u, u)) - nk * (nk - 1.0) * w.b);
          inv_apply(w, xk, wx);
          cs_derivs(wx, d1);
          add_first(acc.x, xk, wx, d1, t1, false);
        }
      });
  matrix sc = newmat(1, 1);
  sc(0, 0) = 0.5 * s.s[0];
  return reml_score{sc, close_with(s.x, xwx).grad};
}

reml_score reml_score_dec(const clusters& x, const clusters& y, const clusters& times,
                          const matrix& beta, double sigma2, const matrix& params,
                          const matrix& xwx) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const int p = beta.rows;
  const fused_sums s =
      block_sum(x.size(), fused_sums(2, {}, p, 2, false), [&](int k0, int k1, fused_sums& acc) {
        const clusters xb = x, yb = y, tb = times;
        inv_memo im;
        dec_pair_list pl;
        double tr[2] = {0.0, 0.0};
        matrix r, u, du[2], wx, t1, uc, dc[2];
        std::vector<matrix> d1(2);
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          resid_into(yb.piece(k), xk, beta, r);
          const matrix& tk = tb.piece(k);
          const corr_inv& w = inv_for(im, dec_block, params, tk);
          if (im.fresh) dec_traces(params, tk, w, 2, tr);
          dec_list_update(pl, im.fresh, params, tk, 2, &w);
          inv_apply(w, r, u);
          scale_inplace(1.0 / sigma2, u);
          inv_apply(w, xk, wx);
          dec_apply_both(pl, params, tk, w, u, wx, 2, uc, dc, du, d1.data());
          acc.s[0] = acc.s[0] + (sigma2 * dot(u, du[0]) - tr[0]);
          acc.s[1] = acc.s[1] + (sigma2 * dot(u, du[1]) - tr[1]);
          add_first(acc.x, xk, wx, d1, t1, false);
        }
      });
  matrix sc = newmat(2, 1);
  sc(0, 0) = 0.5 * s.s[0];
  sc(1, 0) = 0.5 * s.s[1];
  return reml_score{sc, close_with(s.x, xwx).grad};
}

reml_hess_cs reml_hess_mvg_cs(const clusters& x, const clusters& y, const matrix& beta,
                              double sigma2, double rho) {
  need_same_clusters(y, x);
  const int p = beta.rows;
  const fused_sums s =
      block_sum(y.size(), fused_sums(3, {newmat(p, p), newmat(p, 1)}, p, 1, true),
                [&](int k0, int k1, fused_sums& acc) {
                  const clusters xb = x, yb = y;
                  corr_inv w;
                  double twd = 0.0, twdwd = 0.0;  // trace(W D), trace(W D W D)
                  matrix r, wr, u, du, wdu, wx, term, t1, t2, t3;
                  std::vector<matrix> d1(1);
                  for (int k = k0; k < k1; ++k) {
                    const matrix& xk = xb.piece(k);
                    const int nk = xk.rows;
                    resid_into(yb.piece(k), xk, beta, r);
                    if (nk != w.n || k == k0) {
                      inv_equi(rho, nk, w);
                      const double c = w.a + (nk - 1) * w.b;
                      twd = nk * (nk - 1.0) * w.b;
                      twdwd = (c * c * nk * nk - 2 * w.a * c * nk) + w.a * w.a * nk;
                    }
                    inv_apply(w, r, wr);
                    scale_into(1.0 / sigma2, wr, u);
                    // beta, beta: -X' W X / sigma2 from the W X the restricted term takes
                    inv_apply(w, xk, wx);
                    tmult_into(xk, wx, term);
                    scale_inplace(1.0 / sigma2, term);
                    sub_inplace(acc.m[0], term);
                    // (J - I) u
                    double su = 0.0;
                    for (int i = 0; i < nk; ++i) su = su + u(i, 0);
                    reshape(du, nk, 1);
                    for (int i = 0; i < nk; ++i) du(i, 0) = su - u(i, 0);
                    tmult_into(wx, du, term);
                    sub_inplace(acc.m[1], term);
                    inv_apply(w, du, wdu);
                    const double rw = dot(r, wr), udu = dot(u, du);
                    const double t1v = 2 * sigma2 * dot(du, wdu) - twdwd;
                    const double t2v = (2 * rw / (sigma2 * sigma2) - nk / sigma2) / sigma2;
                    const double t3v = 0.5 * (2 * udu - twd / sigma2);
                    const double t4v = udu - twd / sigma2;
                    acc.s[0] = acc.s[0] - 0.5 * t2v;
                    acc.s[1] = (acc.s[1] - t3v) + 0.5 * t4v;
                    acc.s[2] = acc.s[2] - 0.5 * t1v;
                    cs_derivs(wx, d1);
                    add_cluster(acc.x, w, xk, wx, d1, nullptr, t1, t2, t3);
                  }
                });
  return reml_hess_cs{hess_cs{s.m[0], s.m[1], s.s[0], s.s[1], s.s[2]}, close(s.x)};
}

reml_hess_dec reml_hess_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                                const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const int p = beta.rows;
  const fused_sums s = block_sum(
      x.size(), fused_sums(6, {newmat(p, 1), newmat(p, 1), newmat(p, 1)}, p, 2, true),
      [&](int k0, int k1, fused_sums& acc) {
        const clusters xb = x, yb = y, tb = times;
        inv_memo im;
        dec_pair_list pl;
        double tr[dec_nderiv] = {0, 0, 0, 0, 0}, tq[3] = {0, 0, 0};
        matrix dg, dt, wdg, wdt;
        matrix r, wr, u, du[dec_nderiv], wdu0, wdu1, term, wx, dx[dec_nderiv], t1, t2, t3, uc,
            dc[dec_nderiv];
        std::vector<matrix> d1(2), d2(3);
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          resid_into(yb.piece(k), xk, beta, r);
          const matrix& tk = tb.piece(k);
          const corr_inv& w = inv_for(im, dec_block, params, tk);
          if (im.fresh) {
            dec_traces(params, tk, w, dec_nderiv, tr);
            dec_set d;
            d.dg = &dg;
            d.dt = &dt;
            dec_blocks(params, tk, d);
            inv_apply(w, dg, wdg);
            inv_apply(w, dt, wdt);
            tq[0] = trace_of_prod(wdg, wdg);
            tq[1] = trace_of_prod(wdt, wdt);
            tq[2] = trace_of_prod(wdt, wdg);
          }
          inv_apply(w, r, wr);
          scale_into(1.0 / sigma2, wr, u);
          dec_list_update(pl, im.fresh, params, tk, dec_nderiv, &w);
          inv_apply(w, xk, wx);
          dec_apply_both(pl, params, tk, w, u, wx, dec_nderiv, uc, dc, du, dx);
          tmult_into(wx, du[dec_dg], term);
          sub_inplace(acc.m[0], term);
          tmult_into(wx, du[dec_dt], term);
          sub_inplace(acc.m[1], term);
          // X' W r, which the fit's beta-sigma2 block takes
          tmult_into(xk, wr, term);
          plus_inplace(acc.m[2], term);
          inv_apply(w, du[dec_dg], wdu0);
          inv_apply(w, du[dec_dt], wdu1);
          const double rw = dot(r, wr), qg = dot(u, du[dec_dg]), qt = dot(u, du[dec_dt]);
          const double t_ss = -0.5 * ((2 * rw / (sigma2 * sigma2) - w.n / sigma2) / sigma2);
          const double t_sg =
              0.5 * (qg - tr[dec_dg] / sigma2) - 0.5 * (2 * qg - tr[dec_dg] / sigma2);
          const double t_st =
              0.5 * (qt - tr[dec_dt] / sigma2) - 0.5 * (2 * qt - tr[dec_dt] / sigma2);
          const double t_gg = 0.5 * (sigma2 * dot(u, du[dec_dgg]) - tr[dec_dgg]) -
                              0.5 * (2 * sigma2 * dot(du[dec_dg], wdu0) - tq[0]);
          const double t_tt = 0.5 * (sigma2 * dot(u, du[dec_dtt]) - tr[dec_dtt]) -
                              0.5 * (2 * sigma2 * dot(du[dec_dt], wdu1) - tq[1]);
          const double t_gt = 0.5 * (sigma2 * dot(u, du[dec_dgt]) - tr[dec_dgt]) -
                              0.5 * (2 * sigma2 * dot(du[dec_dg], wdu1) - tq[2]);
          acc.s[0] = acc.s[0] + t_ss;
          acc.s[1] = acc.s[1] + t_sg;
          acc.s[2] = acc.s[2] + t_st;
          acc.s[3] = acc.s[3] + t_gg;
          acc.s[4] = acc.s[4] + t_tt;
          acc.s[5] = acc.s[5] + t_gt;
          d1[0] = dx[dec_dg];
          d1[1] = dx[dec_dt];
          d2[0] = dx[dec_dgg];
          d2[1] = dx[dec_dgt];
          d2[2] = dx[dec_dtt];
          add_cluster(acc.x, w, xk, wx, d1, &d2, t1, t2, t3);
        }
      });
  matrix corr = newmat(2, 2);
  corr(0, 0) = s.s[3];
  corr(0, 1) = s.s[5];
  corr(1, 0) = s.s[5];
  corr(1, 1) = s.s[4];
  return reml_hess_dec{hess_dec{s.m[0], s.m[1], s.s[0], s.s[1], s.s[2], corr}, s.x.a, s.m[2],
                       close(s.x)};
}
