#include "gls.h"

#include "corr.h"
#include "dec.h"
#include "inplace.h"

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

// The inverse block depends on the cluster size alone: it is rebuilt only
// when the size changes, so memory stays at one block.
mat_and_scalar glsbeta_sig2(const clusters& x, const clusters& y, int p, int N, double rho) {
  need_same_clusters(x, y);
  matrix A = newmat(p, p);
  matrix a = newmat(p, 1);
  matrix w, c, term;
  int size = -1;
  auto inverse_for = [&](int n) {
    if (n != size) {
      w = cs(rho, n);
      isweep(w);
      size = n;
    }
  };
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& xk = x.piece(k);
    inverse_for(xk.rows);
    tmult_into(xk, w, c);
    mult_into(c, xk, term);
    plus_inplace(A, term);
    mult_into(c, y.piece(k), term);
    plus_inplace(a, term);
  }
  const matrix beta = sweep(A) * a;
  matrix e, q = newmat(1, 1);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& xk = x.piece(k);
    inverse_for(xk.rows);
    resid_into(y.piece(k), xk, beta, e);
    tmult_into(e, w, c);
    mult_into(c, e, term);
    plus_inplace(q, term);
  }
  return mat_and_scalar(beta, q(0, 0) / static_cast<double>(N));
}

mat_and_scalar glsbeta_sig2(const matrix& X, const matrix& y, const matrix& id, double rho) {
  return glsbeta_sig2(split_vec(X, id), split_vec(y, id), X.cols, y.rows, rho);
}
