// Log-determinant and weighted inner product summed over clusters.  Sigma
// and its inverse are built again only when a cluster's times differ from
// the previous cluster's (see cluster_builder).
#include <cmath>

#include "../gaussian/blocks.h"
#include "../gaussian/corr_inv.h"
#include "../gaussian/inplace.h"
#include "bivariate.h"
#include "cluster_terms.h"
#include "model.h"

double abv_log_det(const clusters& time, const matrix& parm) {
  const block_sums s =
      block_sum(time.size(), block_sums(1, {}), [&](int k0, int k1, block_sums& acc) {
        const clusters tb = time;
        double ld = 0.0;
        abv::cluster_builder cb = abv::make_builder(abv::sigma_only);
        for (int i = k0; i < k1; ++i) {
          const abv::cluster_cov& c = abv::build_terms(cb, parm, tb.piece(i));
          if (cb.rebuilt) {
            // from the logarithms of the pivots: their product underflows
            // for large clusters
            matrix w = c.sigma;
            ld = isweep_logdet(w);
          }
          acc.s[0] = acc.s[0] + ld;
        }
      });
  return s.s[0];
}

matrix abv_wtd_inrprod(const clusters& x, const clusters& z, const clusters& time,
                       const matrix& parm, int p, int q) {
  const block_sums s =
      block_sum(time.size(), block_sums(0, {newmat(p, q)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, zb = z, tb = time;
        abv::cluster_builder cb = abv::make_builder(abv::with_inverse);
        matrix xt, term;
        for (int i = k0; i < k1; ++i) {
          const abv::cluster_cov& c = abv::build_terms(cb, parm, tb.piece(i));
          tmult_into(xb.piece(i), c.inv, xt);
          mult_into(xt, zb.piece(i), term);
          add_inplace(acc.m[0], term);
        }
      });
  return s.m[0];
}
