// One cluster's terms of the Hessian blocks (hess.h), which the Hessian
// passes and the fused passes of the restricted fit (reml.h) both add up,
// so that the two give the same numbers from one formula (hess.cpp).
// r = y_k - X_k beta, W = R_k^-1, w = W r and u = w / sigma2.  A work
// struct is kept from one cluster of a block to the next, so that its
// matrices are reused.
#ifndef VEMO_GAUSSIAN_HESS_TERMS_H
#define VEMO_GAUSSIAN_HESS_TERMS_H

#include "../matrix/matrix"
#include "blocks.h"
#include "corr_inv.h"
#include "dec_pairs.h"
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
void hess_cs_cluster(hess_cs_work& c, const matrix& xk, const matrix& yk, const matrix& beta,
                     double sigma2, double rho, bool first, block_sums& acc);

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
const corr_inv& hess_dec_cluster(hess_dec_work& c, const matrix& xk, const matrix& yk,
                                 const matrix& tk, const matrix& beta, double sigma2,
                                 const matrix& params, block_sums& acc, matrix* dx = nullptr);

#endif
