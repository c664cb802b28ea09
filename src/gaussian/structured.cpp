/*
 * Sums log determinants, weighted cross products X' R^-1 Z and minus twice the log-likelihood over
 * clusters. Each sum is split into ranges by block_sum, and a range keeps its own inverse and work
 * matrices, reusing the inverse while the block stays the same. The cross products take a shorter
 * path on plain arrays for compound symmetry when the inputs allow it.
 */
#include "structured.h"

#include <cmath>

#include "../matrix/interrupt.h"
#include "blocks.h"
#include "inplace.h"
#include "lik.h"

// The result refers to m.w, so the next build on the same memo overwrites it. reuse_block is not
// given par, so a memo must serve one parameter value; the callers here keep it local to a range,
// where par is fixed.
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
// Compound symmetry on host arrays: the terms below read in place, each
// cluster's R^-1 Z (inv_apply's equicorrelation form: a z + b 1'z), its
// product with X (each element summed over the rows in order from 0.0, as
// tmult_into) and the sum (as plus_inplace), without copying the rows.
matrix weighted_cs(double rho, const clusters& x, const clusters& z, const clusters& blocks, int p,
                   int q) {
  // The inputs are laid out by column (element i + j * stride), while the result is filled by row
  // (i * q + j).
  const double *xa = x.host(), *za = z.host();
  const size_t xs = x.stride(), zs = z.stride();
  const block_sums s =
      block_sum(x.size(), block_sums(0, {newmat(p, q)}), [&](int k0, int k1, block_sums& acc) {
        corr_inv w;
        int built = -1;  // the size whose inverse w holds
        std::vector<double> wz, sums(q);
        double* out = acc.m[0].data;
        for (int k = k0; k < k1; ++k) {
          const int m = x.rows(k);
          // Must come before the loops, which read m rows through raw pointers and would run into
          // other rows if z's piece were shorter.
          if (z.rows(k) != m || blocks.rows(k) != m) kelm_raise(30);
          if (m != built) {
            kelm_poll();
            inv_equi(rho, m, w);
            built = m;
          }
          const double* xk = xa + x.first(k);
          const double* zk = za + z.first(k);
          wz.resize(static_cast<size_t>(m) * q);
          for (int j = 0; j < q; ++j) {
            // For m = 2 and rho = 0.5, a is 2 and b is -2/3: a column (1, 2) has t = 3 and becomes
            // (0, 2).
            double t = 0.0;
            for (int i = 0; i < m; ++i) t = t + zk[i + j * zs];
            for (int i = 0; i < m; ++i)
              wz[i + static_cast<size_t>(j) * m] = w.a * zk[i + j * zs] + w.b * t;
          }
          for (int i = 0; i < p; ++i)
            for (int j = 0; j < q; ++j) {
              const double* wj = wz.data() + static_cast<size_t>(j) * m;
              double t = 0.0;
              for (int r = 0; r < m; ++r) t = t + xk[r + i * xs] * wj[r];
              out[static_cast<size_t>(i) * q + j] = out[static_cast<size_t>(i) * q + j] + t;
            }
        }
      });
  return s.m[0];
}

// sum over clusters of X_k' R_k^-1 Z_k
matrix weighted(corr_block f, const matrix& par, const clusters& x, const clusters& z,
                const clusters& blocks, int p, int q) {
  // The plain-array path needs host arrays and equal cluster counts for all three inputs;
  // otherwise the general loop below works through the pieces.
  if (f == cs_block && x.host() && z.host() && blocks.host() && x.size() == z.size() &&
      x.size() == blocks.size())
    return weighted_cs(par(0, 0), x, z, blocks, p, q);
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
      // log det V_k is n_k log sigma2 + log det R_k: 3 rows at sigma2 = 2 add 3 log 2 to w.logdet.
      acc.s[0] = acc.s[0] + (q / sigma2 + (r.rows * ls + w.logdet));
    }
  });
  // The constant is added once, outside the ranges, so N has to be the total number of rows over
  // all clusters.
  return s.s[0] + N * mvn_log_2pi;
}
