#include "equi.h"

#include "basic_corr.h"
#include "pieces.h"

namespace {
// alpha + h: one row per row of alpha, h plus its first-column element.
matrix shifted(const matrix& alpha, double h) {
  if (alpha.rows > 0 && alpha.cols < 1) kelm_raise(44);
  matrix s = newmat(alpha.rows, 1);
  for (int i = 0; i < alpha.rows; ++i) s(i, 0) = h + alpha(i, 0);
  return s;
}

matrix unit_lower(const matrix& s) { return lowutri(LDLt(s)); }
}  // namespace

matrix diffL(gee_inverse f, const matrix& alpha, int n, const matrix& times, double h) {
  const matrix s0 = f(alpha, n, times);
  const matrix s1 = f(shifted(alpha, h), n, times);
  return (unit_lower(s1) - unit_lower(s0)) * (1.0 / h);
}

matrix diffLK(gee_inverse f, const matrix& alpha, int n, const matrix& times, double h) {
  const matrix k = Kmat(n);
  const matrix t0 = (k * f(alpha, n, times)) * k;
  const matrix t1 = (k * f(shifted(alpha, h), n, times)) * k;
  const matrix u0 = (k * unit_lower(t0)) * k;
  const matrix u1 = (k * unit_lower(t1)) * k;
  return (u1 - u0) * (1.0 / h);
}

matrix UJ_equi_eval(const matrix& r, const matrix& id, const matrix& times, double, int,
                    const matrix& alpha) {
  const double h = 1e-6;
  const int m = cluscount(id);
  const std::vector<matrix> rs = cluster_pieces(r, id, m);
  const std::vector<matrix> ts = cluster_pieces(times, id, m);
  double u = 0;
  for (int c = 0; c < m; ++c) {
    const matrix &rc = rs[c], &tc = ts[c];
    const int n = rc.rows;
    const matrix k = Kmat(n);
    const matrix rt = transp(rc);

    const matrix dl = diffL(exinv, alpha, n, tc, h);
    const matrix s = exinv(alpha, n, tc);
    const matrix ld = LDLt(s);
    const matrix d = form_diag(extract_diag(ld));
    const matrix l = lowutri(ld);

    const matrix du = diffLK(exinv, alpha, n, tc, h);
    const matrix sk = (k * s) * k;
    const matrix ldk = LDLt(sk);
    const matrix dk = form_diag(extract_diag(ldk));
    const matrix lk = lowutri(ldk);
    const matrix ut = transp((k * lk) * k);

    const double t1 = ((((rt * dl) * d) * transp(l)) * rc)(0, 0);
    const double t2 = ((((((rt * du) * k) * dk) * k) * ut) * rc)(0, 0);
    u = (t1 + t2) + u;
  }
  return transp(make_row(u, 0.0, 0.0));
}
