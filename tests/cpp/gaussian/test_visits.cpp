// The structures over visits (visits.h): for each model code, the value
// against a dense block built here, the score against central differences
// of the value, the Hessian blocks against differences of the score, the
// restricted term's gradient and Hessian against differences of its log
// det, and the same bits on 1 and 3 threads over many blocks.
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gaussian/blocks.h"
#include "gaussian/visits.h"
#include "helpers.h"

namespace {

using gauss_tol::fd_first;
using gauss_tol::fd_second;
using gauss_tol::fd_step;

// Clusters over 4 visits with visits missing (the visit sets change from
// cluster to cluster, some repeat next to each other), variance groups by
// row, an intercept and two covariates.
struct vdata {
  // x is stored by columns: covariate j of row i is x[i + j * n].
  std::vector<double> x, y;
  // pos and grp have one entry per row. start has one entry more than there are clusters: cluster
  // k holds rows start[k] to start[k + 1] - 1.
  std::vector<int> pos, grp, start;
  int n = 0, p = 3;
};

vdata sample_visits(int nvisit, int ngroup, bool group_is_visit, int clusters) {
  vdata d;
  std::vector<int> pos;
  d.start.push_back(0);
  for (int k = 0; k < clusters; ++k) {
    // Bit v of the mask says whether visit v is present. For k = 1 it is 1 + 7 % 15 = 8, visit 3
    // alone; for k = 2 it is 1 + 14 % 15 = 15, all four visits. This counts on nvisit being 4:
    // with fewer visits a mask of 8 would leave the cluster empty.
    const int mask = k % 5 == 4 ? 15 : 1 + (k * 7 + k / 3) % 15;  // never empty
    for (int v = 0; v < nvisit; ++v)
      if (mask & (1 << v)) {
        d.pos.push_back(v);
        // Adding k shifts the groups from cluster to cluster, so that group and visit are not tied
        // together unless the case asks for it.
        d.grp.push_back(group_is_visit ? v : (k + v) % ngroup);
      }
    d.start.push_back(static_cast<int>(d.pos.size()));
  }
  d.n = static_cast<int>(d.pos.size());
  d.x.resize(static_cast<size_t>(d.n) * d.p);
  d.y.resize(d.n);
  for (int i = 0; i < d.n; ++i) {
    d.x[i] = 1.0;
    d.x[i + d.n] = d.pos[i];
    d.x[i + 2 * d.n] = std::cos(0.9 * i);
    d.y[i] = 1.0 + 0.4 * d.pos[i] - 0.7 * d.x[i + 2 * d.n] + 0.8 * std::sin(2.3 * i);
  }
  return d;
}

// Hands visit_pass pointers into d, without copying the rows. The tests read zwz from level 0,
// logdet, rwr and score from level 1, and the Hessian blocks from level 2; the xrx results are
// read only when cinv is given.
visit_sums pass(const visit_model& m, const vdata& d, const std::vector<double>& beta, double s2,
                int level, const double* cinv = nullptr) {
  visit_data v;
  v.x = d.x.data();
  v.y = d.y.data();
  v.pos = d.pos.data();
  v.grp = d.grp.data();
  v.n = d.n;
  v.p = d.p;
  v.start = &d.start;
  return visit_pass(m, v, beta.data(), s2, level, cinv);
}

// The log-likelihood from one pass.
double loglik(const visit_model& m, const vdata& d, const std::vector<double>& beta, double s2) {
  const visit_sums s = pass(m, d, beta, s2, 1);
  // The covariance is sigma2 * S and s.logdet is that of S alone, so sigma2 enters through the n *
  // log term and as the divisor of rwr.
  return -0.5 * (d.n * std::log(2 * M_PI * s2) + s.logdet + s.rwr / s2);
}

// log det of a positive definite matrix by elimination (no pivoting needed)
double logdet_pd(matrix w) {
  // The determinant is the product of the pivots. For [[4, 2], [2, 3]] the pivots are 4 and 3 -
  // 0.5 * 2 = 2, which gives log 8.
  double v = 0.0;
  for (int c = 0; c < w.rows; ++c) {
    v += std::log(w(c, c));
    for (int i = c + 1; i < w.rows; ++i) {
      const double f = w(i, c) / w(c, c);
      for (int j = c; j < w.rows; ++j) w(i, j) -= f * w(c, j);
    }
  }
  return v;
}

// X' W X of a pass, its inverse and log det.
struct xwx {
  matrix a, inv;
  double logdet;
};
xwx xwx_of(const visit_model& m, const vdata& d) {
  // X' W X depends on neither beta nor sigma2, so zeros and 1 serve as placeholders.
  const visit_sums s = pass(m, d, std::vector<double>(d.p, 0.0), 1.0, 0);
  xwx r{newmat(d.p, d.p), newmat(d.p, d.p), 0.0};
  // zwz has p + 1 rows per column, and X' W X is its leading p by p part. With p = 3, element (1,
  // 2) is at 1 + 2 * 4 = 9.
  for (int i = 0; i < d.p; ++i)
    for (int j = 0; j < d.p; ++j) r.a(i, j) = s.zwz[i + j * (d.p + 1)];
  r.inv = ref_inverse(r.a);
  r.logdet = logdet_pd(r.a);
  return r;
}

std::vector<double> host_inv(const xwx& a) { return host(a.inv); }

// The dense S of one cluster, from the definition in visits.h.
matrix dense_block(const visit_model& m, const vdata& d, int k) {
  // The parameter vector holds the nc correlation parameters first, then one ratio for each
  // variance group after the first.
  const int r0 = d.start[k], n = d.start[k + 1] - r0, nc = m.ncorr(), t = m.nvisit;
  matrix s = newmat(n, n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const int pa = d.pos[r0 + a], pb = d.pos[r0 + b], lag = std::abs(pa - pb);
      const int i = std::min(pa, pb), j = std::max(pa, pb);
      double r = 1.0;
      if (lag > 0) switch (m.code) {
          case visit_ar1: r = std::pow(m.par[0], lag); break;
          case visit_toeplitz: r = m.par[lag - 1]; break;
          // The upper triangle is stored row by row without its diagonal. With t = 4, visits 1 and
          // 3 give 4 - 1 + 1 = 4, after the pairs 01, 02, 03 and 12.
          case visit_unstructured: r = m.par[i * t - i * (i + 1) / 2 + (j - i - 1)]; break;
          default: r = m.par[0];
        }
      const int ga = d.grp[r0 + a], gb = d.grp[r0 + b];
      // Group 0 is the reference with factor 1. The ratios scale standard deviations, not
      // variances: a ratio of 1.3 puts 1.69 on the diagonal.
      const double da = ga ? m.par[nc + ga - 1] : 1.0, db = gb ? m.par[nc + gb - 1] : 1.0;
      s(a, b) = da * db * r;
    }
  return s;
}

struct vcase {
  const char* name;
  int code, nvisit, ngroup;
  bool group_is_visit;
  std::vector<double> par;
};

// GoogleTest finds this by overload and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const vcase& c, std::ostream* os) { *os << c.name; }

class GaussianVisits : public ::testing::TestWithParam<vcase> {};

// The correlation parameters and ratios of the case, a fixed beta and
// sigma2 away from the optimum (so that no derivative is zero by luck).
struct setup {
  visit_model m;
  vdata d;
  std::vector<double> beta{0.8, 0.3, -0.5};
  double s2 = 1.4;
};

setup make_setup(const vcase& c, int clusters = 23) {
  setup s;
  s.m.code = c.code;
  s.m.nvisit = c.nvisit;
  s.m.ngroup = c.ngroup;
  s.m.par = c.par;
  s.d = sample_visits(c.nvisit, c.ngroup, c.group_is_visit, clusters);
  return s;
}

TEST_P(GaussianVisits, ValueAgainstDenseBlocks) {
  const setup s = make_setup(GetParam());
  // A wrong parameter count would make dense_block read the wrong entries or run past the end, so
  // the test stops here.
  ASSERT_EQ(static_cast<int>(s.m.par.size()), s.m.q());
  const visit_sums got = pass(s.m, s.d, s.beta, s.s2, 1);
  double logdet = 0.0, rwr = 0.0;
  for (size_t k = 0; k + 1 < s.d.start.size(); ++k) {
    const matrix b = dense_block(s.m, s.d, static_cast<int>(k));
    const int r0 = s.d.start[k], n = b.rows;
    const matrix inv = ref_inverse(b);
    logdet += logdet_pd(b);
    std::vector<double> r(n);
    for (int i = 0; i < n; ++i) {
      r[i] = s.d.y[r0 + i];
      for (int j = 0; j < s.d.p; ++j) r[i] -= s.d.x[r0 + i + j * s.d.n] * s.beta[j];
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) rwr += r[i] * inv(i, j) * r[j];
  }
  EXPECT_TRUE(near_rel(got.logdet, logdet, gauss_tol::algebra));
  EXPECT_TRUE(near_rel(got.rwr, rwr, gauss_tol::algebra));
}

// Moves one parameter at a time, with beta and sigma2 held, so each difference is a partial
// derivative in the parameter as it is stored in par, with no transformation.
TEST_P(GaussianVisits, ScoreAgainstDifferencesOfTheValue) {
  setup s = make_setup(GetParam());
  const visit_sums got = pass(s.m, s.d, s.beta, s.s2, 1);
  for (int k = 0; k < s.m.q(); ++k) {
    SCOPED_TRACE(k);
    visit_model up = s.m, dn = s.m;
    up.par[k] += fd_step;
    dn.par[k] -= fd_step;
    const double fd =
        (loglik(up, s.d, s.beta, s.s2) - loglik(dn, s.d, s.beta, s.s2)) / (2 * fd_step);
    EXPECT_TRUE(near_rel(got.score[k], fd, fd_first));
  }
}

TEST_P(GaussianVisits, HessianAgainstDifferencesOfTheScore) {
  setup s = make_setup(GetParam());
  const int q = s.m.q(), p = s.d.p, n = s.d.n;
  const visit_sums got = pass(s.m, s.d, s.beta, s.s2, 2);
  auto score = [&](const visit_model& m, const std::vector<double>& b, double s2) {
    return pass(m, s.d, b, s2, 1).score;
  };
  for (int l = 0; l < q; ++l) {
    visit_model up = s.m, dn = s.m;
    up.par[l] += fd_step;
    dn.par[l] -= fd_step;
    const std::vector<double> su = score(up, s.beta, s.s2), sd = score(dn, s.beta, s.s2);
    for (int k = 0; k < q; ++k) {
      SCOPED_TRACE("corr " + std::to_string(k) + ", " + std::to_string(l));
      // Row k, column l of h_cc is the derivative of score k in parameter l. All q * q entries are
      // compared, so both triangles are covered.
      EXPECT_TRUE(near_rel(got.h_cc[k * q + l], (su[k] - sd[k]) / (2 * fd_step), fd_second));
    }
  }
  {
    const std::vector<double> su = score(s.m, s.beta, s.s2 + fd_step),
                              sd = score(s.m, s.beta, s.s2 - fd_step);
    for (int k = 0; k < q; ++k) {
      SCOPED_TRACE("sigma2 " + std::to_string(k));
      EXPECT_TRUE(near_rel(got.h_sc[k], (su[k] - sd[k]) / (2 * fd_step), fd_second));
    }
  }
  for (int j = 0; j < p; ++j) {
    std::vector<double> bu = s.beta, bd = s.beta;
    bu[j] += fd_step;
    bd[j] -= fd_step;
    const std::vector<double> su = score(s.m, bu, s.s2), sd = score(s.m, bd, s.s2);
    for (int k = 0; k < q; ++k) {
      SCOPED_TRACE("beta " + std::to_string(j) + ", " + std::to_string(k));
      // h_bc is laid out by columns, p entries of beta for each parameter k, unlike the row order
      // of h_cc.
      EXPECT_TRUE(near_rel(got.h_bc[j + k * p], (su[k] - sd[k]) / (2 * fd_step), fd_second));
    }
  }
  // d2l / dsigma2^2 against differences of dl/dsigma2 = (rwr / sigma2 - n) / (2 sigma2)
  auto dsig = [&](double s2) { return (pass(s.m, s.d, s.beta, s2, 1).rwr / s2 - n) / (2 * s2); };
  EXPECT_TRUE(
      near_rel(got.h_ss, (dsig(s.s2 + fd_step) - dsig(s.s2 - fd_step)) / (2 * fd_step), fd_second));
  // X' W r against the residuals' quadratic form's gradient in beta
  for (int j = 0; j < p; ++j) {
    std::vector<double> bu = s.beta, bd = s.beta;
    bu[j] += fd_step;
    bd[j] -= fd_step;
    // The gradient of r' W r in beta is -2 X' W r. The minus sign and a further factor 2 in the
    // divisor turn the central difference into X' W r itself.
    const double fd =
        -(pass(s.m, s.d, bu, s.s2, 1).rwr - pass(s.m, s.d, bd, s.s2, 1).rwr) / (4 * fd_step);
    EXPECT_TRUE(near_rel(got.xwr[j], fd, fd_first));
  }
}

TEST_P(GaussianVisits, RestrictedTermAgainstDifferences) {
  setup s = make_setup(GetParam());
  const int q = s.m.q();
  // cinv has to be the inverse of X' W X at the same parameters as the pass that receives it.
  const std::vector<double> c = host_inv(xwx_of(s.m, s.d));
  const visit_sums got = pass(s.m, s.d, s.beta, s.s2, 2, c.data());
  const visit_sums lvl1 = pass(s.m, s.d, s.beta, s.s2, 1, c.data());
  for (int l = 0; l < q; ++l) {
    SCOPED_TRACE(l);
    // Exact equality: asking for the Hessian as well must not change the gradient by even a
    // rounding.
    EXPECT_EQ(lvl1.xrx_grad[l], got.xrx_grad[l]);
    visit_model up = s.m, dn = s.m;
    up.par[l] += fd_step;
    dn.par[l] -= fd_step;
    EXPECT_TRUE(near_rel(got.xrx_grad[l],
                         (xwx_of(up, s.d).logdet - xwx_of(dn, s.d).logdet) / (2 * fd_step),
                         fd_first));
    // The inverse is recomputed at each shifted point. Keeping c fixed would drop the part of the
    // second derivative that comes from the inverse changing with the parameters.
    const std::vector<double> cu = host_inv(xwx_of(up, s.d)), cd = host_inv(xwx_of(dn, s.d));
    const std::vector<double> gu = pass(up, s.d, s.beta, s.s2, 1, cu.data()).xrx_grad,
                              gd = pass(dn, s.d, s.beta, s.s2, 1, cd.data()).xrx_grad;
    for (int k = 0; k < q; ++k)
      EXPECT_TRUE(near_rel(got.xrx_hess[k * q + l], (gu[k] - gd[k]) / (2 * fd_step), fd_second));
  }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

TEST_P(GaussianVisits, SameBitsOnOneAndThreeThreads) {
  // blocks of 4 clusters: 61 clusters make 16 blocks
  setup s = make_setup(GetParam(), 61);
  const std::vector<double> c = host_inv(xwx_of(s.m, s.d));
  // Collects the results in a fixed order, so that position i means the same quantity in every
  // run.
  auto all = [&]() {
    const visit_sums r = pass(s.m, s.d, s.beta, s.s2, 2, c.data());
    std::vector<double> v{r.logdet, r.rwr, r.h_ss};
    for (const std::vector<double>* x :
         {&r.zwz, &r.score, &r.xrx_grad, &r.h_bc, &r.h_sc, &r.h_cc, &r.xwr, &r.xrx_hess})
      v.insert(v.end(), x->begin(), x->end());
    return v;
  };
  // The block size is shared with the other tests, so it is saved here and restored below before
  // the last run.
  const int before = gauss_block();
  set_gauss_block(4);
  set_gauss_threads(1);
  const std::vector<double> one = all();
  set_gauss_threads(3);
  const std::vector<double> three = all();
  set_gauss_threads(1);
  // Restored before the comparisons because the single run below needs the original block size.
  // Other block borders change the order of additions, so that run is held to a tolerance and not
  // to equal bits.
  set_gauss_block(before);
  EXPECT_TRUE(same_bits(one, three));
  // and a single block gives the numbers of the many blocks to rounding
  const std::vector<double> single = all();
  ASSERT_EQ(single.size(), one.size());
  for (size_t i = 0; i < one.size(); ++i)
    EXPECT_TRUE(near_rel(one[i], single[i], gauss_tol::algebra));
}

// Each parameter list holds the correlations, then ngroup - 1 ratios: 1 + 1 for ar1, 3 + 0 for
// toeplitz, 6 + 3 for unstructured and 1 + 2 for cs_groups. The names become part of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, GaussianVisits,
    ::testing::Values(vcase{"ar1", visit_ar1, 4, 2, false, {0.55, 1.3}},
                      vcase{"toeplitz", visit_toeplitz, 4, 1, false, {0.5, 0.3, 0.1}},
                      vcase{"unstructured",
                            visit_unstructured,
                            4,
                            4,
                            true,
                            {0.5, 0.3, 0.2, 0.4, 0.25, 0.45, 1.2, 0.8, 1.5}},
                      vcase{"cs_groups", visit_cs, 4, 3, false, {0.35, 1.4, 0.7}}),
    [](const ::testing::TestParamInfo<vcase>& i) { return std::string(i.param.name); });

}  // namespace
