#include "reml.h"

#include <cmath>
#include <vector>

#include "corr.h"
#include "dec.h"
#include "inplace.h"

namespace {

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
void add_cluster(xrx_sums& s, const matrix& w, const std::vector<matrix>& d1,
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

}  // namespace

xrx_terms xrx_logdet_cs(const clusters& x, double rho, int p) {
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

xrx_terms xrx_logdet_dec(const clusters& x, const clusters& times, const matrix& params, int p) {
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
