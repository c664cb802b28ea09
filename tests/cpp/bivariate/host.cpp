// The host entry points: layout of the outputs, empty input, many clusters,
// and the refusal of clusters that cannot hold two equal series.
#include <functional>

#include "fixture.h"
#include "host/guard.h"

namespace {
using namespace biv;

const double untouched = -12345.0;

TEST(BivariateHost, CovarianceOfOneCluster) {
  std::vector<double> parm = to_vec(worked_parm()), time = {0, 1, 0, 1, 5};
  std::vector<double> out(17, untouched);
  int n = 4;
  abvdecmat_intf(parm.data(), time.data(), &n, out.data());
  EXPECT_TRUE(same(from_S(out.data(), 4, 4), abvdec(worked_parm(), worked_time())));
  EXPECT_EQ(out[16], untouched);
  // an odd length reads the first n / 2 times: still 16 values
  std::vector<double> odd(17, untouched);
  n = 5;
  abvdecmat_intf(parm.data(), time.data(), &n, odd.data());
  EXPECT_EQ(odd, out);
}

TEST(BivariateHost, Evaluators) {
  data d = clusters();
  std::vector<double> parm = to_vec(general_parm());
  double logdet = untouched;
  log_det_abvdec_intf(&d.n, d.id.data(), d.time.data(), parm.data(), &logdet);
  // with y = X beta the objective is the log-determinant alone
  data fitted = d;
  const std::vector<double> beta = fixture_beta();
  for (int i = 0; i < d.n; ++i) {
    fitted.y[i] = 0;
    for (int j = 0; j < d.p; ++j) fitted.y[i] += d.X[i + j * d.n] * beta[j];
  }
  EXPECT_NEAR(logdet, objective(fitted, beta, parm), 1e-12 * std::fabs(logdet));

  std::vector<double> quad(d.p * d.p, untouched), inr(d.p * 2, untouched);
  quadform_abvdec_intf(d.X.data(), &d.n, &d.p, d.id.data(), d.time.data(), parm.data(),
                       quad.data());
  // X' S^-1 Z with Z the first two columns of X is the left part of X' S^-1 X
  int q = 2;
  wtd_inrprod_abvdec_intf(d.X.data(), &d.n, &d.p, d.X.data(), &q, d.id.data(), d.time.data(),
                          parm.data(), inr.data());
  EXPECT_EQ(inr, std::vector<double>(quad.begin(), quad.begin() + 6));
  // and twice it is the coefficient block of both Hessians
  const matrix e = hessian(exphess_abvtesk_intf, d, beta, parm);
  for (int i = 0; i < d.p; ++i)
    for (int j = 0; j < d.p; ++j) EXPECT_NEAR(e(i, j), 2 * quad[i + j * d.p], 1e-13 * e(0, 0));
}

TEST(BivariateHost, NoClusters) {
  std::vector<double> parm = to_vec(general_parm());
  int n = 0, p = 2, q = 3;
  double logdet = untouched, none = 0;
  log_det_abvdec_intf(&n, &none, &none, parm.data(), &logdet);
  EXPECT_EQ(logdet, 0.0);
  std::vector<double> quad(4, untouched), inr(6, untouched), g(11, untouched), h(121, untouched),
      e(121, untouched), beta = {1, 2};
  quadform_abvdec_intf(&none, &n, &p, &none, &none, parm.data(), quad.data());
  wtd_inrprod_abvdec_intf(&none, &n, &p, &none, &q, &none, &none, parm.data(), inr.data());
  score_abvtesk_intf(&none, &n, &p, &none, &none, &none, beta.data(), parm.data(), g.data());
  hess_abvtesk_intf(&none, &n, &p, &none, &none, &none, beta.data(), parm.data(), h.data());
  exphess_abvtesk_intf(&none, &n, &p, &none, &none, &none, beta.data(), parm.data(), e.data());
  for (const auto* v : {&quad, &inr, &g, &h, &e})
    for (double x : *v) EXPECT_EQ(x, 0.0);
  // no coefficients at all
  p = 0;
  std::vector<double> h0(81, untouched);
  hess_abvtesk_intf(&none, &n, &p, &none, &none, &none, beta.data(), parm.data(), h0.data());
  for (double x : h0) EXPECT_EQ(x, 0.0);
}

// More clusters than any fixed table would hold: 50 001 copies of one
// cluster give 50 001 times its score.
TEST(BivariateHost, AnyNumberOfClusters) {
  const int copies = 50001;
  std::vector<double> parm = to_vec(general_parm()), beta = {0.5};
  const std::vector<double> x1 = {1, 1, 1, 1}, y1 = {0.3, -0.2, 1.1, 0.4}, t1 = {0, 2, 0, 2};
  data one;
  one.n = 4;
  one.p = 1;
  one.X = x1;
  one.y = y1;
  one.time = t1;
  one.id = {7, 7, 7, 7};
  data many;
  many.n = 4 * copies;
  many.p = 1;
  for (int c = 0; c < copies; ++c)
    for (int i = 0; i < 4; ++i) {
      many.X.push_back(x1[i]);
      many.y.push_back(y1[i]);
      many.time.push_back(t1[i]);
      many.id.push_back(c % 2);  // alternating identifiers: every run is a cluster
    }
  const matrix g1c = score(one, beta, parm), gmany = score(many, beta, parm);
  for (int k = 0; k < 10; ++k)
    EXPECT_NEAR(gmany(k, 0), copies * g1c(k, 0), 1e-9 * copies * std::fabs(g1c(k, 0))) << k;
  double ld1 = 0, ldmany = 0;
  log_det_abvdec_intf(&one.n, one.id.data(), one.time.data(), parm.data(), &ld1);
  log_det_abvdec_intf(&many.n, many.id.data(), many.time.data(), parm.data(), &ldmany);
  EXPECT_NEAR(ldmany, copies * ld1, 1e-9 * copies * std::fabs(ld1));
}

// A cluster with an odd number of rows cannot be two series of equal
// length: every cluster entry point refuses it, names it, writes nothing.
TEST(BivariateHost, OddClusterIsRefused) {
  data d = clusters();
  // move the first row of cluster 4 (id 13) into cluster 3: 7 and 3 rows
  for (int i = 0; i < d.n; ++i)
    if (d.id[i] == 13) {
      d.id[i] = 12;
      break;
    }
  std::vector<double> parm = to_vec(general_parm()), beta = fixture_beta();
  int q = 1;
  std::vector<double> out(200, untouched);
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"log_det_abvdec_intf",
       [&] { log_det_abvdec_intf(&d.n, d.id.data(), d.time.data(), parm.data(), out.data()); }},
      {"quadform_abvdec_intf",
       [&] {
         quadform_abvdec_intf(d.X.data(), &d.n, &d.p, d.id.data(), d.time.data(), parm.data(),
                              out.data());
       }},
      {"wtd_inrprod_abvdec_intf",
       [&] {
         wtd_inrprod_abvdec_intf(d.X.data(), &d.n, &d.p, d.X.data(), &q, d.id.data(), d.time.data(),
                                 parm.data(), out.data());
       }},
      {"score_abvtesk_intf",
       [&] {
         score_abvtesk_intf(d.X.data(), &d.n, &d.p, d.y.data(), d.id.data(), d.time.data(),
                            beta.data(), parm.data(), out.data());
       }},
      {"hess_abvtesk_intf",
       [&] {
         hess_abvtesk_intf(d.X.data(), &d.n, &d.p, d.y.data(), d.id.data(), d.time.data(),
                           beta.data(), parm.data(), out.data());
       }},
      {"exphess_abvtesk_intf", [&] {
         exphess_abvtesk_intf(d.X.data(), &d.n, &d.p, d.y.data(), d.id.data(), d.time.data(),
                              beta.data(), parm.data(), out.data());
       }}};
  for (const auto& c : cases) {
    host_clear_error();
    c.call();
    EXPECT_EQ(std::string(host_last_error()),
              std::string(c.name) + ": cluster 3 has an odd number of rows (7)");
    for (double x : out) ASSERT_EQ(x, untouched) << c.name;
  }
}

TEST(BivariateHost, NegativeCountIsRefused) {
  std::vector<double> parm = to_vec(general_parm()), out(4, untouched);
  int n = -4;
  double none = 0;
  host_clear_error();
  abvdecmat_intf(parm.data(), &none, &n, out.data());
  EXPECT_EQ(std::string(host_last_error()),
            "abvdecmat_intf: argument 'n' must not be negative (-4)");
  for (double x : out) EXPECT_EQ(x, untouched);
}

}  // namespace
