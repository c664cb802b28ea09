// One cluster's terms of the Hessian blocks (hess.h), which the Hessian
// passes and the fused passes of the restricted fit (reml.h) both add up,
// so that the two give the same numbers from one formula.
// r = y_k - X_k beta, W = R_k^-1, w = W r and u = w / sigma2.  A work
// struct is kept from one cluster of a block to the next, so that its
// matrices are reused; inline, as in score_terms.h.
#ifndef VEMO_GAUSSIAN_HESS_TERMS_H
#define VEMO_GAUSSIAN_HESS_TERMS_H

#include "../matrix/matrix"
#include "blocks.h"
#include "corr.h"
#include "corr_inv.h"
#include "dec.h"
#include "dec_pairs.h"
#include "hess.h"
#include "inplace.h"
#include "structured.h"

// Compound symmetry: W is formed again at a new size and at a block's first
// cluster (first).  Adds the cluster's terms to acc: m[0] beta-beta, m[1]
// beta-rho, s[0] sigma2-sigma2, s[1] sigma2-rho, s[2] rho-rho; leaves W X_k
// in c.wx.
struct hess_cs_work {
  corr_inv w;
  double twd = 0.0, twdwd = 0.0;  // trace(W D), trace(W D W D)
  matrix r, wr, u, du, wdu, wx, term;
};

// Damped exponential: W from the memo.  Adds the cluster's terms to acc:
// m[0] beta-gamma, m[1] beta-theta, s[0] sigma2-sigma2, s[1] sigma2-gamma,
// s[2] sigma2-theta, s[3] gamma-gamma, s[4] theta-theta, s[5] gamma-theta
// (other entries of acc are left alone); leaves W X_k in c.wx and W r in
// c.wr.  With dx given, also the dec_nderiv D_i W X_k into it, from the
// same pass over the pairs as the D_i u.  Returns W.
struct hess_dec_work {
  inv_memo im;
  dec_pair_list pl;
  // of the times alone: trace(W D) for the five derivatives, and
  // trace(W D_i W D_j) for (gamma, gamma), (theta, theta), (theta, gamma)
  double tr[dec_nderiv] = {0, 0, 0, 0, 0}, tq[3] = {0, 0, 0};
  matrix dg, dt, wdg, wdt;
  matrix r, wr, u, du[dec_nderiv], wdu0, wdu1, wx, term, uc, dc[dec_nderiv];
};

namespace hess_detail {
// out = (J - I) v for a column v
inline void jmi_into(const matrix& v, matrix& out) {
  double s = 0.0;
  for (int i = 0; i < v.rows; ++i) s = s + v(i, 0);
  reshape(out, v.rows, 1);
  for (int i = 0; i < v.rows; ++i) out(i, 0) = s - v(i, 0);
}

// -X' W X / sigma2 into acc, and W X into wx
inline void beta_block(const corr_inv& w, const matrix& xk, double sigma2, matrix& wx, matrix& term,
                       matrix& acc) {
  inv_apply(w, xk, wx);
  tmult_into(xk, wx, term);
  scale_inplace(1.0 / sigma2, term);
  sub_inplace(acc, term);
}
}  // namespace hess_detail

inline void hess_cs_cluster(hess_cs_work& c, const matrix& xk, const matrix& yk, const matrix& beta,
                            double sigma2, double rho, bool first, block_sums& acc) {
  const int nk = xk.rows;
  corr_inv& w = c.w;
  resid_into(yk, xk, beta, c.r);
  if (nk != w.n || first) {
    inv_equi(rho, nk, w);
    // W (J - I) = c J - a I with c = a + (n - 1) b
    const double cj = w.a + (nk - 1) * w.b;
    c.twd = nk * (nk - 1.0) * w.b;
    c.twdwd = (cj * cj * nk * nk - 2 * w.a * cj * nk) + w.a * w.a * nk;
  }
  inv_apply(w, c.r, c.wr);
  scale_into(1.0 / sigma2, c.wr, c.u);
  hess_detail::beta_block(w, xk, sigma2, c.wx, c.term, acc.m[0]);
  hess_detail::jmi_into(c.u, c.du);
  tmult_into(c.wx, c.du, c.term);
  sub_inplace(acc.m[1], c.term);
  inv_apply(w, c.du, c.wdu);
  const double rw = dot_col(c.r, c.wr), udu = dot_col(c.u, c.du);
  const double t1v = 2 * sigma2 * dot_col(c.du, c.wdu) - c.twdwd;
  const double t2v = (2 * rw / (sigma2 * sigma2) - nk / sigma2) / sigma2;
  const double t3v = 0.5 * (2 * udu - c.twd / sigma2);
  const double t4v = udu - c.twd / sigma2;
  acc.s[0] = acc.s[0] - 0.5 * t2v;
  acc.s[1] = (acc.s[1] - t3v) + 0.5 * t4v;
  acc.s[2] = acc.s[2] - 0.5 * t1v;
}

inline const corr_inv& hess_dec_cluster(hess_dec_work& c, const matrix& xk, const matrix& yk,
                                        const matrix& tk, const matrix& beta, double sigma2,
                                        const matrix& params, block_sums& acc,
                                        matrix* dx = nullptr) {
  resid_into(yk, xk, beta, c.r);
  const corr_inv& w = inv_for(c.im, dec_block, params, tk);
  if (c.im.fresh) {
    dec_traces(params, tk, w, dec_nderiv, c.tr);
    dec_set d;
    d.dg = &c.dg;
    d.dt = &c.dt;
    dec_blocks(params, tk, d);
    inv_apply(w, c.dg, c.wdg);
    inv_apply(w, c.dt, c.wdt);
    c.tq[0] = trace_of_prod(c.wdg, c.wdg);
    c.tq[1] = trace_of_prod(c.wdt, c.wdt);
    c.tq[2] = trace_of_prod(c.wdt, c.wdg);
  }
  inv_apply(w, c.r, c.wr);
  scale_into(1.0 / sigma2, c.wr, c.u);
  dec_list_update(c.pl, c.im.fresh, params, tk, dec_nderiv, &w);
  inv_apply(w, xk, c.wx);
  matrix* du = c.du;
  if (dx)
    dec_apply_both(c.pl, params, tk, w, c.u, c.wx, dec_nderiv, c.uc, c.dc, du, dx);
  else
    dec_apply_list(c.pl, params, tk, c.u, dec_nderiv, du, &w);
  tmult_into(c.wx, du[dec_dg], c.term);
  sub_inplace(acc.m[0], c.term);
  tmult_into(c.wx, du[dec_dt], c.term);
  sub_inplace(acc.m[1], c.term);
  inv_apply(w, du[dec_dg], c.wdu0);
  inv_apply(w, du[dec_dt], c.wdu1);
  const double rw = dot_col(c.r, c.wr), qg = dot_col(c.u, du[dec_dg]),
               qt = dot_col(c.u, du[dec_dt]);
  const double* tr = c.tr;
  const double* tq = c.tq;
  const double t_ss = -0.5 * ((2 * rw / (sigma2 * sigma2) - w.n / sigma2) / sigma2);
  const double t_sg = 0.5 * (qg - tr[dec_dg] / sigma2) - 0.5 * (2 * qg - tr[dec_dg] / sigma2);
  const double t_st = 0.5 * (qt - tr[dec_dt] / sigma2) - 0.5 * (2 * qt - tr[dec_dt] / sigma2);
  const double t_gg = 0.5 * (sigma2 * dot_col(c.u, du[dec_dgg]) - tr[dec_dgg]) -
                      0.5 * (2 * sigma2 * dot_col(du[dec_dg], c.wdu0) - tq[0]);
  const double t_tt = 0.5 * (sigma2 * dot_col(c.u, du[dec_dtt]) - tr[dec_dtt]) -
                      0.5 * (2 * sigma2 * dot_col(du[dec_dt], c.wdu1) - tq[1]);
  const double t_gt = 0.5 * (sigma2 * dot_col(c.u, du[dec_dgt]) - tr[dec_dgt]) -
                      0.5 * (2 * sigma2 * dot_col(du[dec_dg], c.wdu1) - tq[2]);
  acc.s[0] = acc.s[0] + t_ss;
  acc.s[1] = acc.s[1] + t_sg;
  acc.s[2] = acc.s[2] + t_st;
  acc.s[3] = acc.s[3] + t_gg;
  acc.s[4] = acc.s[4] + t_tt;
  acc.s[5] = acc.s[5] + t_gt;
  return w;
}

// The blocks from the sums the clusters' terms were added into (the layouts
// above).
inline hess_cs hess_cs_of(const block_sums& s) {
  return hess_cs{s.m[0], s.m[1], s.s[0], s.s[1], s.s[2]};
}
inline hess_dec hess_dec_of(const block_sums& s) {
  matrix corr = newmat(2, 2);
  corr(0, 0) = s.s[3];
  corr(0, 1) = s.s[5];
  corr(1, 0) = s.s[5];
  corr(1, 1) = s.s[4];
  return hess_dec{s.m[0], s.m[1], s.s[0], s.s[1], s.s[2], corr};
}

#endif
