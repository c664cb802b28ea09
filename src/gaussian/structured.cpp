#include "structured.h"

#include <cmath>

#include "../matrix/interrupt.h"
#include "blocks.h"
#include "inplace.h"
#include "lik.h"

const corr_inv& inv_for(inv_memo& m, corr_block f, const matrix& par, const matrix& piece) {
  m.fresh = !reuse_block(m.memo, f, piece);
  if (m.fresh) {
    kelm_poll();
    inv_of(f, par, piece, m.w);
  }
  return m.w;
}

double logdet_sum(corr_block f, const matrix& par, const clusters& blocks) {
  const block_sums s =
      block_sum(blocks.size(), block_sums(1, {}), [&](int k0, int k1, block_sums& acc) {
        const clusters bl = blocks;
        inv_memo im;
        for (int k = k0; k < k1; ++k) acc.s[0] = inv_for(im, f, par, bl.piece(k)).logdet + acc.s[0];
      });
  return s.s[0];
}

namespace {
// sum over clusters of X_k' R_k^-1 Z_k
matrix weighted(corr_block f, const matrix& par, const clusters& x, const clusters& z,
                const clusters& blocks, int p, int q) {
  const block_sums s =
      block_sum(x.size(), block_sums(0, {newmat(p, q)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, zb = z, bl = blocks;
        inv_memo im;
        matrix wz, term;
        for (int k = k0; k < k1; ++k) {
          const corr_inv& w = inv_for(im, f, par, bl.piece(k));
          inv_apply(w, zb.piece(k), wz);
          tmult_into(xb.piece(k), wz, term);
          plus_inplace(acc.m[0], term);
        }
      });
  return s.m[0];
}
}  // namespace

matrix quadform_sum(corr_block f, const matrix& par, const clusters& x, const clusters& blocks,
                    int p) {
  need_same_clusters(x, blocks);
  return weighted(f, par, x, x, blocks, p, p);
}

matrix inrprod_sum(corr_block f, const matrix& par, const clusters& x, const clusters& z,
                   const clusters& blocks, int p, int q) {
  need_same_clusters(x, z);
  need_same_clusters(x, blocks);
  return weighted(f, par, x, z, blocks, p, q);
}

double m2ll_sum(corr_block f, const matrix& par, const clusters& x, const clusters& y,
                const clusters& blocks, const matrix& beta, double sigma2, int N) {
  need_same_clusters(x, y);
  need_same_clusters(x, blocks);
  const double ls = std::log(sigma2);
  const block_sums s = block_sum(x.size(), block_sums(1, {}), [&](int k0, int k1, block_sums& acc) {
    const clusters xb = x, yb = y, bl = blocks;
    inv_memo im;
    matrix r, wr;
    for (int k = k0; k < k1; ++k) {
      const corr_inv& w = inv_for(im, f, par, bl.piece(k));
      resid_into(yb.piece(k), xb.piece(k), beta, r);
      inv_apply(w, r, wr);
      double q = 0.0;
      for (int i = 0; i < r.rows; ++i) q = q + r(i, 0) * wr(i, 0);
      acc.s[0] = acc.s[0] + (q / sigma2 + (r.rows * ls + w.logdet));
    }
  });
  return s.s[0] + N * mvn_log_2pi;
}
