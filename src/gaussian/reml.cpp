#include "reml.h"

#include <cmath>
#include <vector>

#include "blocks.h"
#include "corr.h"
#include "dec.h"
#include "dec_pairs.h"
#include "hess.h"
#include "hess_terms.h"
#include "inplace.h"
#include "score_terms.h"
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

// d1 and d2 of add_cluster for the damped exponential from its derivative
// products dx, in the order of dec_pairs.h.
void dec_derivs(const matrix* dx, std::vector<matrix>& d1, std::vector<matrix>& d2) {
  d1[0] = dx[dec_dg];
  d1[1] = dx[dec_dt];
  d2[0] = dx[dec_dgg];
  d2[1] = dx[dec_dgt];
  d2[2] = dx[dec_dtt];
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
      dec_derivs(dx, d1, d2);
      add_cluster(acc, w, xk, wx, d1, &d2, t1, t2, t3);
    }
  });
  return close(s);
}

// The fused passes: each cluster's terms of the full likelihood's score or
// Hessian from the functions whose terms score_mvg_* and hess_mvg_* add up
// (score_terms.h, hess_terms.h), so the same numbers, and, from the R^-1 X
// and derivative products formed beside them, the restricted term's sums.
namespace {

// close() on sums whose A the caller gives.
xrx_terms close_with(xrx_sums s, const matrix& xwx) {
  if (xwx.rows != s.a.rows || xwx.cols != s.a.cols) kelm_raise(30);
  s.a = xwx;
  return close(s);
}

// The likelihood's sums beside the restricted term's.
struct fused_sums {
  block_sums l;
  xrx_sums x;
  fused_sums(int numbers, std::vector<matrix> mats, int p, int q, bool second)
      : l(numbers, std::move(mats)), x(p, q, second) {}
  void add(const fused_sums& o) {
    l.add(o.l);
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
        score_cs_work c;
        matrix wx, t1;
        std::vector<matrix> d1(1);
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          const double t = score_cs_cluster(c, xk, yb.piece(k), beta, sigma2, rho, k == k0);
          acc.l.s[0] = acc.l.s[0] + t;
          inv_apply(c.w, xk, wx);
          cs_derivs(wx, d1);
          add_first(acc.x, xk, wx, d1, t1, false);
        }
      });
  matrix sc = newmat(1, 1);
  sc(0, 0) = 0.5 * s.l.s[0];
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
        score_dec_work c;
        double t[2];
        matrix wx, t1;
        std::vector<matrix> d1(2);
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          score_dec_cluster(c, xk, yb.piece(k), tb.piece(k), beta, sigma2, params, t, &wx,
                            d1.data());
          acc.l.s[0] = acc.l.s[0] + t[0];
          acc.l.s[1] = acc.l.s[1] + t[1];
          add_first(acc.x, xk, wx, d1, t1, false);
        }
      });
  matrix sc = newmat(2, 1);
  sc(0, 0) = 0.5 * s.l.s[0];
  sc(1, 0) = 0.5 * s.l.s[1];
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
                  hess_cs_work c;
                  matrix t1, t2, t3;
                  std::vector<matrix> d1(1);
                  for (int k = k0; k < k1; ++k) {
                    const matrix& xk = xb.piece(k);
                    hess_cs_cluster(c, xk, yb.piece(k), beta, sigma2, rho, k == k0, acc.l);
                    cs_derivs(c.wx, d1);
                    add_cluster(acc.x, c.w, xk, c.wx, d1, nullptr, t1, t2, t3);
                  }
                });
  return reml_hess_cs{hess_cs_of(s.l), close(s.x)};
}

reml_hess_dec reml_hess_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                                const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const int p = beta.rows;
  const fused_sums s =
      block_sum(x.size(), fused_sums(6, {newmat(p, 1), newmat(p, 1), newmat(p, 1)}, p, 2, true),
                [&](int k0, int k1, fused_sums& acc) {
                  const clusters xb = x, yb = y, tb = times;
                  hess_dec_work c;
                  matrix term, dx[dec_nderiv], t1, t2, t3;
                  std::vector<matrix> d1(2), d2(3);
                  for (int k = k0; k < k1; ++k) {
                    const matrix& xk = xb.piece(k);
                    const corr_inv& w = hess_dec_cluster(c, xk, yb.piece(k), tb.piece(k), beta,
                                                         sigma2, params, acc.l, dx);
                    // X' W r, which the fit's beta-sigma2 block takes
                    tmult_into(xk, c.wr, term);
                    plus_inplace(acc.l.m[2], term);
                    dec_derivs(dx, d1, d2);
                    add_cluster(acc.x, w, xk, c.wx, d1, &d2, t1, t2, t3);
                  }
                });
  return reml_hess_dec{hess_dec_of(s.l), s.x.a, s.l.m[2], close(s.x)};
}
