// One cluster's terms of the score (score.h), which the score passes and
// the fused passes of the restricted fit (reml.h) both add up, so that the
// two give the same numbers from one formula (score.cpp).  r = y_k - X_k
// beta, W = R_k^-1 and u = W r / sigma2.  A work struct is kept from one
// cluster of a block to the next, so that its matrices are reused.
#ifndef VEMO_GAUSSIAN_SCORE_TERMS_H
#define VEMO_GAUSSIAN_SCORE_TERMS_H

#include "../matrix/matrix"
#include "corr_inv.h"
#include "dec_pairs.h"
#include "structured.h"

// Compound symmetry: r, W (formed again at a new size and at a block's
// first cluster, first) and u; returns twice the cluster's rho score,
// sigma2 u' (J - I) u - trace(W (J - I)).
struct score_cs_work {
  corr_inv w;
  matrix r, u;
};
double score_cs_cluster(score_cs_work& c, const matrix& xk, const matrix& yk, const matrix& beta,
                        double sigma2, double rho, bool first);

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
const corr_inv& score_dec_cluster(score_dec_work& c, const matrix& xk, const matrix& yk,
                                  const matrix& tk, const matrix& beta, double sigma2,
                                  const matrix& params, double* t, matrix* wx = nullptr,
                                  matrix* dx = nullptr);

#endif
