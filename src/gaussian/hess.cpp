#include "hess.h"

#include "corr.h"
#include "dec.h"
#include "inplace.h"

// Products of more than two factors are taken left to right, as written.
// The terms that depend on the correlation block alone are built again only
// when the block changes from one cluster to the next; the rest is computed
// into matrices kept across clusters.

namespace {
// out = ((a * b) * c) * r
void chain_into(const matrix& a, const matrix& b, const matrix& c, const matrix& r, matrix& t1,
                matrix& t2, matrix& out) {
  mult_into(a, b, t1);
  mult_into(t1, c, t2);
  mult_into(t2, r, out);
}
}  // namespace

hess_cs hess_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                    double rho) {
  need_same_clusters(y, x);
  const int p = beta.rows;
  matrix hb = newmat(p, p);
  matrix hbr = newmat(p, 1);
  double hs = 0.0, hsr = 0.0, hr = 0.0;
  // depend on the cluster size alone
  matrix rk, v, pk, vr, b, bvrb, brkb, t;
  int size = -1;
  // per cluster
  matrix r, xb, term, t1, t2, kk, d1, kv, m1, m2, n1, n2;
  for (std::size_t k = 0; k < y.size(); ++k) {
    const matrix& xk = x.piece(k);
    const int nk = xk.rows;
    resid_into(y.piece(k), xk, beta, r);
    if (nk != size) {
      rk = cs(rho, nk);
      v = sigma2 * rk;
      pk = d_cs_d_rho(nk);
      vr = sigma2 * pk;
      b = sweep(v);
      mult_into(b, vr, t);
      mult_into(t, b, bvrb);
      mult_into(b, rk, t);
      mult_into(t, b, brkb);
      size = nk;
    }
    tmult_into(xk, b, xb);
    mult_into(xb, xk, term);
    sub_inplace(hb, term);
    chain_into(xb, vr, b, r, t1, t2, term);
    sub_inplace(hbr, term);
    outer_into(r, r, kk);
    scale_into(2, kk, d1);
    sub_inplace(d1, v);
    mult_into(bvrb, d1, m1);
    mult_into(m1, b, m2);
    mult_into(brkb, d1, n1);
    mult_into(n1, b, n2);
    const double t1v = trace_of_prod(m2, vr);
    const double t2v = trace_of_prod(n2, rk);
    const double t3v = 0.5 * trace_of_prod(m2, rk);
    minus_into(kk, v, kv);
    mult_into(b, kv, m1);
    mult_into(m1, b, n1);
    const double t4v = trace_of_prod(n1, pk);
    hr = hr - 0.5 * t1v;
    hs = hs - 0.5 * t2v;
    hsr = (hsr - t3v) + 0.5 * t4v;
  }
  return hess_cs{hb, hbr, hs, hsr, hr};
}

hess_dec hess_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                      const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const int p = beta.rows;
  matrix hbg = newmat(p, 1), hbt = newmat(p, 1);
  double ss = 0.0, sg = 0.0, st = 0.0, gg = 0.0, gt = 0.0, tt = 0.0;
  // depend on the times alone
  matrix rk, v, b, vg, vt, dgg, dtt, dgt, brk, bvg, bvt;
  block_memo memo;
  // per cluster
  matrix r, r2, kv, t, c1, c2, xb, term, t1, t2, brc1, c2s, ic2, q1, q2;
  const double inv = 1.0 / sigma2;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& xk = x.piece(k);
    resid_into(y.piece(k), xk, beta, r);
    const matrix& tk = times.piece(k);
    if (!reuse_block(memo, dec_block, tk)) {
      dec_set s;
      s.r = &rk;
      s.dg = &vg;
      s.dt = &vt;
      s.dgg = &dgg;
      s.dtt = &dtt;
      s.dgt = &dgt;
      dec_blocks(params, tk, s);
      scale_into(sigma2, rk, v);
      copy_into(v, b);
      isweep(b);
      scale_inplace(sigma2, vg);
      scale_inplace(sigma2, vt);
      mult_into(b, rk, brk);
      mult_into(b, vg, bvg);
      mult_into(b, vt, bvt);
    }
    scale_into(2, r, r2);
    outer_minus_into(r2, r, v, kv);
    mult_into(b, kv, t);
    mult_into(t, b, c1);
    outer_minus_into(r, r, v, kv);
    mult_into(b, kv, t);
    mult_into(t, b, c2);
    tmult_into(xk, b, xb);
    chain_into(xb, vg, b, r, t1, t2, term);
    sub_inplace(hbg, term);
    chain_into(xb, vt, b, r, t1, t2, term);
    sub_inplace(hbt, term);
    mult_into(brk, c1, brc1);
    scale_into(sigma2, c2, c2s);
    scale_into(inv, c2, ic2);
    mult_into(bvg, c1, q1);
    mult_into(bvt, c1, q2);
    const double t_ss = -0.5 * trace_of_prod(brc1, rk);
    const double t_sg = 0.5 * trace_of_prod(ic2, vg) - 0.5 * trace_of_prod(brc1, vg);
    const double t_st = 0.5 * trace_of_prod(ic2, vt) - 0.5 * trace_of_prod(brc1, vt);
    const double t_gg = 0.5 * trace_of_prod(c2s, dgg) - 0.5 * trace_of_prod(q1, vg);
    const double t_tt = 0.5 * trace_of_prod(c2s, dtt) - 0.5 * trace_of_prod(q2, vt);
    const double t_gt = 0.5 * trace_of_prod(c2s, dgt) - 0.5 * trace_of_prod(q2, vg);
    ss = ss + t_ss;
    sg = sg + t_sg;
    st = st + t_st;
    gg = gg + t_gg;
    tt = tt + t_tt;
    gt = gt + t_gt;
  }
  matrix corr = newmat(2, 2);
  corr(0, 0) = gg;
  corr(0, 1) = gt;
  corr(1, 0) = gt;
  corr(1, 1) = tt;
  return hess_dec{hbg, hbt, ss, sg, st, corr};
}
