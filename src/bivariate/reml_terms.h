// The subject sums behind the restricted likelihood's gradient and expected
// information in the nine covariance parameters.  With W = Sigma_k^-1 and
// D_i = dSigma_k / dparm_i:
//   a      = sum X' W X                        (p x p)
//   b[i]   = sum X' W D_i W X                  (p x p each; p x 9p, i-th p columns)
//   c[n]   = sum X' W D_i W D_j W X, i <= j    (p x p each; p x 45p, pairs in the
//            order (0, 0), (0, 1), .., (0, 8), (1, 1), .., (8, 8))
//   e(i,j) = sum tr(W D_i W D_j)               (9 x 9)
// so that -tr(a^-1 b[i]) is the gradient of log det a, and tr(a^-1 c[n])
// and tr(a^-1 b[i] a^-1 b[j]) make its part of the expected information.
// not_pd counts the subjects whose Sigma is not positive definite (or not
// finite): they are left out, and the sums are of no use then.
// Subjects with the same times as the one before share W and the D_i: a run
// of them takes its sums from sum vec(X) vec(X)' where that is cheaper than
// subject by subject.  Internal to the bivariate model.
#ifndef VEMO_BIVARIATE_REML_TERMS_H
#define VEMO_BIVARIATE_REML_TERMS_H

#include "../gaussian/clusters.h"
#include "../matrix/matrix"

struct abv_reml_sums {
  matrix a, b, c, e;
  double not_pd = 0;
};

enum { abv_reml_pairs = 45 };

abv_reml_sums abv_reml_terms(const clusters& x, const clusters& time, const matrix& parm, int p);

#endif
