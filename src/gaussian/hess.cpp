#include "hess.h"

#include "blocks.h"
#include "corr.h"
#include "dec.h"
#include "dec_pairs.h"
#include "inplace.h"
#include "structured.h"

// With W = R_k^-1, w = W r_k and u = w / sigma2 the blocks of hess.h are
//   beta, beta:  -X' W X / sigma2
//   beta, i:     -(W X)' (D_i u)
//   sigma2, sigma2: -(2 r'w / sigma2^2 - n / sigma2) / (2 sigma2)
//   sigma2, i:   -u' D_i u / 2
//   i, j:        (sigma2 u' D_ij u - trace(W D_ij)) / 2
//                - (2 sigma2 (D_i u)' W (D_j u) - trace(W D_i W D_j)) / 2
// for correlation derivatives D_i = dR/d_i and D_ij; the traces depend on
// the block alone.  Compound symmetry has D = J - I and D_ij = 0.
//
// The fused passes of the restricted fit (reml.cpp) repeat these per-cluster
// terms: change both together (test_reml.cpp compares them bit for bit).

namespace {
double dot(const matrix& a, const matrix& b) {
  double s = 0.0;
  for (int i = 0; i < a.rows; ++i) s = s + a(i, 0) * b(i, 0);
  return s;
}

// out = (J - I) v for a column v
void jmi_into(const matrix& v, matrix& out) {
  double s = 0.0;
  for (int i = 0; i < v.rows; ++i) s = s + v(i, 0);
  reshape(out, v.rows, 1);
  for (int i = 0; i < v.rows; ++i) out(i, 0) = s - v(i, 0);
}

// -X' W X / sigma2 into acc, and W X into wx
void beta_block(const corr_inv& w, const matrix& xk, double sigma2, matrix& wx, matrix& term,
                matrix& acc) {
  inv_apply(w, xk, wx);
  tmult_into(xk, wx, term);
  scale_inplace(1.0 / sigma2, term);
  sub_inplace(acc, term);
}
}  // namespace

hess_cs hess_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                    double rho) {
  need_same_clusters(y, x);
  const int p = beta.rows;
  const block_sums s = block_sum(
      y.size(), block_sums(3, {newmat(p, p), newmat(p, 1)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y;
        corr_inv w;
        double twd = 0.0, twdwd = 0.0;  // trace(W D), trace(W D W D)
        matrix r, wr, u, du, wdu, wx, term;
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          const int nk = xk.rows;
          resid_into(yb.piece(k), xk, beta, r);
          if (nk != w.n || k == k0) {
            inv_equi(rho, nk, w);
            // W (J - I) = c J - a I with c = a + (n - 1) b
            const double c = w.a + (nk - 1) * w.b;
            twd = nk * (nk - 1.0) * w.b;
            twdwd = (c * c * nk * nk - 2 * w.a * c * nk) + w.a * w.a * nk;
          }
          inv_apply(w, r, wr);
          scale_into(1.0 / sigma2, wr, u);
          beta_block(w, xk, sigma2, wx, term, acc.m[0]);
          jmi_into(u, du);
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
        }
      });
  return hess_cs{s.m[0], s.m[1], s.s[0], s.s[1], s.s[2]};
}

hess_dec hess_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                      const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const int p = beta.rows;
  const block_sums s = block_sum(
      x.size(), block_sums(6, {newmat(p, 1), newmat(p, 1)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y, tb = times;
        inv_memo im;
        dec_pair_list pl;
        // depend on the times alone: trace(W D) for the five derivatives, and
        // trace(W D_i W D_j) for (gamma, gamma), (theta, theta), (theta, gamma)
        double tr[dec_nderiv] = {0, 0, 0, 0, 0}, tq[3] = {0, 0, 0};
        matrix dg, dt, wdg, wdt;
        // per cluster
        matrix r, wr, u, du[dec_nderiv], wdu0, wdu1, term;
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
          dec_apply_list(pl, params, tk, u, dec_nderiv, du, &w);
          inv_apply(w, xk, wdu0);
          tmult_into(wdu0, du[dec_dg], term);
          sub_inplace(acc.m[0], term);
          tmult_into(wdu0, du[dec_dt], term);
          sub_inplace(acc.m[1], term);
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
        }
      });
  matrix corr = newmat(2, 2);
  corr(0, 0) = s.s[3];
  corr(0, 1) = s.s[5];
  corr(1, 0) = s.s[5];
  corr(1, 1) = s.s[4];
  return hess_dec{s.m[0], s.m[1], s.s[0], s.s[1], s.s[2], corr};
}
