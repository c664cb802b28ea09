/*
 * Diagonalizes a small symmetric matrix by plane rotations and rebuilds functions of that matrix
 * from the result. symeig turns a full working copy towards diagonal form and applies the same
 * rotations to vectors, which starts as the identity, so a itself is never changed. symfun takes
 * the finished pair and maps f over the eigenvalues. The eigenvalues are not sorted: value k
 * belongs to column k, and reordering one without the other breaks symfun.
 */
#include "symeig.h"

#include <cmath>

bool symeig(const matrix& a, matrix& values, matrix& vectors) {
  const int n = a.rows;
  matrix w = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) w(i, j) = w(j, i) = a(i, j);
  vectors = ident(n);
  values = newmat(n, 1);
  bool done = n < 2;
  for (int sweep_no = 0; sweep_no < 100 && !done; ++sweep_no) {
    // Both are sums of squares, so the 1e-30 bound below means an off-diagonal norm of 1e-15 of
    // the whole.
    double off = 0.0, all = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        all += w(i, j) * w(i, j);
        if (i != j) off += w(i, j) * w(i, j);
      }
    // Squares that overflow end here too, not only NaN or infinite input; values is not yet
    // filled.
    if (!std::isfinite(all)) return false;
    // rotations stall at a few ulps of the largest element
    if (off <= 1e-30 * all) {
      done = true;
      break;
    }
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) {
        const double apq = w(p, q);
        // An exact zero always passes this test, so theta below never divides by zero.
        if (std::fabs(apq) <= 1e-18 * (std::fabs(w(p, p)) + std::fabs(w(q, q)))) {
          w(p, q) = w(q, p) = 0.0;
          continue;
        }
        // the rotation that zeroes (p, q), with the smaller angle
        const double theta = (w(q, q) - w(p, p)) / (2 * apq);
        // For [2 1; 1 2], theta = 0, t = 1 and c = s = 0.7071, which leaves 1 and 3 on the
        // diagonal.
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; ++k) {
          const double wkp = w(k, p), wkq = w(k, q);
          w(k, p) = c * wkp - s * wkq;
          w(k, q) = s * wkp + c * wkq;
        }
        // The rows are turned after the columns and must read the columns' new values; together
        // the two passes form J' W J.
        for (int k = 0; k < n; ++k) {
          const double wpk = w(p, k), wqk = w(q, k);
          w(p, k) = c * wpk - s * wqk;
          w(q, k) = s * wpk + c * wqk;
        }
        for (int k = 0; k < n; ++k) {
          const double vkp = vectors(k, p), vkq = vectors(k, q);
          vectors(k, p) = c * vkp - s * vkq;
          vectors(k, q) = s * vkp + c * vkq;
        }
      }
  }
  for (int i = 0; i < n; ++i) values(i, 0) = w(i, i);
  // Convergence is tested only at the start of a sweep, so false can come with values filled in.
  return done;
}

matrix symfun(const matrix& values, const matrix& vectors, double (*f)(double)) {
  const int n = vectors.rows;
  matrix fv = newmat(n, 1);
  for (int k = 0; k < n; ++k) fv(k, 0) = f(values(k, 0));
  matrix out = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += vectors(i, k) * fv(k, 0) * vectors(j, k);
      // One sum serves both triangles, so the result is exactly symmetric.
      out(i, j) = out(j, i) = s;
    }
  return out;
}
