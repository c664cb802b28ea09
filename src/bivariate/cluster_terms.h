// What the score and the Hessians build for every cluster: Sigma, its
// inverse and the nine first derivatives, and the pair tables of the two
// Hessians.  Internal to the bivariate model.
#ifndef VEMO_BIVARIATE_CLUSTER_TERMS_H
#define VEMO_BIVARIATE_CLUSTER_TERMS_H

#include <array>

#include "../matrix/matrix"
#include "bivariate.h"

namespace abv {

enum { ncov = 9 };

struct cluster_cov {
  matrix sigma;
  matrix inv;      // sweep of a copy of sigma
  matrix d[ncov];  // first derivatives, by parameter index
};

// Sigma and its inverse; with derivs, the nine derivatives as well.
cluster_cov cluster_terms(const matrix& parm, const matrix& time, bool derivs);

// The same for cluster after cluster, into the matrices of one cluster_cov.
// Sigma and the derivatives come from one pass over the pairs of times that
// computes each power once (the separate functions compute the same entries
// with the same formulas, several times over), and a cluster whose times
// equal the previous cluster's (same row count, and the first half of
// column 0 equal under ==: all that any member reads) keeps the previous
// terms.  The result is, bit for bit, what cluster_terms gives, including
// the empty matrices of a parameter vector too short to read.
enum build_what { sigma_only, with_inverse, with_derivs };

struct cluster_builder {
  build_what what;
  cluster_cov c;
  bool built = false;    // whether c holds the terms of time rows and times t
  int rows = 0;          // the row count of the time piece c was built from
  matrix t;              // and the first half of its column 0
  bool rebuilt = false;  // whether the last call built c anew
  matrix p1, p2, r1, dg1, dt1, r2, dg2, dt2, c0, g, tu, tl;  // work space
};

cluster_builder make_builder(build_what what);
const cluster_cov& build_terms(cluster_builder& b, const matrix& parm, const matrix& time);

struct pair_term {
  int j, k;       // parameter indices, j <= k
  abv_fn second;  // the second derivative; null where the pair has none
};

// The 23 pairs of the observed Hessian, in evaluation order.
extern const pair_term observed_pairs[23];
// The 24 pairs of the expected Hessian: the 23 and (theta12, theta21).
extern const std::array<pair_term, 24> expected_pairs;

// (p + 9) x (p + 9) from its blocks: bb (p x p), bc (p x 9) and its
// transpose, cc (9 x 9).
matrix assemble_hessian(const matrix& bb, const matrix& bc, const matrix& cc);

}  // namespace abv

#endif
