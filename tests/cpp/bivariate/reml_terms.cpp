// The restricted term's subject sums against the same sums written densely
// (each cluster's Sigma, inverse and derivatives from the separate member
// functions, products by the matrix operators), against differences of
// X' W X, and across blocks and threads.
#include <vector>

#include "bivariate/reml_terms.h"
#include "fixture.h"
#include "gaussian/blocks.h"
#include "gaussian/corr_inv.h"

namespace {
using namespace biv;

const abv_fn first[9] = {dabv_dg1, dabv_dt1,  dabv_dv1,  dabv_dg2, dabv_dt2,
                         dabv_dv2, dabv_dg12, dabv_dt12, dabv_dt21};

// Clusters at the given times, each series stacked; X = (1, series 2, time).
data at_times(const std::vector<std::vector<double>>& times) {
  data d;
  std::vector<double> x2, x3;
  for (size_t c = 0; c < times.size(); ++c)
    for (int s = 0; s < 2; ++s)
      for (double t : times[c]) {
        d.id.push_back(static_cast<double>(c + 1));
        d.time.push_back(t);
        x2.push_back(s);
        x3.push_back(t + 0.1 * static_cast<double>(c % 7));  // the rows differ within a pattern
        d.y.push_back(0.0);
      }
  d.n = static_cast<int>(d.id.size());
  d.p = 3;
  d.X.assign(d.n, 1.0);
  d.X.insert(d.X.end(), x2.begin(), x2.end());
  d.X.insert(d.X.end(), x3.begin(), x3.end());
  return d;
}

// Runs of subjects at shared times (long enough for the sums from the outer
// products of the rows) between subjects of their own times.
data runs_data() {
  std::vector<std::vector<double>> t;
  for (int k = 0; k < 30; ++k) t.push_back({0, 1, 3});
  t.push_back({0, 1.5, 4});
  t.push_back({0.5, 1, 2.5, 3.25});
  for (int k = 0; k < 20; ++k) t.push_back({0, 2});
  t.push_back({1});
  for (int k = 0; k < 12; ++k) t.push_back({0, 0.5, 1.7, 2, 4});
  return at_times(t);
}

struct host_data {
  std::vector<int> start;
  abv_reml_sums run(const data& d, const matrix& parm) {
    start.assign(1, 0);
    for (int i = 1; i <= d.n; ++i)
      if (i == d.n || d.id[i] != d.id[i - 1]) start.push_back(i);
    return abv_reml_terms(::clusters(d.X.data(), d.n, d.p, start),
                          ::clusters(d.time.data(), d.n, 1, start), parm, d.p);
  }
};

// to(., col + .) += m
void add_at(matrix& to, int col, const matrix& m) {
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) to(i, col + j) += m(i, j);
}

abv_reml_sums dense(const data& d, const matrix& parm) {
  const int p = d.p;
  abv_reml_sums s;
  s.a = newmat(p, p);
  s.b = newmat(p, 9 * p);
  s.c = newmat(p, abv_reml_pairs * p);
  s.e = newmat(9, 9);
  int i0 = 0;
  while (i0 < d.n) {
    int i1 = i0;
    while (i1 < d.n && d.id[i1] == d.id[i0]) ++i1;
    const int r = i1 - i0;
    matrix t = newmat(r, 1), x = newmat(r, p);
    for (int i = 0; i < r; ++i) {
      t(i, 0) = d.time[i0 + i];
      for (int j = 0; j < p; ++j) x(i, j) = d.X[i0 + i + static_cast<size_t>(j) * d.n];
    }
    const matrix w = sweep(abvdec(parm, t));
    matrix dv[9];
    for (int k = 0; k < 9; ++k) dv[k] = first[k](parm, t);
    const matrix wx = w * x;
    add_at(s.a, 0, transp(x) * wx);
    int n = 0;
    for (int a = 0; a < 9; ++a) {
      add_at(s.b, a * p, transp(wx) * dv[a] * wx);
      for (int b = a; b < 9; ++b, ++n) {
        add_at(s.c, n * p, transp(wx) * dv[a] * w * dv[b] * wx);
        const double e = trace(w * dv[a] * w * dv[b]);
        s.e(a, b) += e;
        if (a != b) s.e(b, a) += e;
      }
    }
    i0 = i1;
  }
  return s;
}

}  // namespace

namespace {

// Every entry within tol of the largest entry of want.
::testing::AssertionResult near_rel(const matrix& got, const matrix& want, double tol) {
  return same(got, want, tol * std::max(1.0, maxabs(want)));
}

TEST(BivariateReml, SumsAreTheDenseSums) {
  const matrix parm = general_parm();
  host_data h;
  for (const data& d : {biv::clusters(), runs_data()}) {
    const abv_reml_sums got = h.run(d, parm), want = dense(d, parm);
    EXPECT_TRUE(near_rel(got.a, want.a, biv_tol::sum_order));
    EXPECT_TRUE(near_rel(got.b, want.b, biv_tol::sum_order));
    EXPECT_TRUE(near_rel(got.c, want.c, biv_tol::sum_order));
    EXPECT_TRUE(near_rel(got.e, want.e, biv_tol::sum_order));
  }
}

// dW / dparm_i = -W D_i W: the differences of X' W X are -B_i, those of
// log det(X' W X) are -tr(A^-1 B_i).
TEST(BivariateReml, SumsAreDerivativesOfTheWeightedCrossProduct) {
  const data d = runs_data();
  const matrix parm = general_parm();
  host_data h;
  const abv_reml_sums s = h.run(d, parm);
  const int p = d.p;
  const matrix ainv = sweep(s.a);
  for (int i = 0; i < 9; ++i) {
    matrix up = parm, dn = parm;
    const double st = fd_step(parm(i, 0));
    up(i, 0) += st;
    dn(i, 0) -= st;
    const matrix diff = (-1 / (2 * st)) * (h.run(d, up).a - h.run(d, dn).a);
    matrix bi = newmat(p, p);
    double tr = 0;
    for (int r = 0; r < p; ++r)
      for (int c = 0; c < p; ++c) {
        bi(r, c) = s.b(r, i * p + c);
        tr += ainv(c, r) * bi(r, c);
      }
    EXPECT_TRUE(near_rel(bi, diff, biv_tol::fd)) << "parameter " << i;
    matrix au = h.run(d, up).a, ad = h.run(d, dn).a;
    const double ld = (isweep_logdet(au) - isweep_logdet(ad)) / (2 * st);
    EXPECT_NEAR(-tr, ld, biv_tol::fd * std::max(1.0, std::fabs(tr))) << "parameter " << i;
  }
}

// A Sigma that is not positive definite is counted, not summed.
TEST(BivariateReml, CountsSubjectsWhoseCovarianceIsNotPositiveDefinite) {
  const data d = runs_data();
  host_data h;
  EXPECT_EQ(h.run(d, general_parm()).not_pd, 0);
  matrix bad = general_parm();
  bad(g12, 0) = 1;  // the cross block as large as the variances allow, for every lag
  bad(t12, 0) = 0;
  bad(t21, 0) = 0;
  EXPECT_GT(h.run(d, bad).not_pd, 0);
}

// Blocks of a few subjects cut the runs of shared times; any number of
// threads gives the numbers of one.
TEST(BivariateReml, BlocksAndThreads) {
  const data d = runs_data();
  const matrix parm = general_parm();
  host_data h;
  const abv_reml_sums one = h.run(d, parm);
  set_gauss_block(4);
  set_gauss_threads(1);
  const abv_reml_sums blocked = h.run(d, parm);
  set_gauss_threads(3);
  const abv_reml_sums threaded = h.run(d, parm);
  set_gauss_threads(1);
  set_gauss_block(0);
  EXPECT_TRUE(near_rel(blocked.c, one.c, biv_tol::sum_order));
  EXPECT_TRUE(near_rel(blocked.e, one.e, biv_tol::sum_order));
  EXPECT_TRUE(same(threaded.a, blocked.a));
  EXPECT_TRUE(same(threaded.b, blocked.b));
  EXPECT_TRUE(same(threaded.c, blocked.c));
  EXPECT_TRUE(same(threaded.e, blocked.e));
}

}  // namespace
