// The sums over clusters by blocks: the same bits on 1, 2 and 3 threads,
// with more clusters than one block holds.
#include <cstring>

#include "gaussian/blocks.h"
#include "gaussian/reml.h"
#include "gaussian/structured.h"
#include "helpers.h"

namespace {

// Checks that the clustered Gaussian sums do not depend on the thread count, down to the last bit.
// The test builds deterministic clusters, cuts design, response and times into one matrix per
// cluster, and passes these pieces to a helper that runs the cs and dec functions and stacks their
// results in one column. The column from one thread is the reference for those from two and three.
// The thread count is shared state, so it is set before each run and put back to one at the end.
typedef std::vector<matrix> pieces;

// Comparing bits is stricter than ==: 0.0 and -0.0 differ here, while two NaNs with the same bits
// agree. The shapes are tested first so that memcmp reads equal lengths.
bool same_bits(const matrix& a, const matrix& b) {
  return a.rows == b.rows && a.cols == b.cols &&
         std::memcmp(a.data, b.data, sizeof(double) * a.rows * a.cols) == 0;
}

// Every model function's results, flattened into one column.
matrix all_results(const pieces& x, const pieces& y, const pieces& t, const pieces& z) {
  const matrix beta = col({0.9, 0.3, -0.7});
  const double s2 = 1.3;
  matrix out = newmat(0, 1);
  auto put = [&](const matrix& m) {
    matrix c = newmat(m.rows * m.cols, 1);
    for (int i = 0; i < m.rows * m.cols; ++i) c(i, 0) = m.data[i];
    out = out / c;
  };
  auto put1 = [&](double v) { put(mat11(v)); };
  const int N = 0;
  put1(logdet_sum(cs_block, mat11(0.3), x));
  put(quadform_sum(cs_block, mat11(0.3), x, x, 3));
  put(inrprod_sum(cs_block, mat11(0.3), x, z, x, 3, 2));
  put1(m2ll_sum(cs_block, mat11(0.3), x, y, x, beta, s2, N));
  const mat_and_scalar g = glsbeta_sig2(x, y, 3, 10, 0.3);
  put(g.mat);
  put1(g.scal);
  const score_cs sc = score_mvg_cs(x, y, beta, s2, 0.3);
  put(sc.beta);
  put1(sc.sigma2);
  put1(sc.rho);
  const hess_cs hc = hess_mvg_cs(x, y, beta, s2, 0.3);
  put(hc.beta);
  put(hc.beta_rho);
  put1(hc.sigma2 + hc.sigma2_rho + hc.rho);
  put(xrx_logdet_cs(x, 0.3, 3).hess);
  const matrix a = quadform_sum(cs_block, mat11(0.3), x, x, 3);
  put(reml_score_cs(x, y, beta, s2, 0.3, a).grad);
  put(reml_hess_mvg_cs(x, y, beta, s2, 0.3).xrx.hess);
  for (const matrix& p : {col({0.6, 1.0}), col({0.6, 0.7})}) {
    put1(logdet_sum(dec_block, p, t));
    put(inrprod_sum(dec_block, p, x, z, t, 3, 2));
    put1(m2ll_sum(dec_block, p, x, y, t, beta, s2, N));
    put(score_mvg_dec(x, y, t, beta, s2, p));
    const hess_dec hd = hess_mvg_dec(x, y, t, beta, s2, p);
    put(hd.beta_gamma);
    put(hd.corr);
    put1(hd.sigma2 + hd.sigma2_gamma + hd.sigma2_theta);
    const xrx_terms r = xrx_logdet_dec(x, t, p, 3);
    put(r.grad);
    put(r.hess);
    put(reml_score_dec(x, y, t, beta, s2, p, quadform_sum(dec_block, p, x, t, 3)).grad);
    const reml_hess_dec fh = reml_hess_mvg_dec(x, y, t, beta, s2, p);
    put(fh.xwr);
    put(fh.xrx.hess);
  }
  return out;
}

TEST(GaussianThreads, SameBitsOnAnyNumberOfThreads) {
  // Two full blocks and a partial one of 7 clusters, so that three threads can each have a block.
  const int K = 2 * gee_block_clusters + 7;
  int n = 0;
  for (int k = 0; k < K; ++k) n += 1 + k % 4;
  gdata d{newmat(n, 3), newmat(n, 1), newmat(n, 1), newmat(n, 1)};
  for (int k = 0, i = 0; k < K; ++k)
    for (int j = 0; j <= k % 4; ++j, ++i) {
      d.id(i, 0) = k;
      // The offset lies between 0 and 0.3, so times within a cluster increase, at least 0.7 apart.
      d.times(i, 0) = j + 0.3 * std::fabs(std::sin(1.7 * i));
      d.X(i, 0) = 1;
      d.X(i, 1) = d.times(i, 0);
      d.X(i, 2) = std::cos(0.9 * i);
      d.y(i, 0) = 1 + std::sin(2.3 * i) + 0.4 * std::cos(1.1 * k);
    }
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id), t = split_vec(d.times, d.id);
  const pieces z = split_vec(d.y || d.times, d.id);
  set_gauss_threads(1);
  const matrix one = all_results(x, y, t, z);
  for (int threads : {2, 3}) {
    SCOPED_TRACE(threads);
    set_gauss_threads(threads);
    EXPECT_TRUE(same_bits(all_results(x, y, t, z), one));
  }
  set_gauss_threads(1);
}

}  // namespace
