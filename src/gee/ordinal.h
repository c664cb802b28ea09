// Cumulative-link estimating equations for ordered responses.  A row with
// response y in 1..J gives J - 1 cumulative indicators z_k = [y <= k] with
// means m_k = F(zeta_k - eta) and, within the row, their multinomial
// covariance V (V_kl = m_min(k,l) (1 - m_max(k,l))).  The parameters are the
// J - 1 thresholds followed by the p slopes.
//
// Working structures across the rows of a cluster: with V = L L' (Cholesky)
// and e = L^-1 (z - m) each row's whitened residuals (unit covariance under
// the model), Cov(z_t, z_s) = alpha L_t L_s' for rows t != s, that is an
// exchangeable correlation alpha between the same components of the whitened
// residuals of any two rows.  alpha = 0 is independence, where the equations
// are the multinomial likelihood's score equations.
#ifndef VEMO_GEE_ORDINAL_H
#define VEMO_GEE_ORDINAL_H

#include <vector>

enum ordinal_link { ord_logit = 1, ord_probit = 2, ord_cloglog = 3 };

// F, its density f and the density's derivative g at s.
struct ordinal_cdf {
  double F, f, g;
};
ordinal_cdf ordinal_link_at(int link, double s);

struct ordinal_data {
  int n = 0;                       // rows
  int p = 0;                       // slopes (columns of x)
  int k = 0;                       // thresholds, J - 1 >= 1
  int clusters = 0;                // runs of rows
  const int* size = nullptr;       // rows of each cluster
  const int* y = nullptr;          // categories 1..k+1
  const double* x = nullptr;       // n x p, by column
  const double* offset = nullptr;  // n, or null
};

struct ordinal_sums {
  std::vector<double> u;       // q: the estimating function
  std::vector<double> info;    // q x q, by column: D' V^-1 D
  std::vector<double> jac;     // q x q, by column: minus dU / dtheta (alpha held)
  std::vector<double> scores;  // clusters x q, by column: each cluster's U
  double cross = 0.0;          // sum over pairs of rows t < s of e_t' e_s
  double pairs = 0.0;          // k times the number of such pairs
  double sq = 0.0;             // sum of e_t' e_t over rows
  int bad_cluster = -1;        // first cluster whose probabilities are not all positive
};

// One pass over the clusters at theta (thresholds, then slopes) and alpha,
// in blocks of clusters on up to `threads` threads.  The moment sums do not
// depend on alpha.  A row whose category probabilities are not all positive
// stops the pass with bad_cluster set (0-based) and the sums left empty.
ordinal_sums ordinal_pass(const ordinal_data& d, int link, const double* theta, double alpha,
                          bool want_jac, bool want_scores, int threads);

#endif
