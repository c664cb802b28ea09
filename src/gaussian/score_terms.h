// One cluster's terms of the score (score.h), which the score passes and
// the fused passes of the restricted fit (reml.h) both add up, so that the
// two give the same numbers from one formula.  r = y_k - X_k beta,
// W = R_k^-1 and u = W r / sigma2.  A work struct is kept from one cluster
// of a block to the next, so that its matrices are reused.  Inline: a
// cluster of a few rows costs little more than the call.
#ifndef VEMO_GAUSSIAN_SCORE_TERMS_H
#define VEMO_GAUSSIAN_SCORE_TERMS_H

#include "../matrix/matrix"
#include "corr.h"
#include "corr_inv.h"
#include "dec_pairs.h"
#include "inplace.h"
#include "structured.h"

// Compound symmetry: r, W (formed again at a new size and at a block's
// first cluster, first) and u; returns twice the cluster's rho score,
// sigma2 u' (J - I) u - trace(W (J - I)).
struct score_cs_work {
  corr_inv w;
  matrix r, u;
};
inline double score_cs_cluster(score_cs_work& c, const matrix& xk, const matrix& yk,
                               const matrix& beta, double sigma2, double rho, bool first) {
  const int nk = xk.rows;
  resid_into(yk, xk, beta, c.r);
  if (nk != c.w.n || first) inv_equi(rho, nk, c.w);
  inv_apply(c.w, c.r, c.u);
  scale_inplace(1.0 / sigma2, c.u);
  // D = J - I: u' D u = (1'u)^2 - u'u, trace(W D) = n (n - 1) b
  double su = 0.0;
  for (int i = 0; i < nk; ++i) su = su + c.u(i, 0);
  return sigma2 * (su * su - dot_col(c.u, c.u)) - nk * (nk - 1.0) * c.w.b;
}

// Damped exponential: r, W (from the memo), u and D_i u, and twice the
// cluster's scores, sigma2 u' D_i u - trace(W D_i), into t[0] (gamma) and
// t[1] (theta).  With wx given, also W X_k into it and D_i W X_k into
// dx[0], dx[1], from the same pass over the pairs.  Returns W.
struct score_dec_work {
  inv_memo im;
  dec_pair_list pl;
  double tr[2] = {0.0, 0.0};  // trace(W D_i), of the times alone
  matrix r, u, du[2], uc, dc[2];
};
inline const corr_inv& score_dec_cluster(score_dec_work& c, const matrix& xk, const matrix& yk,
                                         const matrix& tk, const matrix& beta, double sigma2,
                                         const matrix& params, double* t, matrix* wx = nullptr,
                                         matrix* dx = nullptr) {
  resid_into(yk, xk, beta, c.r);
  const corr_inv& w = inv_for(c.im, dec_block, params, tk);
  if (c.im.fresh) dec_traces(params, tk, w, 2, c.tr);
  dec_list_update(c.pl, c.im.fresh, params, tk, 2, &w);
  inv_apply(w, c.r, c.u);
  scale_inplace(1.0 / sigma2, c.u);
  if (wx) {
    inv_apply(w, xk, *wx);
    dec_apply_both(c.pl, params, tk, w, c.u, *wx, 2, c.uc, c.dc, c.du, dx);
  } else {
    dec_apply_list(c.pl, params, tk, c.u, 2, c.du, &w);
  }
  t[0] = sigma2 * dot_col(c.u, c.du[0]) - c.tr[0];
  t[1] = sigma2 * dot_col(c.u, c.du[1]) - c.tr[1];
  return w;
}

#endif
