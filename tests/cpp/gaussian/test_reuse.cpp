// The loops over clusters build the terms of a correlation block once for a
// run of clusters whose blocks are the same, and read host arrays cluster by
// cluster where they are.  Both must give exactly what building every block
// afresh from split pieces gives.
#include <cmath>
#include <cstring>
#include <limits>

#include "gaussian/structured.h"
#include "helpers.h"

namespace {

typedef std::vector<matrix> pieces;

// Same shape and the same bits in every element (any NaN matches any NaN).
::testing::AssertionResult identical(const matrix& a, const matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols) return ::testing::AssertionFailure() << "shapes differ";
  for (int i = 0; i < a.rows * a.cols; ++i) {
    const double x = a.data[i], y = b.data[i];
    if (std::isnan(x) && std::isnan(y)) continue;
    if (std::memcmp(&x, &y, sizeof x) != 0)
      return ::testing::AssertionFailure() << "element " << i << ": " << x << " vs " << y;
  }
  return ::testing::AssertionSuccess();
}

// The two models under other names: never assumed to repeat themselves, so
// every cluster's block is built afresh.
matrix fresh_cs(const matrix& par, const matrix& piece) { return cs_block(par, piece); }
matrix fresh_dec(const matrix& par, const matrix& times) { return dec_block(par, times); }

TEST(GaussianReuse, WhenABlockRepeats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const matrix t = col({0, 1.5, 3});
  struct row {
    const char* what;
    corr_block f;
    matrix a, b;
    bool same;
  } rows[] = {
      {"cs, same size", cs_block, newmat(3, 2), newmat(3, 5), true},
      {"cs, other size", cs_block, newmat(3, 1), newmat(2, 1), false},
      {"dec, same times", dec_block, t, col({0, 1.5, 3}), true},
      {"dec, one time differs", dec_block, t, col({0, 1.5, 3.0000001}), false},
      {"dec, signed zeros", dec_block, col({0.0, 2}), col({-0.0, 2}), true},
      {"dec, NaN time", dec_block, col({nan, 2}), col({nan, 2}), false},
      {"dec, other size", dec_block, t, col({0, 1.5}), false},
      {"another model", fresh_dec, t, t, false},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(same_block(c.f, c.a, c.b), c.same);
    block_memo m;
    EXPECT_FALSE(reuse_block(m, c.f, c.a));
    EXPECT_EQ(reuse_block(m, c.f, c.b), c.same);
  }
  // the memo follows the last block built
  block_memo m;
  EXPECT_FALSE(reuse_block(m, dec_block, t));
  EXPECT_FALSE(reuse_block(m, dec_block, col({0, 2})));
  EXPECT_TRUE(reuse_block(m, dec_block, col({0, 2})));
  EXPECT_FALSE(reuse_block(m, dec_block, t));
}

// Clusters of sizes 4, 4, 3, 4, 4, 1, 4, 4 with the times of most
// repeating, and one cluster whose times differ from its neighbours' only in
// the last digit.
struct repeats {
  matrix X, y, id, times;
};
repeats repeat_data() {
  const std::vector<std::vector<double>> t = {{0, 1, 2.5, 4},
                                              {0, 1, 2.5, 4},
                                              {0, 1, 2.5},
                                              {0, 1, 2.5, 4},
                                              {0, 1, 2.5, 4.000000000000001},
                                              {7},
                                              {0, 1, 2.5, 4},
                                              {2, 2.5, 3, 5}};
  int n = 0;
  for (const auto& c : t) n += static_cast<int>(c.size());
  repeats d{newmat(n, 2), newmat(n, 1), newmat(n, 1), newmat(n, 1)};
  int i = 0;
  for (std::size_t k = 0; k < t.size(); ++k)
    for (double v : t[k]) {
      d.id(i, 0) = static_cast<double>(k);
      d.times(i, 0) = v;
      d.X(i, 0) = 1;
      d.X(i, 1) = std::sin(1.3 * i);
      d.y(i, 0) = 0.5 + std::cos(0.7 * i + k);
      ++i;
    }
  return d;
}

TEST(GaussianReuse, RepeatedBlocksGiveTheFreshResults) {
  const repeats d = repeat_data();
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id), t = split_vec(d.times, d.id);
  const matrix beta = col({0.4, -0.2});
  for (const matrix& par : {col({0.6, 0.7}), col({0.3, 1.0}), col({0.8, 0.0005})}) {
    SCOPED_TRACE(par(1, 0));
    EXPECT_EQ(eval_det_bdmat(dec_block, par, t), eval_det_bdmat(fresh_dec, par, t));
    EXPECT_TRUE(identical(eval_quadform_bdmat(dec_block, par, x, t, 2),
                          eval_quadform_bdmat(fresh_dec, par, x, t, 2)));
    EXPECT_TRUE(identical(eval_wtd_inrprod(dec_block, par, x, y, t, 2, 1),
                          eval_wtd_inrprod(fresh_dec, par, x, y, t, 2, 1)));
    EXPECT_EQ(mvn_value(dec_block, par, x, y, t, beta, 1.3, d.y.rows),
              mvn_value(fresh_dec, par, x, y, t, beta, 1.3, d.y.rows));
  }
  const matrix rho = mat11(0.35);
  EXPECT_EQ(eval_det_bdmat(cs_block, rho, x), eval_det_bdmat(fresh_cs, rho, x));
  EXPECT_TRUE(identical(eval_quadform_bdmat(cs_block, rho, x, x, 2),
                        eval_quadform_bdmat(fresh_cs, rho, x, x, 2)));
  EXPECT_EQ(mvn_value(cs_block, rho, x, y, x, beta, 1.3, d.y.rows),
            mvn_value(fresh_cs, rho, x, y, x, beta, 1.3, d.y.rows));
}

// The blocks of one pass are those of the separate functions, in every
// branch of the exponent, at equal times and with a time that is NaN.
TEST(GaussianReuse, OnePassBlocksAreTheSeparateOnes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const matrix times[] = {col({0, 0.7, 1.9, 4.2}), col({1, 1, 3}), col({0, nan, 2})};
  for (double theta : {0.0, 0.0005, 0.6, 1.0, 1.0005, 2.3}) {
    for (const matrix& t : times) {
      SCOPED_TRACE(::testing::Message() << "theta " << theta << ", " << t.rows << " times");
      const matrix p = col({0.45, theta});
      matrix r, dg, dt, dgg, dtt, dgt;
      dec_set all;
      all.r = &r;
      all.dg = &dg;
      all.dt = &dt;
      all.dgg = &dgg;
      all.dtt = &dtt;
      all.dgt = &dgt;
      dec_blocks(p, t, all);
      EXPECT_TRUE(identical(r, dec(p, t)));
      EXPECT_TRUE(identical(dg, d_dec_d_gamma(p, t)));
      EXPECT_TRUE(identical(dt, d_dec_d_theta(p, t)));
      EXPECT_TRUE(identical(dgg, d2_dec_d_gamma2(p, t)));
      EXPECT_TRUE(identical(dtt, d2_dec_d_theta2(p, t)));
      EXPECT_TRUE(identical(dgt, d2_dec_d_gamma_d_theta(p, t)));
      // a block of the right shape is reused and every element rewritten
      matrix again = newmat(t.rows, t.rows);
      for (int i = 0; i < t.rows * t.rows; ++i) again.data[i] = -5;
      dec_set one;
      one.dt = &again;
      dec_blocks(p, t, one);
      EXPECT_TRUE(identical(again, dt));
    }
  }
}

// Clusters read from a column-major array by run boundaries are the pieces
// split gives.
TEST(GaussianReuse, HostArrayPiecesAreTheSplitPieces) {
  const repeats d = repeat_data();
  const std::vector<double> a = host(d.X);
  const pieces want = split_vec(d.X, d.id);
  std::vector<int> start = {0};
  for (const matrix& p : want) start.push_back(start.back() + p.rows);
  const clusters c(a.data(), d.X.rows, d.X.cols, start);
  ASSERT_EQ(c.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(identical(c.piece(k), want[k]));
  EXPECT_EQ(clusters(a.data(), 0, 2, std::vector<int>{0}).size(), 0u);
  EXPECT_EQ(clusters().size(), 0u);
}

// Compound symmetry read in place from host arrays (one loop over the rows
// of each cluster) gives the numbers of the loop over the split pieces, at
// cluster sizes 1 to 20 and up to 10 columns; clusters of other sizes in
// the second array are refused.
TEST(GaussianReuse, CompoundSymmetryInPlaceIsThePiecesNumbers) {
  std::vector<int> start = {0};
  for (int k = 0; k < 60; ++k) start.push_back(start.back() + 1 + (k * 7) % 20);
  const int n = start.back();
  for (int p : {1, 3, 10}) {
    matrix X = newmat(n, p), Z = newmat(n, 2);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < p; ++j) X(i, j) = std::sin(0.37 * i + j) * (1 + j);
      for (int j = 0; j < 2; ++j) Z(i, j) = std::cos(0.11 * i * (j + 1));
    }
    const std::vector<double> xa = host(X), za = host(Z);
    const clusters xh(xa.data(), n, p, start), zh(za.data(), n, 2, start);
    pieces xp, zp;
    for (std::size_t k = 0; k + 1 < start.size(); ++k) {
      xp.push_back(xh.piece(k));
      zp.push_back(zh.piece(k));
    }
    for (double rho : {-0.04, 0.0, 0.6}) {
      const matrix r = mat11(rho);
      EXPECT_TRUE(
          identical(quadform_sum(cs_block, r, xh, xh, p), quadform_sum(cs_block, r, xp, xp, p)));
      EXPECT_TRUE(identical(inrprod_sum(cs_block, r, xh, zh, xh, p, 2),
                            inrprod_sum(cs_block, r, xp, zp, xp, p, 2)));
    }
    std::vector<int> other = start;
    other[1] += 1;
    other[2] += 1;
    const clusters zo(za.data(), n, 2, other);
    EXPECT_THROW(inrprod_sum(cs_block, mat11(0.3), xh, zo, xh, p, 2), kelm_error);
  }
}

}  // namespace
