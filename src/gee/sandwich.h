// Covariances of the estimating-equations coefficients at the fit's
// estimates: the model-based and the cluster sandwich, its bias-corrected
// forms and the one-step leave-one-cluster-out jackknife.  A pass over the
// clusters of its own, apart from the fitting passes: each cluster's terms
// are pure functions of its B_i = A_i^-1/2 D_i, R_i^-1 and Pearson residuals
// r_i, and every sum over clusters is taken in cluster order.
#ifndef VEMO_GEE_SANDWICH_H
#define VEMO_GEE_SANDWICH_H

#include <vector>

#include "../matrix/matrix"
#include "driver.h"

// The type codes of the entry point; the numbers are part of its interface.
enum gee_vcov_type : int {
  vcov_robust = 1,  // M (sum U_i U_i') M
  vcov_naive = 2,   // M
  vcov_df = 3,      // K / (K - p) robust
  vcov_md = 4,      // e_i -> (I - H_i)^-1 e_i
  vcov_kc = 5,      // e_i -> (I - H_i)^-1/2 e_i
  vcov_fg = 6,      // U_i -> diag{(1 - min(b, [Q_i]_jj))^-1/2} U_i
  vcov_mbn = 7,     // c robust + delta xi M
  vcov_jack1 = 8,   // one-step leave-one-cluster-out jackknife
};

// Why a cluster stops the pass (gee_vcov_out.failure).
enum gee_vcov_failure : int {
  vcov_ok = 0,
  vcov_not_pd = 1,    // R_i^-1 is not positive definite
  vcov_leverage = 2,  // I - H_i is singular (a cluster that alone fits a coefficient)
  vcov_no_eigen = 3,  // the eigen-decomposition of G_i did not converge
  vcov_singular = 4,  // the coefficients' information is singular
  vcov_few = 5,       // too few clusters for the type's factor
};

struct gee_vcov_options {
  int type = vcov_robust;
  double fg_bound = 0.75;  // b of the Fay-Graubard correction
  double mbn_d = 2, mbn_r = 1;
  bool want_scores = false;  // keep every cluster's score of the type
  bool want_pieces = false;  // keep every cluster's W_i' F_i W_i and W_i' F_i^2 W_i
};

struct gee_vcov_out {
  matrix vcov;    // p x p, the type asked for
  matrix naive;   // M = phi (sum B_i' R_i^-1 B_i)^-1
  matrix meat;    // sum of the type's U_i U_i' (jackknife: sum of d_i d_i')
  matrix scores;  // K x p, the type's U_i (when asked for)
  // p^2 x 2K (when asked for): column i holds W_i' F_i W_i, column K + i
  // W_i' F_i^2 W_i, with F_i the type's correction of the whitened residuals
  // ((I - G_i)^-1 for md, (I - G_i)^-1/2 for kc, I for the others); the
  // degrees of freedom of tests on the type are built from them
  matrix pieces;
  int failure = vcov_ok;
  int cluster = -1;  // 0-based cluster of the failure, or -1
};

// One cluster in whitened form: with R^-1 = T' T (T upper triangular),
// W = T B (n x p) and s = T r (n), so that B' R^-1 B = W' W and
// B' R^-1 r = W' s.  False when R^-1 is not positive definite.
bool sandwich_whiten(const matrix& b, const matrix& r, const matrix& rinv, matrix& w, matrix& s);

// The cluster's score W' (I - G)^-k s with G = W Mt W' (Mt the inverse of
// sum W' W), k = 0, 1 or 1/2 for the types robust, md and kc; the
// Fay-Graubard score for fg.  Returns a failure code.  With wfw and wffw
// (md and kc), also W' F W and W' F^2 W for F = (I - G)^-k.
int sandwich_score(int type, const matrix& w, const matrix& s, const matrix& mt, double fg_bound,
                   matrix& u, matrix* wfw = nullptr, matrix* wffw = nullptr);

// The whole pass.  d holds the rows that the fit used; beta its coefficients
// (of the columns of d.x), alpha its working-correlation estimate (the T x T
// matrix for unstructured), phi its scale.
gee_vcov_out gee_vcov(const gee_family& fam, const gee_corr& corr, const gee_data& d,
                      const matrix& beta, const matrix& alpha, double phi,
                      const gee_vcov_options& opt);

#endif
