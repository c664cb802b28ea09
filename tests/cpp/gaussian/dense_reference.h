// The dense forms of the scores, Hessians, generalized least squares and
// the restricted-likelihood term: every block formed and every product
// taken with n x n matrices, as the model functions were first written.
// The structured forms are checked against them.
#ifndef VEMO_TESTS_GAUSSIAN_DENSE_REFERENCE_H
#define VEMO_TESTS_GAUSSIAN_DENSE_REFERENCE_H

#include <cmath>
#include <vector>

#include "gaussian/gaussian.h"
#include "gaussian/inplace.h"
#include "gaussian/reml.h"

namespace dense_ref {

// The terms that depend on the correlation block alone (V_k, B_k and the
// derivatives of V_k) are built again only when the block changes from one
// cluster to the next; the rest is computed into matrices kept across
// clusters.

// m = (B (r r' - V)) B
inline void m_into(const matrix& b, const matrix& r, const matrix& v, matrix& kv, matrix& t,
                   matrix& m) {
  outer_minus_into(r, r, v, kv);
  mult_into(b, kv, t);
  mult_into(t, b, m);
}

inline score_cs score_mvg_cs(const clusters& x, const clusters& y, const matrix& beta,
                             double sigma2, double rho) {
  need_same_clusters(y, x);
  matrix g = newmat(beta.rows, 1);
  double s_sigma2 = 0.0, s_rho = 0.0;
  matrix c, v, b, dr, r, kv, t, m, ms, xb, term;
  int size = -1;
  for (std::size_t k = 0; k < y.size(); ++k) {
    const matrix& xk = x.piece(k);
    const int nk = xk.rows;
    resid_into(y.piece(k), xk, beta, r);
    if (nk != size) {
      c = cs(rho, nk);
      v = sigma2 * c;
      b = sweep(v);
      dr = d_cs_d_rho(nk);
      size = nk;
    }
    m_into(b, r, v, kv, t, m);
    scale_into(sigma2, m, ms);
    s_rho = s_rho + trace_of_prod(ms, dr);
    s_sigma2 = s_sigma2 + trace_of_prod(m, c);
    tmult_into(xk, b, xb);
    mult_into(xb, r, term);
    add_inplace(g, term);
  }
  return score_cs{g, 0.5 * s_sigma2, 0.5 * s_rho};
}

inline matrix score_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                            const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  double s_gamma = 0.0, s_theta = 0.0;
  matrix v, b, dg, dt, r, kv, t, m, ms;
  block_memo memo;
  for (std::size_t k = 0; k < x.size(); ++k) {
    resid_into(y.piece(k), x.piece(k), beta, r);
    const matrix& tk = times.piece(k);
    if (!reuse_block(memo, dec_block, tk)) {
      dec_set s;
      s.r = &v;
      s.dg = &dg;
      s.dt = &dt;
      dec_blocks(params, tk, s);
      scale_inplace(sigma2, v);
      copy_into(v, b);
      isweep(b);
    }
    m_into(b, r, v, kv, t, m);
    scale_into(sigma2, m, ms);
    s_gamma = s_gamma + trace_of_prod(ms, dg);
    s_theta = s_theta + trace_of_prod(ms, dt);
  }
  matrix out = newmat(2, 1);
  out(0, 0) = 0.5 * s_gamma;
  out(1, 0) = 0.5 * s_theta;
  return out;
}

// Products of more than two factors are taken left to right, as written.
// The terms that depend on the correlation block alone are built again only
// when the block changes from one cluster to the next; the rest is computed
// into matrices kept across clusters.

// out = ((a * b) * c) * r
inline void chain_into(const matrix& a, const matrix& b, const matrix& c, const matrix& r,
                       matrix& t1, matrix& t2, matrix& out) {
  mult_into(a, b, t1);
  mult_into(t1, c, t2);
  mult_into(t2, r, out);
}

inline hess_cs hess_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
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

inline hess_dec hess_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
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

// The inverse block depends on the cluster size alone: it is rebuilt only
// when the size changes, so memory stays at one block.
inline mat_and_scalar glsbeta_sig2(const clusters& x, const clusters& y, int p, int N, double rho) {
  need_same_clusters(x, y);
  matrix A = newmat(p, p);
  matrix a = newmat(p, 1);
  matrix w, c, term;
  int size = -1;
  auto inverse_for = [&](int n) {
    if (n != size) {
      w = cs(rho, n);
      isweep(w);
      size = n;
    }
  };
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& xk = x.piece(k);
    inverse_for(xk.rows);
    tmult_into(xk, w, c);
    mult_into(c, xk, term);
    plus_inplace(A, term);
    mult_into(c, y.piece(k), term);
    plus_inplace(a, term);
  }
  const matrix beta = sweep(A) * a;
  matrix e, q = newmat(1, 1);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& xk = x.piece(k);
    inverse_for(xk.rows);
    resid_into(y.piece(k), xk, beta, e);
    tmult_into(e, w, c);
    mult_into(c, e, term);
    plus_inplace(q, term);
  }
  return mat_and_scalar(beta, q(0, 0) / static_cast<double>(N));
}

// The sums over clusters, and the closing algebra on them.
struct xrx_sums {
  matrix a;               // X' R^-1 X
  std::vector<matrix> g;  // G_i
  std::vector<matrix> h;  // H_ij, i <= j, row by row
  xrx_sums(int p, int q) : a(newmat(p, p)) {
    for (int i = 0; i < q; ++i) g.push_back(newmat(p, p));
    for (int i = 0; i < q * (q + 1) / 2; ++i) h.push_back(newmat(p, p));
  }
};

// One cluster's terms: w = R_k^-1, d1 the R_i, d2 the R_ij (i <= j, row by
// row), xk the cluster's rows of X.
inline void add_cluster(xrx_sums& s, const matrix& w, const std::vector<matrix>& d1,
                        const std::vector<matrix>& d2, const matrix& xk) {
  const matrix wx = w * xk;
  add_inplace(s.a, transp(xk) * wx);
  const int q = static_cast<int>(d1.size());
  std::vector<matrix> dwx;  // R_i R^-1 X
  for (int i = 0; i < q; ++i) {
    dwx.push_back(d1[i] * wx);
    add_inplace(s.g[i], transp(wx) * dwx[i]);
  }
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = i; j < q; ++j, ++k) {
      const matrix cross = transp(dwx[i]) * (w * dwx[j]);
      add_inplace(s.h[k], (cross + transp(cross)) - transp(wx) * (d2[k] * wx));
    }
}

inline xrx_terms close(const xrx_sums& s) {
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
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = i; j < q; ++j, ++k) {
      const double v = trace_of_prod(ai, s.h[k]) - trace_of_prod(aig[i], aig[j]);
      out.hess(i, j) = v;
      out.hess(j, i) = v;
    }
  return out;
}

inline xrx_terms xrx_logdet_cs(const clusters& x, double rho, int p) {
  xrx_sums s(p, 1);
  int size = -1;
  matrix w;
  std::vector<matrix> d1(1), d2(1);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& xk = x.piece(k);
    if (xk.rows != size) {
      size = xk.rows;
      w = sweep(cs(rho, size));
      d1[0] = d_cs_d_rho(size);
      d2[0] = newmat(size, size);
    }
    add_cluster(s, w, d1, d2, xk);
  }
  return close(s);
}

inline xrx_terms xrx_logdet_dec(const clusters& x, const clusters& times, const matrix& params,
                                int p) {
  need_same_clusters(x, times);
  xrx_sums s(p, 2);
  matrix w;
  std::vector<matrix> d1(2), d2(3);
  block_memo memo;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& tk = times.piece(k);
    if (!reuse_block(memo, dec_block, tk)) {
      matrix r;
      dec_set b;
      b.r = &r;
      b.dg = &d1[0];
      b.dt = &d1[1];
      b.dgg = &d2[0];
      b.dgt = &d2[1];
      b.dtt = &d2[2];
      dec_blocks(params, tk, b);
      w = sweep(r);
    }
    add_cluster(s, w, d1, d2, x.piece(k));
  }
  return close(s);
}

}  // namespace dense_ref

#endif
