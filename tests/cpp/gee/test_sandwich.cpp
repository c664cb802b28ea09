// The covariance pass: symmetric roots, the whitened cluster, the scores of
// the corrected types, and the pass against the fit's own covariances at
// convergence.  Expected values are the defining identities.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "build.h"
#include "gee/gee.h"
#include "gee/sandwich.h"
#include "gee/symeig.h"
#include "host/gee_vcov.h"
#include "host/guard.h"
#include "tolerances.h"

namespace {

double square_root(double x) { return std::sqrt(x); }

TEST(GeeSandwich, SymmetricEigenAndRoots) {
  const matrix a =
      rows_of(4, 4, {4, 1, 0.5, 0.2, 1, 3, 0.3, 0.1, 0.5, 0.3, 2, 0.4, 0.2, 0.1, 0.4, 1});
  matrix values, vectors;
  ASSERT_TRUE(symeig(a, values, vectors));
  expect_matrix_near(transp(vectors) * vectors, ident(4), gee_tol::algebra, "Q'Q = I");
  expect_matrix_near(symfun(values, vectors, [](double x) { return x; }), a, gee_tol::algebra,
                     "Q L Q' = a");
  const matrix root = symfun(values, vectors, square_root);
  expect_matrix_near(root * root, a, gee_tol::algebra, "root squared");
  // a diagonal matrix needs no rotation; 1 x 1 is its own decomposition
  ASSERT_TRUE(symeig(rows_of(2, 2, {2, 0, 0, 5}), values, vectors));
  expect_matrix_near(values, rows_of(2, 1, {2, 5}), 0, "diagonal");
  ASSERT_TRUE(symeig(mat11(3.0), values, vectors));
  expect_matrix_near(values, mat11(3.0), 0, "1 x 1");
  EXPECT_FALSE(symeig(rows_of(2, 2, {1, NAN, NAN, 1}), values, vectors));
}

TEST(GeeSandwich, WhitenedClusterAndScores) {
  const matrix b = rows_of(3, 2, {1, 0.2, 1, -0.5, 1, 1.3});
  const matrix r = rows_of(3, 1, {0.4, -1.1, 0.6});
  const matrix rinv = exinv(mat11(0.4), 3, matrix());
  matrix w, s;
  ASSERT_TRUE(sandwich_whiten(b, r, rinv, w, s));
  expect_matrix_near(transp(w) * w, (transp(b) * rinv) * b, gee_tol::algebra, "W'W");
  expect_matrix_near(transp(w) * s, (transp(b) * rinv) * r, gee_tol::algebra, "W's");
  // Mt from this cluster and another: md's score is W' (I - G)^-1 s
  const matrix mt = sweep(2.0 * (transp(w) * w) + ident(2));
  matrix u_md, u_kc, u_rob;
  ASSERT_EQ(sandwich_score(vcov_md, w, s, mt, 0.75, u_md), vcov_ok);
  ASSERT_EQ(sandwich_score(vcov_kc, w, s, mt, 0.75, u_kc), vcov_ok);
  ASSERT_EQ(sandwich_score(vcov_robust, w, s, mt, 0.75, u_rob), vcov_ok);
  const matrix ig = ident(3) - (w * mt) * transp(w);
  expect_matrix_near(ig * sweep(ig), ident(3), gee_tol::algebra, "I - G invertible");
  expect_matrix_near(u_md, transp(w) * (sweep(ig) * s), gee_tol::algebra, "md score");
  expect_matrix_near(u_rob, transp(w) * s, gee_tol::algebra, "robust score");
  // kc's root applied twice is md's inverse
  matrix values, vectors;
  ASSERT_TRUE(symeig(ig, values, vectors));
  const matrix root = symfun(values, vectors, [](double x) { return 1 / std::sqrt(x); });
  expect_matrix_near(u_kc, transp(w) * (root * s), gee_tol::algebra, "kc score");
  expect_matrix_near(root * root, sweep(ig), gee_tol::algebra, "root squared");
  // not positive definite: refused
  EXPECT_FALSE(sandwich_whiten(b, r, rows_of(3, 3, {1, 2, 0, 2, 1, 0, 0, 0, 1}), w, s));
}

TEST(GeeSandwich, LeverageOfOneIsRefused) {
  // a cluster that alone carries the second coefficient: G has eigenvalue 1
  const matrix w = rows_of(2, 2, {1, 1, 1, 0});
  const matrix mt = sweep(transp(w) * w);
  matrix u;
  EXPECT_EQ(sandwich_score(vcov_md, w, rows_of(2, 1, {0.3, -0.2}), mt, 0.75, u), vcov_leverage);
  EXPECT_EQ(sandwich_score(vcov_kc, w, rows_of(2, 1, {0.3, -0.2}), mt, 0.75, u), vcov_leverage);
}

// A converged fit of the engine and the pass at its estimates: the pass's
// robust and model-based covariances are the fit's.
TEST(GeeSandwich, PassEqualsTheFitAtConvergence) {
  gee_family fam;
  ASSERT_TRUE(gee_family_select(family_poisson, &fam));
  for (int code : {corr_independence, corr_exchangeable, corr_markov}) {
    gee_corr corr;
    ASSERT_TRUE(gee_corr_select(code, &corr));
    gee_data d;
    const int n = 12;
    d.x = newmat(n, 2);
    d.y = newmat(n, 1);
    d.id = newmat(n, 1);
    d.times = newmat(n, 1);
    d.mult = newmat(n, 1);
    d.offset = newmat(n, 1);
    const double ys[] = {1, 3, 2, 0, 4, 5, 2, 2, 1, 6, 3, 4};
    for (int i = 0; i < n; ++i) {
      d.x(i, 0) = 1;
      d.x(i, 1) = std::sin(1.0 + i);
      d.y(i, 0) = ys[i];
      d.id(i, 0) = i / 3;
      d.times(i, 0) = i % 3;
      d.mult(i, 0) = 1;
    }
    gee_control ctl{100, 1e-13, 1e-12, 100, 0, 0, 1, 20, 0.01, 0};
    const gee_result fit = gee_fit(fam, corr, d, newmat(2, 1), mat11(0.0), ctl);
    gee_vcov_options opt;
    opt.type = vcov_robust;
    const gee_vcov_out v = gee_vcov(fam, corr, d, fit.beta, fit.alpha, fit.scale, opt);
    ASSERT_EQ(v.failure, vcov_ok);
    expect_matrix_near(v.vcov, fit.robust_var, 1e-9, "robust");
    expect_matrix_near(v.naive, fit.naive_var, 1e-9, "naive");
    // df: the robust times K / (K - p)
    opt.type = vcov_df;
    expect_matrix_near(gee_vcov(fam, corr, d, fit.beta, fit.alpha, fit.scale, opt).vcov,
                       2.0 * v.vcov, gee_tol::algebra, "df");
    // at a root of the estimating equations the one-step jackknife is
    // (K - p) / K times md (Woodbury)
    opt.type = vcov_md;
    const matrix md = gee_vcov(fam, corr, d, fit.beta, fit.alpha, fit.scale, opt).vcov;
    opt.type = vcov_jack1;
    expect_matrix_near(gee_vcov(fam, corr, d, fit.beta, fit.alpha, fit.scale, opt).vcov, 0.5 * md,
                       1e-8, "jackknife1");
  }
}

TEST(GeeSandwich, HostRefusesBadCountsAndCodes) {
  int n = 4, p = 1, na = 1, k = 2, fam = 1, corr = 2, type = 1, want = 0, failure = -9, cl = -9;
  std::vector<double> x = {1, 1, 1, 1}, y = {1, 2, 3, 5}, id = {1, 1, 2, 2}, t = {0, 1, 0, 1};
  std::vector<double> beta = {2.75}, off(4, 0.0), mult(4, 1.0), alpha = {0.1};
  double scale = 1, b = 0.75, dd = 2, rr = 1;
  std::vector<double> v(1, -7), nv(1, -7), meat(1, -7), sc, pc;
  int pieces = 0;
  auto run = [&] {
    host_clear_error();
    vemo_gee_vcov(&n, &p, &na, &k, x.data(), y.data(), id.data(), t.data(), beta.data(), off.data(),
                  mult.data(), &fam, &corr, alpha.data(), &scale, &type, &b, &dd, &rr, &want,
                  v.data(), nv.data(), meat.data(), sc.data(), &pieces, pc.data(), &failure, &cl);
    return host_last_error()[0] == '\0';
  };
  ASSERT_TRUE(run());
  EXPECT_EQ(failure, vcov_ok);
  EXPECT_GT(v[0], 0);
  k = 3;
  EXPECT_FALSE(run());
  k = 2;
  type = 9;
  EXPECT_FALSE(run());
  type = 1;
  corr = 0;
  EXPECT_FALSE(run());
  corr = 6;
  na = 3;
  alpha = {1, 0, 0};
  EXPECT_FALSE(run());  // not a square
}

}  // namespace
