// What the score and the Hessians build for every cluster: Sigma, its
// inverse and the nine first derivatives, and the pair tables of the two
// Hessians.  Internal to the bivariate model.
#ifndef VEMO_BIVARIATE_CLUSTER_TERMS_H
#define VEMO_BIVARIATE_CLUSTER_TERMS_H

#include "../matrix/matrix"
#include "bivariate.h"

namespace abv {

enum { ncov = 9 };

struct cluster_cov {
  matrix sigma;
  matrix inv;             // sweep of a copy of sigma
  matrix d[ncov];         // first derivatives, by parameter index
};

// Sigma and its inverse; with derivs, the nine derivatives as well.
cluster_cov cluster_terms(const matrix& parm, const matrix& time, bool derivs);

struct pair_term {
  int j, k;       // parameter indices, j <= k
  abv_fn second;  // the second derivative; null where the pair has none
};

// The 23 pairs of the observed Hessian, in evaluation order.
extern const pair_term observed_pairs[23];
// The 24 pairs of the expected Hessian: the 23 and (theta12, theta21).
extern const pair_term expected_pairs[24];

// (p + 9) x (p + 9) from its blocks: bb (p x p), bc (p x 9) and its
// transpose, cc (9 x 9).
matrix assemble_hessian(const matrix& bb, const matrix& bc, const matrix& cc);

}  // namespace abv

#endif
