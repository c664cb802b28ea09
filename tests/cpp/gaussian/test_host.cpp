// The thirteen entry points: argument orders (each against the model
// functions on the same data), column-major results, any number of
// clusters, and refused counts.
#include <string>

#include "gaussian/structured.h"
#include "helpers.h"
#include "host/gaussian_intf.h"
#include "host/guard.h"

namespace {

// One matrix per cluster, in the order of the runs of identifiers.
typedef std::vector<matrix> pieces;

// Keeps the same inputs twice: as column-major vectors for the entry points and as matrices or
// cluster pieces for the model functions. b must match beta, and par must match parm, or the two
// sides would compute different things. Z places y and times side by side, hence q = 2.
// Initialisation follows declaration order, so d and Z come before whatever is built from them.
struct host_data {
  gdata d = sample_data();
  int n = d.X.rows, p = d.X.cols, q = 2;
  matrix Z = d.y || d.times;
  std::vector<double> X = host(d.X), y = host(d.y), id = host(d.id), t = host(d.times), z = host(Z);
  matrix beta = col({0.8, 0.4, -0.6});
  std::vector<double> b = host(beta);
  double s2 = 0.9, rho = 0.3;
  std::vector<double> par = {0.6, 1.4};
  matrix parm = col({0.6, 1.4});
  pieces xs = split_vec(d.X, d.id), ys = split_vec(d.y, d.id), ts = split_vec(d.times, d.id),
         zs = split_vec(Z, d.id);
};

// Reverses host(): reads r * c values column by column, so v must hold at least that many.
matrix from_host(const std::vector<double>& v, int r, int c) { return from_S(v.data(), r, c); }

TEST(GaussianHost, EvaluatorsInTheirArgumentOrders) {
  host_data h;
  // The error text outlives a call, so it is cleared first; the empty string expected at the end
  // then speaks for the calls of this test alone.
  host_clear_error();
  double v = 0;
  eval_det_bdmat_cs_intf(&h.n, h.id.data(), &h.rho, &v);
  // Exact equality is intended: both routes should run the same arithmetic on the same numbers, so
  // even a last-digit difference is a failure. The compound-symmetry sums get xs in the place
  // where the damped exponential ones get the times.
  EXPECT_EQ(v, logdet_sum(cs_block, mat11(h.rho), h.xs));
  eval_det_bdmat_dec_intf(&h.n, h.id.data(), h.t.data(), h.par.data(), &v);
  EXPECT_EQ(v, logdet_sum(dec_block, h.parm, h.ts));

  // Sized by the caller for the results: p * p = 9 and p * q = 6.
  std::vector<double> r(9), rz(6);
  eval_quadform_bdmat_cs_intf(h.X.data(), &h.n, &h.p, h.id.data(), &h.rho, r.data());
  EXPECT_TRUE(near_rel(from_host(r, 3, 3), quadform_sum(cs_block, mat11(h.rho), h.xs, h.xs, 3), 0));
  // times before params here ...
  eval_quadform_bdmat_dec_intf(h.X.data(), &h.n, &h.p, h.id.data(), h.t.data(), h.par.data(),
                               r.data());
  EXPECT_TRUE(near_rel(from_host(r, 3, 3), quadform_sum(dec_block, h.parm, h.xs, h.ts, 3), 0));
  // ... params before times there; the p x q result is column-major
  eval_wtd_inrprod_cs_intf(h.X.data(), &h.n, &h.p, h.z.data(), &h.q, h.id.data(), &h.rho,
                           rz.data());
  EXPECT_TRUE(near_rel(from_host(rz, 3, 2),
                       inrprod_sum(cs_block, mat11(h.rho), h.xs, h.zs, h.xs, 3, 2), 0));
  eval_wtd_inrprod_dec_intf(h.X.data(), &h.n, &h.p, h.z.data(), &h.q, h.id.data(), h.par.data(),
                            h.t.data(), rz.data());
  const matrix want = inrprod_sum(dec_block, h.parm, h.xs, h.zs, h.ts, 3, 2);
  EXPECT_TRUE(near_rel(from_host(rz, 3, 2), want, 0));
  // Looks at the raw buffer without from_S: in column-major order the second value is row 1,
  // column 0, whereas a row-major result would have (0, 1) there.
  EXPECT_EQ(rz[1], want(1, 0));
  EXPECT_STREQ(host_last_error(), "");
}

TEST(GaussianHost, GlsAndLikelihoods) {
  host_data h;
  host_clear_error();
  std::vector<double> beta(3);
  double s2 = 0, v = 0;
  glsbeta_sig2_intf(h.X.data(), &h.n, &h.p, h.y.data(), h.id.data(), &h.rho, beta.data(), &s2);
  const mat_and_scalar g = glsbeta_sig2(h.d.X, h.d.y, h.d.id, h.rho);
  EXPECT_TRUE(near_rel(from_host(beta, 3, 1), g.mat, 0));
  EXPECT_EQ(s2, g.scal);
  mvgl_intf(h.X.data(), &h.n, &h.p, h.y.data(), h.id.data(), h.b.data(), &h.s2, &h.rho, &v);
  EXPECT_EQ(v, mvnlik(h.d.X, h.d.y, h.d.id, h.beta, h.s2, h.rho));
  // Here sigma2 comes before the correlation parameters; tesk_mvnlik takes them the other way
  // round.
  tesk_mvgl_intf(h.X.data(), &h.n, &h.p, h.y.data(), h.id.data(), h.t.data(), h.b.data(), &h.s2,
                 h.par.data(), &v);
  EXPECT_EQ(v, tesk_mvnlik(h.d.X, h.d.y, h.d.id, h.d.times, h.beta, h.parm, h.s2));
  EXPECT_STREQ(host_last_error(), "");
}

TEST(GaussianHost, ScoresAndHessians) {
  host_data h;
  host_clear_error();
  std::vector<double> sb(3), s(2);
  double ss = 0, sr = 0;
  // Parameters come first, then the data, then the counts, then the outputs, unlike the
  // evaluators, which start with the data or the counts.
  score_mvg_cs_intf(&h.rho, h.b.data(), &h.s2, h.X.data(), h.y.data(), h.id.data(), &h.n, &h.p,
                    sb.data(), &ss, &sr);
  const score_cs c = score_mvg_cs(h.xs, h.ys, h.beta, h.s2, h.rho);
  EXPECT_TRUE(near_rel(from_host(sb, 3, 1), c.beta, 0));
  EXPECT_EQ(ss, c.sigma2);
  EXPECT_EQ(sr, c.rho);
  score_mvg_dec_intf(h.par.data(), h.b.data(), &h.s2, h.X.data(), h.y.data(), h.id.data(),
                     h.t.data(), &h.n, &h.p, s.data());
  EXPECT_TRUE(
      near_rel(from_host(s, 2, 1), score_mvg_dec(h.xs, h.ys, h.ts, h.beta, h.s2, h.parm), 0));

  std::vector<double> hb(9), hbr(3);
  double hs = 0, hsr = 0, hr = 0;
  // The outputs run beta, beta-rho, sigma2, sigma2-rho, rho. The last three are plain double
  // pointers, so the compiler would not notice a swap; the separate comparisons below do.
  hess_mvg_cs_intf(&h.rho, h.b.data(), &h.s2, h.X.data(), h.y.data(), h.id.data(), &h.n, &h.p,
                   hb.data(), hbr.data(), &hs, &hsr, &hr);
  const hess_cs hc = hess_mvg_cs(h.xs, h.ys, h.beta, h.s2, h.rho);
  EXPECT_TRUE(near_rel(from_host(hb, 3, 3), hc.beta, 0));
  EXPECT_TRUE(near_rel(from_host(hbr, 3, 1), hc.beta_rho, 0));
  EXPECT_EQ(hs, hc.sigma2);
  EXPECT_EQ(hsr, hc.sigma2_rho);
  EXPECT_EQ(hr, hc.rho);

  std::vector<double> hg(3), ht(3), corr(4);
  double s_s = 0, s_g = 0, s_t = 0;
  hess_mvg_dec_intf(h.par.data(), h.b.data(), &h.s2, h.X.data(), h.y.data(), h.id.data(),
                    h.t.data(), &h.n, &h.p, hg.data(), ht.data(), &s_s, &s_g, &s_t, corr.data());
  const hess_dec hd = hess_mvg_dec(h.xs, h.ys, h.ts, h.beta, h.s2, h.parm);
  EXPECT_TRUE(near_rel(from_host(hg, 3, 1), hd.beta_gamma, 0));
  EXPECT_TRUE(near_rel(from_host(ht, 3, 1), hd.beta_theta, 0));
  EXPECT_EQ(s_s, hd.sigma2);
  EXPECT_EQ(s_g, hd.sigma2_gamma);
  EXPECT_EQ(s_t, hd.sigma2_theta);
  // The 2 x 2 block is symmetric, so both middle values are compared with the same element.
  EXPECT_EQ(corr[0], hd.corr(0, 0));
  EXPECT_EQ(corr[1], hd.corr(0, 1));
  EXPECT_EQ(corr[2], hd.corr(0, 1));
  EXPECT_EQ(corr[3], hd.corr(1, 1));
  EXPECT_STREQ(host_last_error(), "");
}

// Runs of adjacent equal identifiers: (1, 1, 2, 2, 1) is three clusters.
TEST(GaussianHost, ClustersAreRuns) {
  int n = 5;
  std::vector<double> id = {1, 1, 2, 2, 1};
  double rho = 0.4, v = 0;
  eval_det_bdmat_cs_intf(&n, id.data(), &rho, &v);
  // Each pair has determinant 1 - rho^2 = 0.84 and the final single observation has determinant 1,
  // so the sum is 2 log 0.84, about -0.349. Grouping by value would instead join the three 1s into
  // a 3 x 3 block and give another number.
  const double two = std::log((1 - rho) * (1 + rho));
  EXPECT_TRUE(near_rel(v, 2 * two, gauss_tol::exact));
}

// No fixed table of pieces: 60 000 clusters of two observations each,
// against closed forms for 2 x 2 compound-symmetry blocks.
TEST(GaussianHost, AnyNumberOfClusters) {
  const int k = 60000;
  int n = 2 * k, p = 1;
  std::vector<double> X(n, 1.0), y(n), id(n), t(n);
  // Integer division gives identifiers 0, 0, 1, 1, ..., and the times alternate 0, 1, so the two
  // observations of every cluster are a distance of 1 apart.
  for (int i = 0; i < n; ++i) {
    id[i] = i / 2;
    t[i] = i % 2;
    y[i] = std::sin(0.37 * i) + 0.2 * (i % 2);
  }
  double beta = 0.1, s2 = 1.2, rho = 0.3, v = 0;
  mvgl_intf(X.data(), &n, &p, y.data(), id.data(), &beta, &s2, &rho, &v);
  // Each 2 x 2 block sigma2 R has determinant sigma2^2 (1 - rho^2), which gives the bracket once
  // per cluster. The loop adds the quadratic forms, written out with the explicit 2 x 2 inverse,
  // and gathers the mean in the same pass.
  double want = n * mvn_log_2pi + k * (2 * std::log(s2) + std::log(1 - rho * rho));
  double mean = 0;
  for (int i = 0; i < n; i += 2) {
    const double a = y[i] - beta, b = y[i + 1] - beta;
    want += (a * a - 2 * rho * a * b + b * b) / (s2 * (1 - rho * rho));
    mean += y[i] + y[i + 1];
  }
  mean /= n;
  EXPECT_TRUE(near_rel(v, want, 1e-10));
  // equal cluster sizes: the estimate is the mean
  double gb = 0, gs = 0;
  glsbeta_sig2_intf(X.data(), &n, &p, y.data(), id.data(), &rho, &gb, &gs);
  EXPECT_TRUE(near_rel(gb, mean, 1e-10));
  // gamma^(d^theta) with d = 1 is gamma: the same value as compound symmetry
  double par[2] = {rho, 1.7}, vd = 0;
  tesk_mvgl_intf(X.data(), &n, &p, y.data(), id.data(), t.data(), &beta, &s2, par, &vd);
  EXPECT_TRUE(near_rel(vd, v, 1e-12));
  double q = 0;
  eval_quadform_bdmat_dec_intf(X.data(), &n, &p, id.data(), t.data(), par, &q);
  // With a column of ones, each cluster contributes the sum of the elements of its inverse block,
  // 2 / (1 + rho); here that is 120000 / 1.3, about 92307.7.
  EXPECT_TRUE(near_rel(q, k * 2 / (1 + rho), 1e-10));
}

TEST(GaussianHost, NoObservations) {
  int n = 0, p = 2, q = 3;
  // dummy gives the data arguments a valid address although there are no rows to read.
  double dummy = 0, rho = 0.3, par[2] = {0.5, 1.0}, beta[2] = {1, 2}, s2 = 1;
  // Filled with 7 so that the zeros expected below show that the entry points write their results
  // even without data. The result sizes depend on p and q alone: 2 * 2 = 4 and 2 * 3 = 6.
  std::vector<double> r(4, 7.0), rz(6, 7.0);
  double v = 7;
  eval_det_bdmat_dec_intf(&n, &dummy, &dummy, par, &v);
  EXPECT_EQ(v, 0.0);
  eval_quadform_bdmat_cs_intf(&dummy, &n, &p, &dummy, &rho, r.data());
  EXPECT_EQ(r, std::vector<double>(4, 0.0));
  eval_wtd_inrprod_dec_intf(&dummy, &n, &p, &dummy, &q, &dummy, par, &dummy, rz.data());
  EXPECT_EQ(rz, std::vector<double>(6, 0.0));
  v = 7;
  mvgl_intf(&dummy, &n, &p, &dummy, &dummy, beta, &s2, &rho, &v);
  EXPECT_EQ(v, 0.0);
  std::vector<double> hg(2, 7.0), ht(2, 7.0), corr(4, 7.0);
  double a = 7, b = 7, c = 7;
  hess_mvg_dec_intf(par, beta, &s2, &dummy, &dummy, &dummy, &dummy, &n, &p, hg.data(), ht.data(),
                    &a, &b, &c, corr.data());
  EXPECT_EQ(corr, std::vector<double>(4, 0.0));
  EXPECT_EQ(hg, std::vector<double>(2, 0.0));
  EXPECT_EQ(a + b + c, 0.0);
}

// A negative count is refused with a message naming the entry point and
// the argument; nothing is written.
TEST(GaussianHost, NegativeCountsAreRefused) {
  int bad = -1, n = 2, p = 1;
  // The outputs start at 7, a value that stays visible if the refused call leaves them untouched.
  double x[2] = {1, 1}, id[2] = {1, 1}, rho = 0.3, v = 7, r[1] = {7};
  host_clear_error();
  eval_det_bdmat_cs_intf(&bad, id, &rho, &v);
  EXPECT_EQ(std::string(host_last_error()),
            "eval_det_bdmat_cs_intf: argument 'n' must be a non-negative count (got -1)");
  EXPECT_EQ(v, 7.0);
  // Cleared between calls so that each check reads the message of its own call and not the one
  // before.
  host_clear_error();
  eval_quadform_bdmat_cs_intf(x, &n, &bad, id, &rho, r);
  EXPECT_EQ(std::string(host_last_error()),
            "eval_quadform_bdmat_cs_intf: argument 'p' must be a non-negative count (got -1)");
  EXPECT_EQ(r[0], 7.0);
  host_clear_error();
  // n and p are valid here, so the complaint has to be about q.
  eval_wtd_inrprod_cs_intf(x, &n, &p, x, &bad, id, &rho, r);
  EXPECT_NE(std::string(host_last_error()).find("argument 'q'"), std::string::npos);
  host_clear_error();
  double s[1] = {7}, ss = 7, sr = 7;
  // x and rho merely fill the slots for beta, sigma2 and the data; the negative n is to be refused
  // before any result is written.
  score_mvg_cs_intf(&rho, x, &rho, x, x, id, &bad, &p, s, &ss, &sr);
  EXPECT_NE(std::string(host_last_error()).find("score_mvg_cs_intf: argument 'n'"),
            std::string::npos);
  EXPECT_EQ(ss, 7.0);
  // Leaves no message behind for tests that run later in the same process.
  host_clear_error();
}

}  // namespace
