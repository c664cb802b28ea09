// Observed Hessian of F.  Per cluster, with A = S^-1 (K - S) S^-1 and
// B = S^-1 (2K - S) S^-1, K = r r':
//   bb  += 2 X' S^-1 X
//   bc_k += 2 X' S^-1 D_k S^-1 r
//   cc_jk += tr(S^-1 D_j B D_k) - tr(A H_jk)   for the 23 pairs with an H_jk.
#include "blocks.h"
#include "cluster_terms.h"
#include "model.h"

matrix abv_hess(const pieces& x, const pieces& y, const pieces& time, const matrix& beta,
                const matrix& parm) {
  const int p = beta.rows;
  matrix bb = newmat(p, p);
  matrix bc = newmat(p, abv::ncov);
  double cc[23] = {0.0};
  for (std::size_t i = 0; i < time.size(); ++i) {
    const matrix r = y[i] - x[i] * beta;
    const matrix xt = transp(x[i]);
    const matrix k = r * transp(r);
    const abv::cluster_cov c = abv::cluster_terms(parm, time[i], true);
    bb += 2.0 * ((xt * c.inv) * x[i]);
    const matrix a = (c.inv * (k - c.sigma)) * c.inv;
    const matrix b = (c.inv * (2.0 * k - c.sigma)) * c.inv;
    const matrix xt2inv = (2.0 * xt) * c.inv;
    matrix inv_d_b[abv::ncov];
    for (int j = 0; j < abv::ncov; ++j) {
      const matrix col = ((xt2inv * c.d[j]) * c.inv) * r;
      for (int q = 0; q < p; ++q) bc(q, j) = bc(q, j) + col(q, 0);
      inv_d_b[j] = (c.inv * c.d[j]) * b;
    }
    for (int n = 0; n < 23; ++n) {
      const abv::pair_term& t = abv::observed_pairs[n];
      const double first = abv::trace_prod(inv_d_b[t.j], c.d[t.k]);
      const double second = abv::trace_prod(a, t.second(parm, time[i]));
      cc[n] = cc[n] + (first - second);
    }
  }
  matrix h = newmat(abv::ncov, abv::ncov);
  for (int n = 0; n < 23; ++n) {
    const abv::pair_term& t = abv::observed_pairs[n];
    h(t.j, t.k) = cc[n];
    h(t.k, t.j) = cc[n];
  }
  return abv::assemble_hessian(bb, bc, h);
}
