// The cluster builder of the score and the Hessians builds Sigma, its
// inverse and the nine first derivatives in one pass and keeps them for a
// cluster at the previous cluster's times.  Cluster after cluster it must
// give exactly what the separate functions give.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bivariate/cluster_terms.h"
#include "helpers.h"

namespace {
using namespace biv;

// Same shape and the same bits in every element (any NaN matches any NaN).
::testing::AssertionResult identical(const matrix& a, const matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols)
    return ::testing::AssertionFailure()
           << "shape " << a.rows << "x" << a.cols << " vs " << b.rows << "x" << b.cols;
  for (int i = 0; i < a.rows * a.cols; ++i) {
    const double x = a.data[i], y = b.data[i];
    if (std::isnan(x) && std::isnan(y)) continue;
    if (std::memcmp(&x, &y, sizeof x) != 0)
      return ::testing::AssertionFailure() << "element " << i << ": " << x << " vs " << y;
  }
  return ::testing::AssertionSuccess();
}

const abv_fn first[9] = {dabv_dg1, dabv_dt1,  dabv_dv1,  dabv_dg2, dabv_dt2,
                         dabv_dv2, dabv_dg12, dabv_dt12, dabv_dt21};

TEST(BivariateBuilder, ClusterAfterClusterAsTheSeparateFunctions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // the times of a run of clusters: repeats, a change of size, a time that
  // differs in its last digit, equal times, a NaN, a cluster of one time
  const std::vector<matrix> times = {col({0, 1.5, 4, 0, 1.5, 4}),
                                     col({0, 1.5, 4, 0, 1.5, 4}),
                                     col({0, 1.5, 0, 1.5}),
                                     col({0, 1.5, 0, 1.5}),
                                     col({0, 1.5000000000000002, 0, 1.5000000000000002}),
                                     col({2, 2, 2, 2}),
                                     col({0, nan, 0, nan}),
                                     col({3, 3}),
                                     col({0, 1.5, 4, 0, 1.5, 4})};
  const matrix parms[] = {
      general_parm(), worked_parm(),
      col({0.4, 0.0005, 1.2, 0.7, 1.0004, 0.8, 0.3, 0.0, 2.5}),  // theta bands
      col({0.5, 1.2, -1.0, 0.6, 0.9, 2.0, 0.4, 1.0, 1.0}),       // sqrt of a negative variance
  };
  for (const matrix& parm : parms) {
    abv::cluster_builder b = abv::make_builder(abv::with_derivs);
    for (std::size_t k = 0; k < times.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "gamma1 " << parm(0, 0) << ", cluster " << k);
      const matrix& t = times[k];
      const abv::cluster_cov& c = abv::build_terms(b, parm, t);
      EXPECT_EQ(b.rebuilt, k == 0 || !(k == 1 || k == 3));
      EXPECT_TRUE(identical(c.sigma, abvdec(parm, t)));
      EXPECT_TRUE(identical(c.inv, sweep(abvdec(parm, t))));
      for (int j = 0; j < 9; ++j) EXPECT_TRUE(identical(c.d[j], first[j](parm, t))) << j;
    }
  }
}

// A parameter vector too short to read: the separate functions' results
// (empty where they cannot read their entries) and their message, for every
// cluster.
TEST(BivariateBuilder, ShortParametersAsTheSeparateFunctions) {
  const matrix parm = col({0.5, 1, 2});
  abv::cluster_builder b = abv::make_builder(abv::with_derivs);
  for (int k = 0; k < 2; ++k) {
    std::string said;
    {
      captured_output out;
      abv::build_terms(b, parm, worked_time());
      said = out.out();
    }
    EXPECT_TRUE(b.rebuilt);
    EXPECT_EQ(said, "some problem! foo=36");
    captured_output quiet;
    EXPECT_EQ(b.c.sigma.rows, 0);
    for (int j = 0; j < 9; ++j) EXPECT_TRUE(identical(b.c.d[j], first[j](parm, worked_time())));
  }
}

}  // namespace
