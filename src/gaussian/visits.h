// Covariance structures over a set of visits: each row of a cluster has a
// visit position (0 .. nvisit - 1) and a variance group (0 .. ngroup - 1),
// and the cluster's covariance is sigma2 S with
//   S_ab = d(g_a) d(g_b) R(pos_a, pos_b),   d(0) = 1,
// R a correlation over the visits:
//   ar1:           rho^|pos_a - pos_b|            (1 parameter)
//   toeplitz:      rho_m at lag m = |pos_a - pos_b| (nvisit - 1)
//   unstructured:  rho_ij for the pair of visits   (nvisit (nvisit - 1) / 2,
//                  pairs (0,1), (0,2), .., (0,T-1), (1,2), ..)
//   cs:            rho for every pair             (1)
// and d(1 .. ngroup - 1) the standard-deviation ratios of the groups to
// group 0, as varIdent takes them.  The parameters are the correlation
// parameters followed by the ratios.
//
// Every entry of S depends on at most one correlation parameter and two
// ratios, so the derivative blocks dS/dpar are applied entry by entry;
// the rest is the generic algebra of hess.h and reml.h on a dense W = S^-1,
// formed once for a run of clusters with the same positions and groups.
#ifndef VEMO_GAUSSIAN_VISITS_H
#define VEMO_GAUSSIAN_VISITS_H

#include <vector>

enum visit_code { visit_ar1 = 1, visit_toeplitz = 2, visit_unstructured = 3, visit_cs = 4 };

// The number of correlation parameters of code over nvisit visits (0 for
// an unknown code).
int visit_ncorr(int code, int nvisit);

struct visit_model {
  int code = visit_ar1;
  int nvisit = 1;
  int ngroup = 1;
  std::vector<double> par;  // ncorr + ngroup - 1
  int ncorr() const { return visit_ncorr(code, nvisit); }
  int q() const { return ncorr() + (ngroup - 1); }  // no overflow when the count fits
};

// The rows of the data, sorted by cluster: row i of the n x p column-major
// x, y[i], pos[i], grp[i]; cluster k holds rows start[k] .. start[k+1] - 1.
struct visit_data {
  const double* x = nullptr;
  const double* y = nullptr;
  const int* pos = nullptr;
  const int* grp = nullptr;
  int n = 0, p = 0;
  const std::vector<int>* start = nullptr;
};

// What one pass gives; level 0 the first two members, level 1 also the
// residual terms and the score, level 2 also the Hessian blocks.  With
// cinv (p x p, (X' W X)^-1) given, the restricted term's gradient (level 1)
// and Hessian (level 2) as in reml.h.  Matrices column-major.
struct visit_sums {
  double logdet = 0.0;           // sum log det S_k
  std::vector<double> zwz;       // (p + 1)^2: [X y]' W [X y]
  double rwr = 0.0;              // sum r' W r, r = y - X beta
  std::vector<double> score;     // q: dl/dpar
  std::vector<double> xrx_grad;  // q: d log det(X' W X) / dpar
  double h_ss = 0.0;             // d2l / dsigma2^2
  std::vector<double> h_bc;      // p x q: d2l / dbeta dpar
  std::vector<double> h_sc;      // q: d2l / dsigma2 dpar
  std::vector<double> h_cc;      // q x q: d2l / dpar dpar
  std::vector<double> xwr;       // p: X' W r
  std::vector<double> xrx_hess;  // q x q: d2 log det(X' W X) / dpar dpar
};

// Clusters with a block that is not positive definite give a NaN logdet.
visit_sums visit_pass(const visit_model& m, const visit_data& d, const double* beta, double sigma2,
                      int level, const double* cinv);

#endif
