/*
 * Computes log det(X' R^-1 X) and its derivatives in the correlation parameters, for compound
 * symmetry and for the damped exponential. Both walk ranges of clusters under block_sum, form R^-1
 * X and its products with the derivative matrices, and let add_cluster fold them into the range's
 * sums. The closing algebra waits for the totals, because log det and the traces with A^-1 do not
 * add up cluster by cluster.
 */
#include "reml.h"

#include <cmath>
#include <vector>

#include "blocks.h"
#include "corr.h"
#include "dec_pairs.h"
#include "inplace.h"
#include "structured.h"

namespace {

// The sums over clusters, and the closing algebra on them.
struct xrx_sums {
  matrix a;               // X' R^-1 X
  std::vector<matrix> g;  // G_i
  std::vector<matrix> h;  // H_ij, i <= j, row by row
  xrx_sums(int p, int q);
  void add(const xrx_sums& o);
};

// One cluster's terms from wx = R_k^-1 X_k, d1 the R_i R_k^-1 X_k and d2 the
// R_ij R_k^-1 X_k (i <= j, row by row).
void add_cluster(xrx_sums& s, const corr_inv& w, const matrix& xk, const matrix& wx,
                 const std::vector<matrix>& d1, const std::vector<matrix>& d2, matrix& t1,
                 matrix& t2) {
  tmult_into(xk, wx, t1);
  plus_inplace(s.a, t1);
  const int q = static_cast<int>(d1.size());
  for (int i = 0; i < q; ++i) {
    // R_k^-1 is symmetric, so wx' is X' R_k^-1 and this product is the cluster's share of G_i
    // without applying the inverse again.
    tmult_into(wx, d1[i], t1);
    plus_inplace(s.g[i], t1);
  }
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = i; j < q; ++j, ++k) {
      // t2 becomes R_k^-1 R_j R_k^-1 X, so cross is the product with R_i first; its transpose
      // supplies the one with R_j first.
      inv_apply(w, d1[j], t2);
      const matrix cross = transp(d1[i]) * t2;
      tmult_into(wx, d2[k], t1);
      plus_inplace(s.h[k], (cross + transp(cross)) - t1);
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
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = i; j < q; ++j, ++k) {
      const double v = trace_of_prod(ai, s.h[k]) - trace_of_prod(aig[i], aig[j]);
      out.hess(i, j) = v;
      out.hess(j, i) = v;
    }
  return out;
}

xrx_sums::xrx_sums(int p, int q) : a(newmat(p, p)) {
  for (int i = 0; i < q; ++i) g.push_back(newmat(p, p));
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
    matrix wx, t1, t2;
    std::vector<matrix> d1(1), d2(1);
    for (int k = k0; k < k1; ++k) {
      const matrix& xk = xb.piece(k);
      // The inverse depends on rho and the size alone, so neighbours of equal size share it; k ==
      // k0 forces the first build of the range.
      if (xk.rows != w.n || k == k0) inv_equi(rho, xk.rows, w);
      inv_apply(w, xk, wx);
      // (J - I) W X, and R_rho,rho = 0
      reshape(d1[0], wx.rows, wx.cols);
      // Each entry becomes its column's total less itself: a column (1, 2, 4) has t = 7 and gives
      // (6, 5, 3).
      for (int c = 0; c < wx.cols; ++c) {
        double t = 0.0;
        for (int i = 0; i < wx.rows; ++i) t = t + wx(i, c);
        for (int i = 0; i < wx.rows; ++i) d1[0](i, c) = t - wx(i, c);
      }
      zeros_into(d2[0], wx.rows, wx.cols);
      add_cluster(acc, w, xk, wx, d1, d2, t1, t2);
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
    matrix wx, t1, t2, dx[dec_nderiv];
    std::vector<matrix> d1(2), d2(3);
    for (int k = k0; k < k1; ++k) {
      const matrix& xk = xb.piece(k);
      const matrix& tk = tb.piece(k);
      const corr_inv& w = inv_for(im, dec_block, params, tk);
      // Has to follow inv_for, which sets im.fresh for this cluster; w refers into im and changes
      // with the next build.
      dec_list_update(pl, im.fresh, params, tk, dec_nderiv, &w);
      inv_apply(w, xk, wx);
      dec_apply_list(pl, params, tk, wx, dec_nderiv, dx, &w);
      d1[0] = dx[dec_dg];
      d1[1] = dx[dec_dt];
      // The order must match the counter k in add_cluster: (gamma, gamma), (gamma, theta), (theta,
      // theta).
      d2[0] = dx[dec_dgg];
      d2[1] = dx[dec_dgt];
      d2[2] = dx[dec_dtt];
      add_cluster(acc, w, xk, wx, d1, d2, t1, t2);
    }
  });
  return close(s);
}
