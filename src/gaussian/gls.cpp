#include "gls.h"

#include "corr.h"
#include "dec.h"

mat_and_scalar::mat_and_scalar() : scal(0.0) { mat = newmat(0, 0); }

mat_and_scalar::mat_and_scalar(const mat_and_scalar& o) : mat(o.mat), scal(o.scal) {}

mat_and_scalar::mat_and_scalar(matrix m, double s) : mat(m), scal(s) {}

mat_and_scalar::~mat_and_scalar() {
  mat = newmat(0, 0);
  scal = 0.0;
}

mat_and_scalar& mat_and_scalar::operator=(const mat_and_scalar& o) {
  mat = o.mat;
  scal = o.scal;
  return *this;
}

mat_and_scalar glsbeta_sig2(const std::vector<matrix>& x, const std::vector<matrix>& y, int p,
                            int N, double rho) {
  need_same_clusters(x, y);
  matrix A = newmat(p, p);
  matrix a = newmat(p, 1);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix c = transp(x[k]) * sweep(cs(rho, x[k].rows));
    A = A + c * x[k];
    a = a + c * y[k];
  }
  const matrix beta = sweep(A) * a;
  // The inverses are rebuilt rather than kept: memory stays at one block.
  matrix q = newmat(1, 1);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix w = sweep(cs(rho, x[k].rows));
    const matrix e = y[k] - x[k] * beta;
    q = q + (transp(e) * w) * e;
  }
  return mat_and_scalar(beta, q(0, 0) / static_cast<double>(N));
}

mat_and_scalar glsbeta_sig2(const matrix& X, const matrix& y, const matrix& id, double rho) {
  return glsbeta_sig2(split_vec(X, id), split_vec(y, id), X.cols, y.rows, rho);
}
