// The host entry point vemo_engine, called as the host would call it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gee/gee.h"
#include "host/gee_engine.h"
#include "host/guard.h"
#include "matrix/interrupt.h"
#include "matrix/matrix"
#include "tolerances.h"

namespace {

// A small clustered data set: 4 clusters of sizes 3, 2, 1, 3 with times.
struct call {
  int n = 9, p = 2, n_alpha = 1;
  // Column by column: nine ones for the intercept, then the covariate.
  std::vector<double> x = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2, 0, 1, 0, 0, 1, 2};
  std::vector<double> y = {1.1, 1.9, 3.2, 0.7, 2.1, 1.4, 0.9, 2.3, 2.8};
  std::vector<double> id = {1, 1, 1, 2, 2, 3, 4, 4, 4};
  std::vector<double> t = {0, 1, 2, 0, 1, 0, 0, 1, 2};
  std::vector<double> beta_start = {0, 0};
  // Here and below -7 marks an output as not yet written.
  std::vector<double> beta_out = {-7, -7};
  // Read as the limit and overwritten with the number of passes made; solver_max_iter is written
  // back too.
  int max_iter = 25;
  double tol = 1e-8;
  int family = 1, corr = 1;
  std::vector<double> alpha_start = {0.25};
  // Nine places hold the 3 by 3 estimate that code 6 makes from the positions 0 to 2.
  std::vector<double> alpha_out = std::vector<double>(9, -7);
  double scale = -7;
  std::vector<double> naive = std::vector<double>(4, -7), robust = std::vector<double>(4, -7);
  double aux1 = -7, aux2 = -7, aux3 = -7;
  double solver_tol = 1e-8;
  int solver_max_iter = 30, verbose = 0;
  double grid_lo = 0, grid_hi = 1;
  int grid_n = 20;
  double secant_step = 0.01;
  std::vector<double> mult = std::vector<double>(9, 1.0);
  double quadform = -7, criterion = -7, spare = -7;
  std::vector<double> offset = std::vector<double>(9, 0.0);
  int fix_scale = 0;

  // Runs the entry point; true when it reported no failure.
  bool run() {
    host_clear_error();
    vemo_engine(&n, &p, &n_alpha, x.data(), y.data(), id.data(), t.data(), beta_start.data(),
                beta_out.data(), &max_iter, &tol, &family, &corr, alpha_start.data(),
                alpha_out.data(), &scale, naive.data(), robust.data(), &aux1, &aux2, &aux3,
                &solver_tol, &solver_max_iter, &verbose, &grid_lo, &grid_hi, &grid_n, &secant_step,
                mult.data(), &quadform, &criterion, &spare, offset.data(), &fix_scale);
    return host_last_error()[0] == '\0';
  }
  // The same through vemo_engine_blocks on one thread, with its alpha step's code.
  bool run_blocks(int search) {
    host_clear_error();
    int threads = 1, block = 0;
    std::vector<double> roots(root_list_max, 0.0);
    std::vector<int> info(4 + root_list_max, 0);
    vemo_engine_blocks(&n, &p, &n_alpha, x.data(), y.data(), id.data(), t.data(), beta_start.data(),
                       beta_out.data(), &max_iter, &tol, &family, &corr, alpha_start.data(),
                       alpha_out.data(), &scale, naive.data(), robust.data(), &aux1, &aux2, &aux3,
                       &solver_tol, &solver_max_iter, &verbose, &grid_lo, &grid_hi, &grid_n,
                       &secant_step, mult.data(), &quadform, &criterion, &spare, offset.data(),
                       &fix_scale, &threads, &block, &search, roots.data(), info.data());
    return host_last_error()[0] == '\0';
  }
  bool outputs_untouched() const {
    for (double v : beta_out)
      if (v != -7) return false;
    for (double v : alpha_out)
      if (v != -7) return false;
    for (double v : naive)
      if (v != -7) return false;
    for (double v : robust)
      if (v != -7) return false;
    return scale == -7 && aux1 == -7 && aux2 == -7 && aux3 == -7 && quadform == -7 &&
           criterion == -7 && spare == -7 && max_iter == 25 && solver_max_iter == 30;
  }
};

// Only the first element of alpha_out is looked at, because the codes with a single parameter need
// not fill the rest.
bool finite_all(const call& c) {
  for (double v : c.beta_out)
    if (!std::isfinite(v)) return false;
  for (double v : c.naive)
    if (!std::isfinite(v)) return false;
  for (double v : c.robust)
    if (!std::isfinite(v)) return false;
  return std::isfinite(c.scale) && std::isfinite(c.alpha_out[0]) && std::isfinite(c.criterion) &&
         std::isfinite(c.quadform);
}

TEST(GeeEngine, UnknownCodesAreRefusedBeforeAnyWork) {
  struct {
    int family, corr;
    const char* words;
  } cases[] = {{0, 1, "unknown family code 0"},
               {14, 2, "unknown family code 14 (codes are 1 to 13)"},
               {1, 0, "unknown correlation code 0"},
               {2, 12, "unknown correlation code 12 (codes are 1 to 11)"}};
  for (const auto& k : cases) {
    call c;
    c.family = k.family;
    c.corr = k.corr;
    EXPECT_FALSE(c.run());
    EXPECT_NE(std::string(host_last_error()).find("vemo_engine: "), std::string::npos);
    EXPECT_NE(std::string(host_last_error()).find(k.words), std::string::npos) << host_last_error();
    EXPECT_TRUE(c.outputs_untouched());
  }
}

TEST(GeeEngine, MatrixErrorEndsTheCallWithOutputsUnwritten) {
  // unstructured positions: the second cluster's first position lies beyond
  // every cluster's last one, outside the estimate
  call c;
  c.corr = 6;
  // The last positions of the clusters are 2, 1, 0 and 2, so the estimate is 3 by 3 and position 5
  // has no row in it.
  c.t = {0, 1, 2, 5, 1, 0, 0, 1, 2};
  EXPECT_FALSE(c.run());
  // The text stops after the 4 so that it matches both codes an index outside a matrix can raise,
  // 43 and 44.
  EXPECT_NE(std::string(host_last_error()).find("vemo_engine: matrix error 4"), std::string::npos)
      << host_last_error();
  EXPECT_TRUE(c.outputs_untouched());
}

namespace {
bool always_stop() { return true; }
}  // namespace

TEST(GeeEngine, AnInterruptEndsTheCallInWordsWithOutputsUnwritten) {
  // the Markov root search asks at every point of its grid
  call c;
  c.corr = 3;
  kelm_set_interrupt_query(always_stop);
  const bool ok = c.run();
  // The query outlives the call that met it; left in place it would stop the later calls as well.
  kelm_set_interrupt_query(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_STREQ(host_last_error(), "vemo_engine: interrupted");
  EXPECT_TRUE(c.outputs_untouched());
  // and the next call, asked nothing, runs as before
  call d;
  d.corr = 3;
  EXPECT_TRUE(d.run()) << host_last_error();
}

TEST(GeeEngine, IdentifiersThatCountAndCutDifferentlyAreRefused) {
  call c;
  // Counting truncates and sees 4 clusters, while cutting compares the values as they are and
  // finds 5 pieces, as 1.5 and 1 differ.
  c.id = {1.5, 1, 1, 2, 2, 3, 4, 4, 4};
  EXPECT_FALSE(c.run());
  EXPECT_NE(std::string(host_last_error()).find("whole numbers"), std::string::npos);
  EXPECT_TRUE(c.outputs_untouched());
}

TEST(GeeEngine, OnePassOfFamilyOneIndependenceIsLeastSquares) {
  call c;
  c.max_iter = 1;
  c.offset = {0.5, 0.5, 0.5, 0, 0, 0, -1, -1, -1};
  // For a linear model one full step lands on the least squares solution from any start, so a
  // start far from it must not matter.
  c.beta_start = {3, -2};
  ASSERT_TRUE(c.run()) << host_last_error();
  // least squares of y - o on (1, x): worked with the normal equations
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < 9; ++i) {
    const double xi = c.x[9 + i], yi = c.y[i] - c.offset[i];
    sx += xi;
    sy += yi;
    sxx += xi * xi;
    sxy += xi * yi;
  }
  const double slope = (9 * sxy - sx * sy) / (9 * sxx - sx * sx);
  const double icept = (sy - slope * sx) / 9;
  EXPECT_NEAR(c.beta_out[0], icept, gee_tol::algebra);
  EXPECT_NEAR(c.beta_out[1], slope, gee_tol::algebra);
  EXPECT_EQ(c.max_iter, 1);
  EXPECT_EQ(c.alpha_out[0], 0.0);
  EXPECT_EQ(c.solver_max_iter, 0);
}

TEST(GeeEngine, NoPassWhenTheGuardFails) {
  // Either half of the loop condition can prevent the first pass: a tolerance of 1 is already met
  // at the start, and a limit of 0 allows no pass.
  for (int variant = 0; variant < 2; ++variant) {
    call c;
    c.corr = 2;
    c.beta_start = {0.3, 0.4};
    if (variant == 0)
      c.tol = 1.0;
    else
      c.max_iter = 0;
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.beta_out[0], 0.3);
    EXPECT_EQ(c.beta_out[1], 0.4);
    EXPECT_EQ(c.max_iter, 0);
    EXPECT_EQ(c.scale, 0.0);
    EXPECT_EQ(c.alpha_out[0], 0.25);  // the first element of the start vector
    EXPECT_EQ(c.aux1, 0.0);
    EXPECT_EQ(c.quadform, 0.0);
    // No pass has filled what the variance is made from, so it is not finite, yet the call still
    // counts as a success.
    EXPECT_FALSE(std::isfinite(c.naive[0]));
    EXPECT_EQ(c.solver_max_iter, 0);
  }
  // code 6 writes nothing to alpha_out then
  call c;
  c.corr = 6;
  c.tol = 2;
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.alpha_out[0], -7);
}

TEST(GeeEngine, FixedScaleAndCodeEight) {
  call c;
  c.corr = 2;
  c.fix_scale = 1;
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.scale, 1.0);
  call d;
  d.corr = 8;
  // The scale is 1 with code 8 even though nothing asks for it to be fixed.
  d.fix_scale = 0;
  ASSERT_TRUE(d.run()) << host_last_error();
  EXPECT_EQ(d.scale, 1.0);
  EXPECT_EQ(d.aux1, 0.0);
  EXPECT_EQ(d.aux2, 0.0);
  EXPECT_EQ(d.aux3, 0.0);
}

TEST(GeeEngine, AuxiliaryOutputsFollowTheCorrelationCode) {
  // (every family with every code on a real data set: the R tests)
  for (int corr = 1; corr <= 8; ++corr) {
    if (corr == 6) continue;  // too few pairs per position pair here
    call c;
    c.corr = corr;
    c.grid_lo = -0.4;  // this small data set has a negative working correlation
    ASSERT_TRUE(c.run()) << host_last_error();
    EXPECT_TRUE(finite_all(c)) << "corr " << corr;
    EXPECT_EQ(c.solver_max_iter, 0);
    // These three codes hand the solver's auxiliary values on to the host; for the others the
    // outputs are set to 0.
    const bool copies = corr == 3 || corr == 4 || corr == 7;
    if (!copies) {
      EXPECT_EQ(c.aux1, 0.0) << corr;
    }
    // Of the codes that copy, only code 3 has values other than 0 in the second and third place.
    if (corr != 3) {
      EXPECT_EQ(c.aux2, 0.0) << corr;
      EXPECT_EQ(c.aux3, 0.0) << corr;
    } else {
      EXPECT_GT(c.aux2, 0.0);  // 2 phi I
      EXPECT_GT(c.aux3, 0.0);  // sum of squared cluster totals
    }
  }
}

TEST(GeeEngine, SolverCodesGetTheResidualsAndScaleOfTheStart) {
  // One pass, family 1: the solver sees the residuals of beta_start, Pearson
  // (e / sqrt(m)) with the estimated scale for codes 3 to 5 and 7, raw with
  // scale 1 for code 8.  Code 5 folds the root x into 2x / (1 + x^2).
  call base;
  // Unequal multipliers make Pearson and raw residuals differ, so a solver given the wrong kind is
  // noticed. The row with 4 has its residual halved.
  base.mult = {1, 2, 1, 0.5, 1, 1, 4, 1, 1};
  base.beta_start = {1.2, 0.6};
  const int n = base.n;
  matrix e = newmat(n, 1), r = newmat(n, 1);
  for (int i = 0; i < n; ++i) {
    e(i, 0) = base.y[i] - (base.beta_start[0] + base.beta_start[1] * base.x[n + i]);
    // Multiplied by the reciprocal rather than divided: the checks below are exact, and a division
    // could differ in the last bit.
    r(i, 0) = e(i, 0) * (1.0 / std::sqrt(base.mult[i]));
  }
  const matrix id = from_S(base.id.data(), n, 1), t = from_S(base.t.data(), n, 1);
  // The sum of squares over n - p, here 9 - 2 = 7.
  const double phi = LZ_scalefun(r, id, t, 2);
  // The two equicorrelation codes share one estimating function and differ only in the residuals
  // and scale they pass to it.
  struct {
    int code;
    gee_estfun f;
  } cases[] = {{corr_markov, UJ_fom_eval},
               {corr_markov_gaussian, UG_fom_eval},
               {corr_markov_quadratic, UQ_fom_eval},
               {corr_equi, UJ_equi_eval},
               {corr_equi_raw, UJ_equi_eval}};
  for (const auto& k : cases) {
    call c = base;
    c.corr = k.code;
    // With a second pass the solver would see residuals of an updated beta, and the values
    // computed here from beta_start would no longer apply.
    c.max_iter = 1;
    ASSERT_TRUE(c.run()) << host_last_error();
    const bool raw = k.code == corr_equi_raw;
    // The limit of 30 is written out because the run has already overwritten c.solver_max_iter.
    const matrix want =
        kro_secant_solve(k.f, raw ? e : r, id, t, raw ? 1.0 : phi, 2, mat11(0.0), c.grid_lo,
                         c.grid_hi, c.grid_n, c.secant_step, c.solver_tol, 30);
    const double x = want(0, 0);
    // A root of 0.5, for example, is reported as 1 / 1.25 = 0.8.
    EXPECT_EQ(c.alpha_out[0], k.code == corr_markov_quadratic ? 2 * x / (x * x + 1) : x) << k.code;
    EXPECT_EQ(c.scale, raw ? 1.0 : phi) << k.code;
    if (k.code == corr_markov || k.code == corr_markov_gaussian || k.code == corr_equi) {
      EXPECT_EQ(c.aux1, want(1, 0)) << k.code;
      EXPECT_EQ(c.aux2, want(2, 0)) << k.code;
      EXPECT_EQ(c.aux3, want(3, 0)) << k.code;
    } else {
      EXPECT_EQ(c.aux1, 0.0) << k.code;
    }
  }
}

std::string captured;
// Appends, so the check does not depend on how the text is split between calls of the writer.
void capture(const char* s) { captured += s; }
void to_stdout(const char* s) { std::fputs(s, stdout); }

TEST(GeeEngine, VerbosePrintsOneLinePerPass) {
  call c;
  c.verbose = 1;
  c.max_iter = 3;
  c.tol = 1e-300;  // never met: exactly three passes
  c.corr = 2;
  captured.clear();
  kelm_set_writers(capture, nullptr);
  const bool ok = c.run();
  // Put back before the assertion, which leaves the test when it fails and would otherwise keep
  // capture installed for later tests.
  kelm_set_writers(to_stdout, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(captured, "starting iter 1\nstarting iter 2\nstarting iter 3\n");
  EXPECT_EQ(c.max_iter, 3);
}
}  // namespace

// Alpha held (the alpha step's code 2): every pass takes alpha_start, and the
// fit is that of the fixed matrix the held alpha implies.
TEST(GeeEngine, AHeldAlphaIsTheFixedFitOfItsMatrix) {
  struct held_case {
    int corr;
    double a;
    double r01, r02;  // the implied correlations at lags 1 and 2
  };
  const held_case cases[] = {{2, 0.3, 0.3, 0.3},  {7, -0.2, -0.2, -0.2}, {9, -0.4, -0.4, 0.16},
                             {3, 0.6, 0.6, 0.36}, {4, 0.6, 0.6, 0.36},   {5, 0.6, 0.6, 0.36}};
  for (const held_case& k : cases) {
    call h;
    h.corr = k.corr;
    // code 5 holds the root x of which 2x / (1 + x^2) is the correlation
    h.alpha_start = {k.corr == 5 ? k.a / (1 + std::sqrt(1 - k.a * k.a)) : k.a};
    ASSERT_TRUE(h.run_blocks(2)) << host_last_error();
    EXPECT_NEAR(h.alpha_out[0], k.a, gee_tol::exact) << k.corr;
    EXPECT_EQ(h.aux1, 0.0);
    EXPECT_EQ(h.aux3, 0.0);
    call f;
    f.corr = 10;
    f.n_alpha = 9;
    f.alpha_start = {1, k.r01, k.r02, k.r01, 1, k.r01, k.r02, k.r01, 1};
    ASSERT_TRUE(f.run()) << host_last_error();
    for (int j = 0; j < 2; ++j)
      EXPECT_NEAR(h.beta_out[j], f.beta_out[j], gee_tol::algebra) << k.corr;
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(h.naive[j], f.naive[j], gee_tol::algebra) << k.corr;
      EXPECT_NEAR(h.robust[j], f.robust[j], gee_tol::algebra) << k.corr;
    }
    EXPECT_EQ(h.max_iter, f.max_iter);
  }
  // nothing to hold for independence or the matrix codes; no code past 2
  for (int code : {1, 6, 10, 11}) {
    call c;
    c.corr = code;
    EXPECT_FALSE(c.run_blocks(2));
    EXPECT_NE(std::string(host_last_error()).find("alpha can be held only"), std::string::npos);
    EXPECT_TRUE(c.outputs_untouched());
  }
  call c;
  EXPECT_FALSE(c.run_blocks(3));
  EXPECT_TRUE(c.outputs_untouched());
}
