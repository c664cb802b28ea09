#include "hess.h"

#include "blocks.h"
#include "corr.h"
#include "dec.h"
#include "dec_pairs.h"
#include "hess_terms.h"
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

void hess_cs_cluster(hess_cs_work& c, const matrix& xk, const matrix& yk, const matrix& beta,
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
  beta_block(w, xk, sigma2, c.wx, c.term, acc.m[0]);
  jmi_into(c.u, c.du);
  tmult_into(c.wx, c.du, c.term);
  sub_inplace(acc.m[1], c.term);
  inv_apply(w, c.du, c.wdu);
  const double rw = dot(c.r, c.wr), udu = dot(c.u, c.du);
  const double t1v = 2 * sigma2 * dot(c.du, c.wdu) - c.twdwd;
  const double t2v = (2 * rw / (sigma2 * sigma2) - nk / sigma2) / sigma2;
  const double t3v = 0.5 * (2 * udu - c.twd / sigma2);
  const double t4v = udu - c.twd / sigma2;
  acc.s[0] = acc.s[0] - 0.5 * t2v;
  acc.s[1] = (acc.s[1] - t3v) + 0.5 * t4v;
  acc.s[2] = acc.s[2] - 0.5 * t1v;
}

const corr_inv& hess_dec_cluster(hess_dec_work& c, const matrix& xk, const matrix& yk,
                                 const matrix& tk, const matrix& beta, double sigma2,
                                 const matrix& params, block_sums& acc, matrix* dx) {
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
  const double rw = dot(c.r, c.wr), qg = dot(c.u, du[dec_dg]), qt = dot(c.u, du[dec_dt]);
  const double* tr = c.tr;
  const double* tq = c.tq;
  const double t_ss = -0.5 * ((2 * rw / (sigma2 * sigma2) - w.n / sigma2) / sigma2);
  const double t_sg = 0.5 * (qg - tr[dec_dg] / sigma2) - 0.5 * (2 * qg - tr[dec_dg] / sigma2);
  const double t_st = 0.5 * (qt - tr[dec_dt] / sigma2) - 0.5 * (2 * qt - tr[dec_dt] / sigma2);
  const double t_gg = 0.5 * (sigma2 * dot(c.u, du[dec_dgg]) - tr[dec_dgg]) -
                      0.5 * (2 * sigma2 * dot(du[dec_dg], c.wdu0) - tq[0]);
  const double t_tt = 0.5 * (sigma2 * dot(c.u, du[dec_dtt]) - tr[dec_dtt]) -
                      0.5 * (2 * sigma2 * dot(du[dec_dt], c.wdu1) - tq[1]);
  const double t_gt = 0.5 * (sigma2 * dot(c.u, du[dec_dgt]) - tr[dec_dgt]) -
                      0.5 * (2 * sigma2 * dot(du[dec_dg], c.wdu1) - tq[2]);
  acc.s[0] = acc.s[0] + t_ss;
  acc.s[1] = acc.s[1] + t_sg;
  acc.s[2] = acc.s[2] + t_st;
  acc.s[3] = acc.s[3] + t_gg;
  acc.s[4] = acc.s[4] + t_tt;
  acc.s[5] = acc.s[5] + t_gt;
  return w;
}

hess_cs hess_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                    double rho) {
  need_same_clusters(y, x);
  const int p = beta.rows;
  const block_sums s = block_sum(
      y.size(), block_sums(3, {newmat(p, p), newmat(p, 1)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y;
        hess_cs_work c;
        for (int k = k0; k < k1; ++k)
          hess_cs_cluster(c, xb.piece(k), yb.piece(k), beta, sigma2, rho, k == k0, acc);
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
        hess_dec_work c;
        for (int k = k0; k < k1; ++k)
          hess_dec_cluster(c, xb.piece(k), yb.piece(k), tb.piece(k), beta, sigma2, params, acc);
      });
  matrix corr = newmat(2, 2);
  corr(0, 0) = s.s[3];
  corr(0, 1) = s.s[5];
  corr(1, 0) = s.s[5];
  corr(1, 1) = s.s[4];
  return hess_dec{s.m[0], s.m[1], s.s[0], s.s[1], s.s[2], corr};
}
