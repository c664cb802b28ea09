// The cluster terms of the working correlations whose inverse has a form of
// its own, in that form: nothing n x n is built, every product is O(n p^2).
//   identity (mident):        R^-1 = I
//   equicorrelation (exinv):  R^-1 = (on - off) I + off 1 1'
//   banded (fominv):          alpha^|t_j - t_k| over distinct times; with the
//     rows taken in ascending time and c_j = alpha^(t_j - t_(j-1)),
//     R^-1 = T' T for the lower bidiagonal T whose row j maps x to
//     (x_j - c_j x_(j-1)) / sqrt(1 - c_j^2) (row 0: x_0).
// Other inverses, and clusters the forms do not cover (ties in the times,
// |c_j| >= 1, times that are not finite), take the dense inverse.  An alpha
// that is not a number gives the form with NaN in place of its numbers.
#ifndef VEMO_GEE_STRUCTURED_TERMS_H
#define VEMO_GEE_STRUCTURED_TERMS_H

#include <cstddef>
#include <vector>

#include "cluster_terms.h"
#include "types.h"

// Clusters of fewer rows take the dense inverse, whose numbers every earlier
// build gave (the identity's are the same numbers at any size).
const int structured_from = 9;

struct corr_form {
  enum kind { dense, identity, equi, banded } how = dense;
  double on = 0, off = 0;    // equi
  std::vector<int> order;    // banded: the rows in ascending time (empty: as they are)
  std::vector<double> c, s;  // banded: c_j and 1 / sqrt(1 - c_j^2), j = 1 ... n-1
};

// The form of inverse f at alpha (1 x 1) for a cluster of n rows whose time
// j is t[j * t_step]; false (out.how = dense) when the dense inverse is
// needed.  Does not look at the residuals or the design.
bool corr_form_of(gee_inverse f, const matrix& alpha, int n, const double* t, size_t t_step,
                  corr_form& out);

// True when b (n x p) and r (n) hold finite values only.
bool finite_cluster(const double* b, const double* r, int n, int p);

// hk = B' R^-1 B (p x p) and gk = B' R^-1 r (p), each element summed from
// 0.0, and the return value r' R^-1 r.  b is row-major; tmp holds p scratch
// values.
double structured_info(const corr_form& f, const double* b, const double* r, int n, int p,
                       double* tmp, double* hk, double* gk);

// The sums of cluster_terms (h += B' R^-1 B, g += B' R^-1 r,
// mid += (B' R^-1 r)(B' R^-1 r)', quad += r' R^-1 r) in the form f, mid
// over its upper half only, as there (with sb, the score joins sb as
// there).  For the identity every number is the one cluster_terms forms
// from ident(n).
void structured_terms(const corr_form& f, const double* b, const double* r, int n, int p,
                      std::vector<double>& work, double* h, double* g, double* mid, double* quad,
                      score_buffer* sb = nullptr);

#endif
