// Sums over blocks of clusters on threads: the blocks, the carrying of a
// block's failure back to the caller, and fits whose numbers depend on the
// blocks alone (the same bits on any number of threads, those of the
// one-block fit when the data make one block, and the one-block numbers to
// rounding otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "build.h"
#include "gee/blocks.h"
#include "gee/gee.h"
#include "tolerances.h"

namespace {

// The vector first holds the boundaries of the blocks, one more entry than there are blocks, so
// block b covers the clusters from first[b] up to but not including first[b + 1].
TEST(blocks, cut_whole_clusters_in_fixed_runs) {
  struct row {
    int clusters, per_block;
    std::vector<int> first;
  };
  // Ten clusters by 3 give 0, 3, 6, 9, 10: four blocks, the last with a single cluster. Nine by 3
  // leave no short block at the end. A block size of 0 or less puts all clusters in one block, and
  // no clusters at all still make one block, an empty one.
  const row table[] = {
      {10, 3, {0, 3, 6, 9, 10}}, {9, 3, {0, 3, 6, 9}}, {3, 3, {0, 3}}, {2, 3, {0, 2}},
      {10, 0, {0, 10}},          {10, -1, {0, 10}},    {0, 4, {0, 0}}, {1, 1, {0, 1}},
  };
  for (const row& r : table) {
    const cluster_blocks b = blocks_of(r.clusters, r.per_block);
    EXPECT_EQ(b.first, r.first) << r.clusters << " clusters, " << r.per_block << " a block";
    EXPECT_EQ(b.count(), static_cast<int>(r.first.size()) - 1);
  }
}

TEST(blocks, every_block_runs_once_on_any_number_of_threads) {
  for (int threads : {1, 2, 3, 16}) {
    // The counters are atomic because workers may raise them at the same time. A count of 0 would
    // show a block that was skipped, a count of 2 one that two workers both took.
    std::vector<std::atomic<int>> seen(37);
    for (auto& s : seen) s = 0;
    run_blocks(37, threads, [&](int b) { ++seen[b]; });
    for (int b = 0; b < 37; ++b) EXPECT_EQ(seen[b], 1) << threads << " threads, block " << b;
  }
}

// Blocks 2 and 5 both fail, and on several threads block 5 may well fail first in time. The code
// has to be 30, that of block 2, so the error the caller sees does not depend on scheduling.
TEST(blocks, the_first_failing_block_in_block_order_is_raised) {
  for (int threads : {1, 2, 4}) {
    int code = 0;
    try {
      run_blocks(8, threads, [&](int b) {
        if (b == 5) kelm_raise(43);
        if (b == 2) kelm_raise(30);
      });
    } catch (const kelm_error& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 30) << threads << " threads";
    // A depth left above 0 after the error was carried out of run_blocks would leak into the later
    // rounds of this loop.
    EXPECT_EQ(kelm_catch_depth, 0);
    // An exception that is not a kelm_error has to reach the caller too, with its own type.
    EXPECT_THROW(run_blocks(4, threads,
                            [](int b) {
                              if (b == 3) throw std::runtime_error("block 3");
                            }),
                 std::runtime_error);
  }
}

// A linear congruential generator whose product wraps modulo 2^64 by the rules of unsigned
// arithmetic. The uniform draws depend on the seed alone, whereas the distributions of the
// standard library may differ between implementations.
struct lcg {
  std::uint64_t s;
  explicit lcg(std::uint64_t seed) : s(seed) {}
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits are scaled by 2^53. The added half makes the smallest value 2^-54 instead of
    // 0, which keeps the logarithms taken of it finite.
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  }
  double normal() {
    // Box-Muller: two uniforms go into each normal, and the second normal they could give is not
    // used.
    return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  }
};

// Clusters of 1 to 7 rows and one of 70, times with gaps of 1 to 3 (Markov
// codes) or positions (the others), a random intercept on the linear scale.
gee_data block_data(int family, int code, lcg& g) {
  std::vector<int> sizes;
  // Sixty clusters cut by 7 make nine blocks, eight full ones and a last one of 4 clusters.
  for (int k = 0; k < 60; ++k) sizes.push_back(1 + static_cast<int>(7 * g.uniform()));
  // one cluster past the kept sizes of the inverses (those of the
  // equicorrelation, whose cost grows as the cube of the size, past the
  // unrolled ones only); the unstructured: up to 7 positions
  const bool equi = code == corr_equi || code == corr_equi_raw;
  // Index 17 lies in the third block of 7, clusters 14 to 20, so the big cluster sits among small
  // ones in an inner block.
  if (code != corr_unstructured) sizes[17] = equi ? 12 : 70;
  int n = 0;
  for (int s : sizes) n += s;
  gee_data d;
  d.id = newmat(n, 1);
  d.times = newmat(n, 1);
  d.x = newmat(n, 3);
  d.y = newmat(n, 1);
  d.mult = newmat(n, 1);
  // Only the default branch of the switch below writes the offset; the other families use the
  // column as newmat leaves it.
  d.offset = newmat(n, 1);
  // The range test relies on the Markov codes being numbered without a gap or a foreign code
  // between them.
  const bool markov = code >= corr_markov && code <= corr_markov_quadratic;
  int row = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    // One draw shared by the rows of a cluster is what correlates them and gives the working
    // correlation something to estimate.
    const double b = 0.6 * g.normal();
    double t = 0;
    for (int j = 0; j < sizes[k]; ++j, ++row) {
      if (j > 0) t += markov ? 1 + static_cast<int>(3 * g.uniform()) : 1;
      d.id(row, 0) = static_cast<double>(k + 1);
      d.times(row, 0) = markov ? t : j;
      const double x1 = g.normal(), x2 = g.uniform() < 0.5 ? 1.0 : 0.0;
      d.x(row, 0) = 1;
      d.x(row, 1) = x1;
      d.x(row, 2) = x2;
      d.mult(row, 0) = 0.5 + g.uniform();
      const double eta = 0.2 + 0.3 * x1 - 0.2 * x2 + b;
      switch (family) {
        case family_gaussian: d.y(row, 0) = eta + g.normal(); break;
        case family_binomial: d.y(row, 0) = g.uniform() < 1 / (1 + std::exp(-eta)) ? 1 : 0; break;
        // Not Poisson draws, but whole numbers from 0 up whose level follows exp(eta), which is
        // enough to compare fits with each other.
        case family_poisson: d.y(row, 0) = std::floor(3 * std::exp(eta) * g.uniform()); break;
        // An exponential draw with rate 2 + 0.1 eta. The offset of 2 carries the constant part of
        // that rate, so a start of beta = 0 does not begin from a linear predictor of 0.
        default: d.y(row, 0) = -std::log(g.uniform()) / (2 + 0.1 * eta); d.offset(row, 0) = 2;
      }
    }
  }
  return d;
}

gee_control block_control(int code, int block, int threads) {
  gee_control ctl;
  // The callers take a fit that used all 25 passes as one that did not converge; keep their
  // literal 25 in step with this value.
  ctl.max_iter = 25;
  ctl.tol = 1e-10;
  ctl.solver_tol = 1e-9;
  ctl.solver_max_iter = 50;
  ctl.verbose = 0;
  const bool markov = code >= corr_markov && code <= corr_markov_quadratic;
  ctl.grid_lo = markov ? 0.01 : 0;
  ctl.grid_hi = 0.99;
  ctl.grid_n = 20;
  ctl.secant_step = 0.01;
  ctl.fix_scale = 0;
  // The block size decides how the sums are grouped and so their rounding; the thread count only
  // decides who computes them.
  ctl.block = block;
  ctl.threads = threads;
  return ctl;
}

// Stricter than == on numbers, since 0 and -0 differ here, but looser on NaN: two NaNs match
// whatever their sign and payload.
bool same_bits(const matrix& a, const matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (int i = 0; i < length(a); ++i)
    if (std::isnan(a.data[i]) != std::isnan(b.data[i]) ||
        (!std::isnan(a.data[i]) && std::memcmp(&a.data[i], &b.data[i], sizeof(double)) != 0))
      return false;
  return true;
}

bool same_bits(double a, double b) { return same_bits(mat11(a), mat11(b)); }

void expect_same_fit(const gee_result& a, const gee_result& b, const char* what) {
  EXPECT_TRUE(same_bits(a.beta, b.beta)) << what << ": beta";
  EXPECT_EQ(a.iterations, b.iterations) << what;
  EXPECT_TRUE(same_bits(a.alpha, b.alpha)) << what << ": alpha";
  EXPECT_TRUE(same_bits(a.scale, b.scale)) << what << ": scale";
  EXPECT_TRUE(same_bits(a.naive_var, b.naive_var)) << what << ": naive";
  EXPECT_TRUE(same_bits(a.robust_var, b.robust_var)) << what << ": robust";
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(a.aux[k], b.aux[k])) << what << ": aux";
  EXPECT_TRUE(same_bits(a.quadform, b.quadform)) << what << ": quadform";
  EXPECT_TRUE(same_bits(a.criterion, b.criterion)) << what << ": criterion";
}

// The scalars are held to tol * (1 + |b|), which is absolute near zero and relative for large
// values. Iterations and aux are left out, as rounding may change the pass at which a fit stops.
void expect_near_fit(const gee_result& a, const gee_result& b, double tol, const char* what) {
  expect_matrix_near(a.beta, b.beta, tol, what);
  expect_matrix_near(a.alpha, b.alpha, tol, what);
  expect_matrix_near(a.robust_var, b.robust_var, tol, what);
  expect_matrix_near(a.naive_var, b.naive_var, tol, what);
  EXPECT_NEAR(a.scale, b.scale, tol * (1 + std::fabs(b.scale))) << what;
  EXPECT_NEAR(a.criterion, b.criterion, tol * (1 + std::fabs(b.criterion))) << what;
  EXPECT_NEAR(a.quadform, b.quadform, tol * (1 + std::fabs(b.quadform))) << what;
}

TEST(blocks, fits_give_the_same_bits_on_any_number_of_threads) {
  lcg g(20261222);
  int converged = 0;
  for (int family = 1; family <= 4; ++family)
    for (int code = 1; code <= 8; ++code) {
      gee_family fam;
      gee_corr corr;
      ASSERT_TRUE(gee_family_select(family, &fam));
      ASSERT_TRUE(gee_corr_select(code, &corr));
      const gee_data d = block_data(family, code, g);
      const matrix beta0 = newmat(3, 1);
      const matrix alpha0 = mat11(code == corr_unstructured ? 0.0 : 0.2);
      // Used below as the block size, so that all clusters fit in one block by count and not by
      // the special size 0.
      const int count = cluscount(d.id);
      const gee_result one = gee_fit(fam, corr, d, beta0, alpha0, block_control(code, 0, 1));
      // The bound on the intercept keeps out fits that stopped early at a runaway estimate, which
      // cannot be compared to rounding.
      converged += one.iterations < 25 && std::fabs(one.beta(0, 0)) < 10;
      // data of one block: the one-block numbers, whatever the threads
      for (int threads : {1, 3}) {
        const gee_result whole =
            gee_fit(fam, corr, d, beta0, alpha0, block_control(code, count, threads));
        expect_same_fit(whole, one, "one block");
      }
      // The reference for the threaded runs has the same blocks on one thread. It is not compared
      // bit for bit with the one-block fit, because floating-point sums grouped differently round
      // differently.
      const gee_result blocked = gee_fit(fam, corr, d, beta0, alpha0, block_control(code, 7, 1));
      for (int threads : {2, 3, 8}) {
        const gee_result t = gee_fit(fam, corr, d, beta0, alpha0, block_control(code, 7, threads));
        expect_same_fit(t, blocked, "blocks of 7 on threads");
      }
      // fits that converge: the same numbers to rounding
      if (one.iterations < 25 && blocked.iterations < 25 && std::fabs(one.beta(0, 0)) < 10)
        expect_near_fit(blocked, one, gee_tol::algebra * 100, "blocks of 7 against one block");
    }
  // Without this floor the comparison to rounding could be skipped for fit after fit and the test
  // would still pass.
  EXPECT_GE(converged, 20);  // most of the 32 fits are compared to rounding
}

// Times without a column: the unstructured estimate's first read of a
// position raises in the blocks, and the fit raises that code on any number
// of threads, as the one-block fit does.
TEST(blocks, a_failing_block_fails_the_fit_with_the_one_block_code) {
  lcg g(7);
  gee_family fam;
  gee_corr corr;
  ASSERT_TRUE(gee_family_select(family_gaussian, &fam));
  ASSERT_TRUE(gee_corr_select(corr_unstructured, &corr));
  gee_data d = block_data(family_gaussian, corr_unstructured, g);
  d.times = newmat(d.x.rows, 0);
  // Gives the code of the error, or 0 when the fit raises none.
  auto code_of = [&](int block, int threads) {
    try {
      gee_fit(fam, corr, d, newmat(3, 1), mat11(0.0),
              block_control(corr_unstructured, block, threads));
    } catch (const kelm_error& e) {
      return e.code;
    }
    return 0;
  };
  const int want = code_of(0, 1);
  // Pinning the code itself keeps the loop below from passing when neither fit raises anything and
  // both give 0.
  EXPECT_EQ(want, 44);
  for (int threads : {1, 2, 4}) EXPECT_EQ(code_of(5, threads), want) << threads << " threads";
}

int asked = 0;
// True at every call, since the count is raised before it is compared; the count tells how often
// the fit asked.
bool stop_now() { return ++asked > 0; }

TEST(blocks, an_interrupt_ends_the_fit_between_passes) {
  lcg g(11);
  gee_family fam;
  gee_corr corr;
  ASSERT_TRUE(gee_family_select(family_binomial, &fam));
  ASSERT_TRUE(gee_corr_select(corr_exchangeable, &corr));
  const gee_data d = block_data(family_binomial, corr_exchangeable, g);
  gee_control ctl = block_control(corr_exchangeable, 7, 2);
  ctl.interrupted = stop_now;
  asked = 0;
  const gee_result r = gee_fit(fam, corr, d, newmat(3, 1), mat11(0.2), ctl);
  EXPECT_TRUE(r.interrupted);
  // One counted pass and one question: the first yes ends the fit, and it is not asked again on
  // the way out.
  EXPECT_EQ(r.iterations, 1);
  EXPECT_EQ(asked, 1);
  ctl.interrupted = nullptr;
  EXPECT_FALSE(gee_fit(fam, corr, d, newmat(3, 1), mat11(0.2), ctl).interrupted);
}

}  // namespace
