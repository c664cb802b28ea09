// Block-diagonal evaluators, generalized least squares and minus twice the
// log-likelihood, against references computed cluster by cluster with an
// independent elimination (helpers.h) or against closed forms.
#include "helpers.h"

namespace {

using gauss_tol::algebra;
using gauss_tol::exact;

typedef std::vector<matrix> pieces;

// sum_k A_k' W_k B_k with W_k the reference inverse of block(k)
template <class Block>
matrix ref_inner(const pieces& a, const pieces& b, Block block) {
  matrix acc = newmat(a.empty() ? 0 : a[0].cols, b.empty() ? 0 : b[0].cols);
  for (std::size_t k = 0; k < a.size(); ++k)
    acc = acc + (transp(a[k]) * ref_inverse(block(k))) * b[k];
  return acc;
}

TEST(GaussianEvaluators, AgainstReference) {
  const gdata d = sample_data();
  const pieces x = split_vec(d.X, d.id), t = split_vec(d.times, d.id);
  const pieces z = split_vec(d.y || d.times, d.id);
  const double rho = 0.35;
  const matrix p = col({0.6, 1.4});
  auto csb = [&](std::size_t k) { return cs(rho, x[k].rows); };
  auto decb = [&](std::size_t k) { return dec(p, t[k]); };
  double ld_cs = 0, ld_dec = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    ld_cs += ref_logdet(csb(k));
    ld_dec += ref_logdet(decb(k));
  }
  EXPECT_TRUE(near_rel(eval_det_bdmat(cs_block, mat11(rho), x), ld_cs, algebra));
  EXPECT_TRUE(near_rel(eval_det_bdmat(dec_block, p, t), ld_dec, algebra));
  EXPECT_TRUE(
      near_rel(eval_quadform_bdmat(cs_block, mat11(rho), x, x, 3), ref_inner(x, x, csb), algebra));
  EXPECT_TRUE(near_rel(eval_quadform_bdmat(dec_block, p, x, t, 3), ref_inner(x, x, decb), algebra));
  EXPECT_TRUE(near_rel(eval_wtd_inrprod(cs_block, mat11(rho), x, z, x, 3, 2), ref_inner(x, z, csb),
                       algebra));
  EXPECT_TRUE(
      near_rel(eval_wtd_inrprod(dec_block, p, x, z, t, 3, 2), ref_inner(x, z, decb), algebra));
  // the quadratic form is symmetric up to rounding
  const matrix q = eval_quadform_bdmat(dec_block, p, x, t, 3);
  EXPECT_TRUE(near_rel(q, transp(q), algebra));
}

TEST(GaussianEvaluators, CompoundSymmetryClosedFormAndRuns) {
  // (1, 1, 2, 2, 1) is three clusters of sizes 2, 2, 1; a cluster of size m
  // contributes log((1 - rho)^(m - 1) (1 + (m - 1) rho))
  const matrix id = col({1, 1, 2, 2, 1});
  const pieces c = split_vec(id, id);
  ASSERT_EQ(c.size(), 3u);
  const double rho = 0.4;
  auto term = [&](int m) { return std::log(std::pow(1 - rho, m - 1) * (1 + (m - 1) * rho)); };
  EXPECT_TRUE(near_rel(eval_det_bdmat(cs_block, mat11(rho), c), 2 * term(2) + term(1), exact));
  // rho = 0 and clusters of size 1: X' X and X' Z, log-determinant 0
  const gdata d = sample_data();
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id);
  EXPECT_EQ(eval_det_bdmat(cs_block, mat11(0.0), x), 0.0);
  EXPECT_TRUE(
      near_rel(eval_wtd_inrprod(cs_block, mat11(0.0), x, y, x, 3, 1), transp(d.X) * d.y, algebra));
  const matrix own = col({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  const pieces single = split_vec(d.X, own);
  EXPECT_EQ(eval_det_bdmat(cs_block, mat11(0.7), single), 0.0);
  EXPECT_TRUE(near_rel(eval_quadform_bdmat(cs_block, mat11(0.7), single, single, 3),
                       transp(d.X) * d.X, algebra));
  // no clusters: zero results of the stated shapes
  EXPECT_EQ(eval_det_bdmat(cs_block, mat11(0.7), {}), 0.0);
  EXPECT_TRUE(near_rel(eval_quadform_bdmat(cs_block, mat11(0.7), {}, {}, 3), newmat(3, 3), 0));
  EXPECT_TRUE(near_rel(eval_wtd_inrprod(cs_block, mat11(0.7), {}, {}, {}, 3, 2), newmat(3, 2), 0));
}

// Damped exponential with theta below 0.001 is compound symmetry at rho = gamma.
TEST(GaussianEvaluators, SmallThetaIsCompoundSymmetry) {
  const gdata d = sample_data();
  const pieces x = split_vec(d.X, d.id), t = split_vec(d.times, d.id);
  const matrix p = col({0.45, 0.0007});
  EXPECT_TRUE(near_rel(eval_quadform_bdmat(dec_block, p, x, t, 3),
                       eval_quadform_bdmat(cs_block, mat11(0.45), x, x, 3), exact));
  EXPECT_EQ(tesk_mvnlik(d.X, d.y, d.id, d.times, col({1, 0.5, -0.8}), p, 1.3),
            mvnlik(d.X, d.y, d.id, col({1, 0.5, -0.8}), 1.3, 0.45));
}

TEST(GaussianGls, EstimateAndVariance) {
  const gdata d = sample_data();
  const matrix ols = sweep(transp(d.X) * d.X) * (transp(d.X) * d.y);
  const matrix e = d.y - d.X * ols;
  const double rss = (transp(e) * e)(0, 0);
  // rho = 0: ordinary least squares with divisor N (18), not N - p
  mat_and_scalar f = glsbeta_sig2(d.X, d.y, d.id, 0.0);
  EXPECT_TRUE(near_rel(f.mat, ols, algebra));
  EXPECT_TRUE(near_rel(f.scal, rss / 18, algebra));
  // clusters of size 1: the same, whatever rho
  const matrix own = col({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  f = glsbeta_sig2(d.X, d.y, own, 0.6);
  EXPECT_TRUE(near_rel(f.mat, ols, algebra));
  EXPECT_TRUE(near_rel(f.scal, rss / 18, algebra));
  // general rho: the normal equations with the reference inverses
  const double rho = 0.3;
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id);
  auto csb = [&](std::size_t k) { return cs(rho, x[k].rows); };
  const matrix beta = ref_inverse(ref_inner(x, x, csb)) * ref_inner(x, y, csb);
  const mat_and_scalar g = glsbeta_sig2(d.X, d.y, d.id, rho);
  EXPECT_TRUE(near_rel(g.mat, beta, algebra));
  const pieces r = split_vec(d.y - d.X * beta, d.id);
  EXPECT_TRUE(near_rel(g.scal, ref_inner(r, r, csb)(0, 0) / 18, algebra));
  // responses on the plane X b: b comes back and the variance is 0
  const matrix b = col({2, -1, 0.5});
  const mat_and_scalar exactfit = glsbeta_sig2(d.X, d.X * b, d.id, rho);
  EXPECT_TRUE(near_rel(exactfit.mat, b, algebra));
  EXPECT_NEAR(exactfit.scal, 0.0, algebra);
}

TEST(GaussianGls, InterceptOnlyIsTheMean) {
  const matrix y = col({1, 4, 2, 7});
  const mat_and_scalar f = glsbeta_sig2(col({1, 1, 1, 1}), y, col({5, 5, 5, 5}), 0.25);
  EXPECT_TRUE(near_rel(f.mat(0, 0), 3.5, exact));
  const matrix e = y - 3.5 * col({1, 1, 1, 1});
  EXPECT_TRUE(near_rel(f.scal, (transp(e) * ref_inverse(cs(0.25, 4)) * e)(0, 0) / 4, algebra));
}

TEST(GaussianGls, ValuePairOwnsItsMatrix) {
  mat_and_scalar a;
  EXPECT_EQ(a.mat.rows, 0);
  EXPECT_EQ(a.scal, 0.0);
  matrix m = col({1, 2});
  mat_and_scalar b(m, 3.0);
  m(0, 0) = 9;
  mat_and_scalar c(b);
  b.mat(1, 0) = 8;
  EXPECT_EQ(c.mat(0, 0), 1.0);
  EXPECT_EQ(c.mat(1, 0), 2.0);
  EXPECT_EQ(c.scal, 3.0);
}

TEST(GaussianLikelihood, AgainstReference) {
  const gdata d = sample_data();
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id), t = split_vec(d.times, d.id);
  const matrix beta = col({0.9, 0.45, -0.7});
  const double s2 = 0.8, rho = 0.3;
  const matrix p = col({0.55, 1.6});
  double want_cs = 18 * std::log(2 * M_PI), want_dec = want_cs;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix r = y[k] - x[k] * beta;
    const matrix vc = s2 * cs(rho, x[k].rows), vd = s2 * dec(p, t[k]);
    want_cs += ref_logdet(vc) + (transp(r) * ref_inverse(vc) * r)(0, 0);
    want_dec += ref_logdet(vd) + (transp(r) * ref_inverse(vd) * r)(0, 0);
  }
  EXPECT_TRUE(near_rel(mvnlik(d.X, d.y, d.id, beta, s2, rho), want_cs, algebra));
  EXPECT_TRUE(near_rel(tesk_mvnlik(d.X, d.y, d.id, d.times, beta, p, s2), want_dec, algebra));
  EXPECT_EQ(mvn_log_2pi, std::log(2 * M_PI));
}

TEST(GaussianLikelihood, ClosedFormsAndClusterLabels) {
  const gdata d = sample_data();
  const matrix beta = col({0.9, 0.45, -0.7});
  const matrix r = d.y - d.X * beta;
  const double s2 = 1.7, c = mvn_log_2pi;
  // clusters of size 1: sum r^2 / s2 + N log s2 + N c, whatever the correlation
  const matrix own = col({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  const double want = (transp(r) * r)(0, 0) / s2 + 18 * std::log(s2) + 18 * c;
  EXPECT_TRUE(near_rel(mvnlik(d.X, d.y, own, beta, s2, 0.6), want, algebra));
  EXPECT_TRUE(
      near_rel(tesk_mvnlik(d.X, d.y, own, d.times, beta, col({0.3, 2}), s2), want, algebra));
  // an exact fit with unit variance and no correlation: N log(2 pi)
  EXPECT_TRUE(near_rel(mvnlik(d.X, d.X * beta, d.id, beta, 1.0, 0.0), 18 * c, algebra));
  // no observations
  EXPECT_EQ(mvnlik(newmat(0, 3), newmat(0, 1), newmat(0, 1), beta, s2, 0.3), 0.0);
  // other labels with the same runs give the same value; a new label for
  // the second half of a cluster cuts it in two and changes the value
  matrix relabel = d.id, cut = d.id;
  for (int i = 0; i < relabel.rows; ++i) relabel(i, 0) = -3.5 * d.id(i, 0);
  cut(17, 0) = 99;  // last row of the last cluster (size 3)
  const double v = mvnlik(d.X, d.y, d.id, beta, s2, 0.4);
  EXPECT_EQ(mvnlik(d.X, d.y, relabel, beta, s2, 0.4), v);
  EXPECT_FALSE(near_rel(mvnlik(d.X, d.y, cut, beta, s2, 0.4), v, 1e-6));
}

// Pieces that do not come from the same clusters raise a matrix error
// before any piece is read past the end.
TEST(GaussianPieces, DisagreeingPiecesRaise) {
  const gdata d = sample_data();
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id);
  pieces short_y(y.begin(), y.end() - 1);
  kelm_catcher on;
  auto code = [](auto f) {
    try {
      f();
    } catch (const kelm_error& e) {
      return e.code;
    }
    return 0;
  };
  const matrix beta = col({1, 0, 0});
  EXPECT_EQ(code([&] { mvn_value(cs_block, mat11(0.2), x, short_y, x, beta, 1, 18); }), 39);
  EXPECT_EQ(code([&] { glsbeta_sig2(x, short_y, 3, 18, 0.2); }), 39);
  EXPECT_EQ(code([&] { score_mvg_cs(x, short_y, beta, 1, 0.2); }), 39);
  EXPECT_EQ(code([&] { hess_mvg_dec(x, y, short_y, beta, 1, col({0.5, 1})); }), 39);
  // a piece with the wrong number of rows fails in the matrix algebra
  pieces odd = y;
  odd[2] = newmat(odd[2].rows + 1, 1);
  EXPECT_NE(code([&] { score_mvg_dec(x, y, odd, beta, 1, col({0.5, 1})); }), 0);
}

}  // namespace
