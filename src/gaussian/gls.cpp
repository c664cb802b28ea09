/*
 * Fits the coefficients and the variance in two passes over the clusters. The first sums X'WX and
 * X'Wy and solves for beta; the second needs that finished beta to sum the weighted squared
 * residuals. Each range of clusters handed out by block_sum has its own inverse and work matrices,
 * and adds only to its own acc.
 */
#include "gls.h"

#include "blocks.h"
#include "corr.h"
#include "corr_inv.h"
#include "inplace.h"

mat_and_scalar::mat_and_scalar() : scal(0.0) { mat = newmat(0, 0); }

mat_and_scalar::mat_and_scalar(const mat_and_scalar& o) : mat(o.mat), scal(o.scal) {}

mat_and_scalar::mat_and_scalar(matrix m, double s) : mat(m), scal(s) {}

mat_and_scalar::~mat_and_scalar() {
  mat = newmat(0, 0);
  scal = 0.0;
}

mat_and_scalar& mat_and_scalar::operator=(const mat_and_scalar& o) {
  mat = o.mat;
  scal = o.scal;
  return *this;
}

// W = R_k^-1 in its equicorrelation form: every product is O(n p).
mat_and_scalar glsbeta_sig2(const clusters& x, const clusters& y, int p, int N, double rho) {
  need_same_clusters(x, y);
  const block_sums s = block_sum(x.size(), block_sums(0, {newmat(p, p), newmat(p, 1)}),
                                 [&](int k0, int k1, block_sums& acc) {
                                   const clusters xb = x, yb = y;
                                   corr_inv w;
                                   matrix wx, term;
                                   for (int k = k0; k < k1; ++k) {
                                     const matrix& xk = xb.piece(k);
                                     // With rho fixed W depends on the cluster size alone, so
                                     // sizes 3, 3, 4, 3 in one range build it three times. The
                                     // test on k0 forces a build for the range's new w, whatever
                                     // size it starts with.
                                     if (xk.rows != w.n || k == k0) inv_equi(rho, xk.rows, w);
                                     inv_apply(w, xk, wx);
                                     // W is symmetric, so (W X)'X equals X'W X, and the same wx
                                     // serves for y below.
                                     tmult_into(wx, xk, term);
                                     plus_inplace(acc.m[0], term);
                                     tmult_into(wx, yb.piece(k), term);
                                     plus_inplace(acc.m[1], term);
                                   }
                                 });
  const matrix beta = sweep(s.m[0]) * s.m[1];
  const block_sums q = block_sum(x.size(), block_sums(1, {}), [&](int k0, int k1, block_sums& acc) {
    const clusters xb = x, yb = y;
    corr_inv w;
    matrix e, we;
    for (int k = k0; k < k1; ++k) {
      const matrix& xk = xb.piece(k);
      if (xk.rows != w.n || k == k0) inv_equi(rho, xk.rows, w);
      // t becomes e'W e, the cluster's share of the weighted residual sum of squares.
      resid_into(yb.piece(k), xk, beta, e);
      inv_apply(w, e, we);
      double t = 0.0;
      for (int i = 0; i < e.rows; ++i) t = t + e(i, 0) * we(i, 0);
      acc.s[0] = acc.s[0] + t;
    }
  });
  // The divisor is N and not N - p: a sum of 12 over 4 observations gives 3 for any p.
  return mat_and_scalar(beta, q.s[0] / static_cast<double>(N));
}

mat_and_scalar glsbeta_sig2(const matrix& X, const matrix& y, const matrix& id, double rho) {
  return glsbeta_sig2(split_vec(X, id), split_vec(y, id), X.cols, y.rows, rho);
}
