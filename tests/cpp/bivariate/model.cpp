// Score, observed and expected Hessian of F against central differences and
// against a Monte Carlo average over responses drawn from the model.
#include <random>

#include "bivariate/cluster_terms.h"
#include "fixture.h"

namespace {
using namespace biv;

std::vector<double> vec(const matrix& m) { return to_vec(m); }

// The 23 covariance pairs the observed Hessian carries, from its layout:
// each series' own block (gamma, theta, v), each variance with the three
// cross parameters, and the cross parameters among themselves except
// (theta12, theta21).
bool observed_pair(int j, int k) {
  if (j > k) std::swap(j, k);
  if (k <= v1) return true;
  if (j >= g2 && k <= v2) return true;
  if ((j == v1 || j == v2) && k >= g12) return true;
  if (j >= g12) return !(j == t12 && k == t21);
  return false;
}

// Column c of the central-difference Jacobian of the score in coordinate c
// of (beta, parm).
matrix score_jacobian(const data& d, const std::vector<double>& beta,
                      const std::vector<double>& parm) {
  const int k = d.p + 9;
  matrix jac = newmat(k, k);
  for (int c = 0; c < k; ++c) {
    std::vector<double> bu = beta, bd = beta, pu = parm, pd = parm;
    double* xu = c < d.p ? &bu[c] : &pu[c - d.p];
    double* xd = c < d.p ? &bd[c] : &pd[c - d.p];
    const double h = fd_step(*xu);
    *xu += h;
    *xd -= h;
    const matrix diff = (1 / (2 * h)) * (score(d, bu, pu) - score(d, bd, pd));
    for (int r = 0; r < k; ++r) jac(r, c) = diff(r, 0);
  }
  return jac;
}

TEST(BivariateModel, ScoreMatchesDifferencesOfF) {
  const data d = clusters();
  const std::vector<double> beta = fixture_beta(), parm = vec(general_parm());
  const matrix g = score(d, beta, parm);
  ASSERT_EQ(g.rows, d.p + 9);
  const double scale = std::max(1.0, maxabs(g));
  for (int c = 0; c < d.p + 9; ++c) {
    std::vector<double> bu = beta, bd = beta, pu = parm, pd = parm;
    double* xu = c < d.p ? &bu[c] : &pu[c - d.p];
    double* xd = c < d.p ? &bd[c] : &pd[c - d.p];
    const double h = fd_step(*xu);
    *xu += h;
    *xd -= h;
    const double diff = (objective(d, bu, pu) - objective(d, bd, pd)) / (2 * h);
    EXPECT_NEAR(g(c, 0), diff, biv_tol::fd * scale) << "coordinate " << c;
  }
}

TEST(BivariateModel, ObservedHessianAgainstDifferencesOfScore) {
  const data d = clusters();
  const int p = d.p;
  const std::vector<double> beta = fixture_beta(), parm = vec(general_parm());
  const matrix h = hessian(hess_abvtesk_intf, d, beta, parm);
  const matrix jac = score_jacobian(d, beta, parm);
  const double scale = std::max(1.0, maxabs(jac));
  int populated = 0;
  for (int r = 0; r < p + 9; ++r)
    for (int c = 0; c < p + 9; ++c) {
      if (r < p || c < p) {  // coefficient rows or columns: exact derivatives
        EXPECT_NEAR(h(r, c), jac(r, c), biv_tol::fd * scale) << r << ", " << c;
      } else if (observed_pair(r - p, c - p)) {
        EXPECT_NEAR(h(r, c), jac(r, c), biv_tol::fd * scale) << r << ", " << c;
        ++populated;
      } else {
        EXPECT_EQ(h(r, c), 0.0) << r << ", " << c;
      }
      if (r >= p || c >= p)
        EXPECT_EQ(h(r, c), h(c, r));
      else
        EXPECT_NEAR(h(r, c), h(c, r), biv_tol::rounding * maxabs(h));
    }
  EXPECT_EQ(populated, 2 * 23 - 9);  // 9 diagonal pairs
  // (v1, v2) and (theta12, theta21) get no term although F depends on both
  EXPECT_GT(std::fabs(jac(p + v1, p + v2)), 1e-3);
  EXPECT_GT(std::fabs(jac(p + t12, p + t21)), 0.0);
}

// y_i = X_i beta + R_i' z with R_i' R_i = Sigma_i and z standard normal.
void draw_responses(data& d, const std::vector<double>& beta, const std::vector<double>& parm,
                    std::mt19937_64& gen) {
  std::normal_distribution<double> z;
  const matrix pm = from_S(parm.data(), 9, 1);
  int start = 0;
  while (start < d.n) {
    int end = start;
    while (end < d.n && d.id[end] == d.id[start]) ++end;
    const int n = end - start;
    matrix t = newmat(n, 1);
    for (int i = 0; i < n; ++i) t(i, 0) = d.time[start + i];
    const matrix R = chol(abvdec(pm, t));
    std::vector<double> e(n);
    for (double& x : e) x = z(gen);
    for (int i = 0; i < n; ++i) {
      double y = 0;
      for (int j = 0; j < d.p; ++j) y += d.X[start + i + static_cast<size_t>(j) * d.n] * beta[j];
      for (int k = 0; k <= i; ++k) y += R(k, i) * e[k];
      d.y[start + i] = y;
    }
    start = end;
  }
}

// Under the model E[B_i] = Sigma_i^-1 and E[A_i] = 0, so the observed
// Hessian averages to the expected one on the 23 pairs and on the
// coefficient blocks.  10000 draws, every average within 4.5 of its Monte
// Carlo standard errors (about 1.5% of the entry here, so a fault of some 7%
// shows); the exact identity below pins the entries down to rounding.
TEST(BivariateModel, ExpectedHessianIsTheMeanOfTheObserved) {
  data d = clusters();
  const int p = d.p, k = p + 9;
  const std::vector<double> beta = fixture_beta(), parm = vec(general_parm());
  const matrix e = hessian(exphess_abvtesk_intf, d, beta, parm);
  const int draws = 10000;
  std::mt19937_64 gen(20240517);
  matrix sum = newmat(k, k), sum2 = newmat(k, k);
  for (int n = 0; n < draws; ++n) {
    draw_responses(d, beta, parm, gen);
    const matrix h = hessian(hess_abvtesk_intf, d, beta, parm);
    for (int i = 0; i < k * k; ++i) {
      sum.data[i] += h.data[i];
      sum2.data[i] += h.data[i] * h.data[i];
    }
  }
  double worst = 0;  // largest |mean - expected| in standard errors
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) {
      if (r >= p && c >= p && !observed_pair(r - p, c - p)) continue;
      const double mean = sum(r, c) / draws;
      const double var = std::max(0.0, sum2(r, c) / draws - mean * mean);
      const double se = std::sqrt(var / draws);
      EXPECT_LE(std::fabs(mean - e(r, c)), biv_tol::mc_se * se + biv_tol::mc_floor)
          << r << ", " << c << ": mean " << mean << ", expected " << e(r, c) << ", se " << se;
      if (se > 0) worst = std::max(worst, std::fabs(mean - e(r, c)) / se);
    }
  RecordProperty("worst_standard_errors", std::to_string(worst));
}

// One cluster with zero residual: A = -Sigma^-1 and B = -Sigma^-1, so each
// of the 23 observed entries is -(expected) + tr(Sigma^-1 H_jk).  The
// expected (theta12, theta21) entry is tr(Sigma^-1 D12 Sigma^-1 D21).
TEST(BivariateModel, ZeroResidualLinksTheTwoHessians) {
  const matrix parm = general_parm(), t = general_time();
  data d;
  d.n = 6;
  d.p = 1;
  d.X = {1, 2, 3, 4, 5, 6};
  d.y = d.X;  // beta = 1
  d.id = std::vector<double>(6, 1.0);
  d.time = vec(t);
  const std::vector<double> beta = {1};
  const matrix h = hessian(hess_abvtesk_intf, d, beta, vec(parm));
  const matrix e = hessian(exphess_abvtesk_intf, d, beta, vec(parm));
  const matrix inv = sweep(abvdec(parm, t));
  const double scale = maxabs(e);
  for (int c = 0; c < 9; ++c) EXPECT_EQ(h(0, 1 + c), 0.0);
  for (const abv::pair_term& q : abv::observed_pairs) {
    const double want = -e(1 + q.j, 1 + q.k) + trace(inv * q.second(parm, t));
    EXPECT_NEAR(h(1 + q.j, 1 + q.k), want, 1e-12 * scale) << q.j << ", " << q.k;
  }
  const double cross = trace(((inv * dabv_dt12(parm, t)) * inv) * dabv_dt21(parm, t));
  EXPECT_NEAR(e(1 + t12, 1 + t21), cross, 1e-12 * scale);
}

TEST(BivariateModel, ExpectedHessianIgnoresResponsesAndCoefficients) {
  data d = clusters();
  const int p = d.p, k = p + 9;
  const std::vector<double> beta = fixture_beta(), parm = vec(general_parm());
  const matrix e = hessian(exphess_abvtesk_intf, d, beta, parm);
  const matrix h = hessian(hess_abvtesk_intf, d, beta, parm);
  data other = d;
  for (double& y : other.y) y = 3 * y - 1;
  EXPECT_TRUE(same(hessian(exphess_abvtesk_intf, other, {9, 8, 7}, parm), e));
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) {
      if (r < p && c < p) {
        EXPECT_EQ(e(r, c), h(r, c));  // the same coefficient block
      }
      if ((r < p) != (c < p)) {
        EXPECT_EQ(e(r, c), 0.0);
      }
      if (r >= p && c >= p) {
        EXPECT_EQ(e(r, c), e(c, r));
        const bool carried = observed_pair(r - p, c - p) || (r - p == t12 && c - p == t21) ||
                             (r - p == t21 && c - p == t12);
        if (!carried) {
          EXPECT_EQ(e(r, c), 0.0) << r << ", " << c;
        }
      }
    }
  EXPECT_NE(e(p + t12, p + t21), 0.0);
  EXPECT_EQ(h(p + t12, p + t21), 0.0);
  // a Gram matrix on a fully carried index set: (gamma1, theta1, v1)
  const matrix s = transp(rowseg(transp(rowseg(e, p, 3)), p, 3));
  EXPECT_GT(symdet(s)(0, 0), 0.0);
  EXPECT_GT(s(0, 0), 0.0);
}

}  // namespace
