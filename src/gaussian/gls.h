// Generalized least squares under compound symmetry with known rho: the
// coefficients and the variance that maximise the Gaussian likelihood for
// that rho (the variance divides by the number of observations N).
#ifndef VEMO_GAUSSIAN_GLS_H
#define VEMO_GAUSSIAN_GLS_H

#include "../matrix/matrix"
#include "clusters.h"

// A matrix paired with a number; here beta (p x 1) and sigma2.
class mat_and_scalar {
 public:
  matrix mat;
  double scal;

  mat_and_scalar();
  mat_and_scalar(const mat_and_scalar& o);
  mat_and_scalar(matrix m, double s);
  ~mat_and_scalar();
  mat_and_scalar& operator=(const mat_and_scalar& o);  // deep copy, as the copy constructor
};

// X is n x p, y and id n x 1; clusters are runs of equal adjacent ids.
mat_and_scalar glsbeta_sig2(const matrix& X, const matrix& y, const matrix& id, double rho);

// The same from per-cluster pieces of X and y; p is the columns of X and N
// the number of observations.
mat_and_scalar glsbeta_sig2(const clusters& x, const clusters& y, int p, int N, double rho);

#endif
