// Cluster sums of the bivariate model.  The pieces of every vector belong to
// the same clusters in the same order (the host splits them and checks each
// cluster's layout); time pieces are the stacked times of each cluster.
//
// F(beta, parm) = sum_i [ log det Sigma_i + r_i' Sigma_i^-1 r_i ],
// r_i = y_i - X_i beta, is -2 times the Gaussian log-likelihood without its
// constant; the score and both Hessians are derivatives of F, indexed
// beta_1 .. beta_p, then the nine covariance parameters in parameter order.
#ifndef VEMO_BIVARIATE_MODEL_H
#define VEMO_BIVARIATE_MODEL_H

#include <cstddef>
#include <vector>

#include "../gaussian/clusters.h"
#include "../matrix/matrix"

typedef std::vector<matrix> pieces;

// sum_i log det Sigma_i
double abv_log_det(const clusters& time, const matrix& parm);
// sum_i X_i' Sigma_i^-1 Z_i, p x q (zero when there are no clusters)
matrix abv_wtd_inrprod(const clusters& x, const clusters& z, const clusters& time,
                       const matrix& parm, int p, int q);

// (p + 9) x 1 gradient of F; p = beta.rows.
matrix abv_score(const clusters& x, const clusters& y, const clusters& time, const matrix& beta,
                 const matrix& parm);
// (p + 9) x (p + 9) observed Hessian of F.  Its covariance block holds only
// the 23 pairs that have a second-derivative function; the other 22 entries
// are 0.
matrix abv_hess(const clusters& x, const clusters& y, const clusters& time, const matrix& beta,
                const matrix& parm);
// (p + 9) x (p + 9) expected Hessian of F (twice the Fisher information):
// independent of y and beta, zero coefficient-by-covariance block, and a
// covariance block with the 23 pairs above and (theta12, theta21).
matrix abv_exphess(const clusters& x, const clusters& time, const matrix& parm, int p);

#endif
