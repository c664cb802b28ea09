// Observed Hessian of F.  Per cluster, with A = S^-1 (K - S) S^-1 and
// B = S^-1 (2K - S) S^-1, K = r r':
//   bb  += 2 X' S^-1 X
//   bc_k += 2 X' S^-1 D_k S^-1 r
//   cc_jk += tr(S^-1 D_j B D_k) - tr(A H_jk)   for the 23 pairs with an H_jk.
#include "../gaussian/blocks.h"
#include "../gaussian/inplace.h"
#include "blocks.h"
#include "cluster_terms.h"
#include "model.h"

// The second derivatives H_jk depend on the cluster's times alone: they are
// built again only when the times change from one cluster to the next.
matrix abv_hess(const clusters& x, const clusters& y, const clusters& time, const matrix& beta,
                const matrix& parm) {
  const int p = beta.rows;
  // The second derivatives run trapped (a catcher count shared by all
  // threads, and a diagnostic line to the host): the blocks of this sum
  // run on the calling thread alone.
  const block_sums s = block_sum(
      time.size(), block_sums(23, {newmat(p, p), newmat(p, abv::ncov)}),
      [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y, tb = time;
        matrix& bb = acc.m[0];
        matrix& bc = acc.m[1];
        double* cc = acc.s.data();
        abv::cluster_builder cb = abv::make_builder(abv::with_derivs);
        matrix second[23];
        matrix r, x2, k, xt, q, km, t, a, b, xt2inv, u, col, inv_d_b[abv::ncov];
        for (int i = k0; i < k1; ++i) {
          const matrix& xi = xb.piece(i);
          const matrix& ti = tb.piece(i);
          resid_into(yb.piece(i), xi, beta, r);
          outer_into(r, r, k);
          const abv::cluster_cov& c = abv::build_terms(cb, parm, ti);
          tmult_into(xi, c.inv, xt);
          mult_into(xt, xi, q);
          scale_inplace(2.0, q);
          add_inplace(bb, q);
          minus_into(k, c.sigma, km);
          mult_into(c.inv, km, t);
          mult_into(t, c.inv, a);
          scale_into(2.0, k, km);
          sub_inplace(km, c.sigma);
          mult_into(c.inv, km, t);
          mult_into(t, c.inv, b);
          scale_into(2.0, xi, x2);
          tmult_into(x2, c.inv, xt2inv);
          for (int j = 0; j < abv::ncov; ++j) {
            mult_into(xt2inv, c.d[j], t);
            mult_into(t, c.inv, u);
            mult_into(u, r, col);
            for (int q2 = 0; q2 < p; ++q2) bc(q2, j) = bc(q2, j) + col(q2, 0);
            mult_into(c.inv, c.d[j], t);
            mult_into(t, b, inv_d_b[j]);
          }
          if (cb.rebuilt)
            for (int n = 0; n < 23; ++n) second[n] = abv::observed_pairs[n].second(parm, ti);
          for (int n = 0; n < 23; ++n) {
            const abv::pair_term& pt = abv::observed_pairs[n];
            const double first = trace_of_prod(inv_d_b[pt.j], c.d[pt.k]);
            const double sec = trace_of_prod(a, second[n]);
            cc[n] = cc[n] + (first - sec);
          }
        }
      },
      1);
  const matrix& bb = s.m[0];
  const matrix& bc = s.m[1];
  const double* cc = s.s.data();
  matrix h = newmat(abv::ncov, abv::ncov);
  for (int n = 0; n < 23; ++n) {
    const abv::pair_term& t = abv::observed_pairs[n];
    h(t.j, t.k) = cc[n];
    h(t.k, t.j) = cc[n];
  }
  return abv::assemble_hessian(bb, bc, h);
}
