// The engine against its first, piece-by-piece form (reference.h): every
// estimating function, estimator, solver call and whole fit must give the
// same bits (the robust covariance and the criterion, which take the sandwich
// middle, to rounding: the engine forms the middle as the outer product of
// each cluster's score), on data that reach the edges (clusters of one and
// of more than 64 rows, sizes in no order, repeated times, zero gaps, signed zeros, values that are
// not finite, alpha where the working correlation is singular).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gee/gee.h"
#include "gee/structured_terms.h"
#include "build.h"
#include "reference.h"
#include "tolerances.h"

namespace {

// Bit for bit, signed zeros and infinities included; a NaN matches any NaN.
// Which of two NaN operands a sum passes on is the compiler's choice (it
// may swap the operands of an addition), so the sign and payload of a NaN
// are not results of the code; R's identical() does not tell them apart
// either.
::testing::AssertionResult same_bits(const matrix& got, const matrix& want) {
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure()
           << "shape " << got.rows << "x" << got.cols << " vs " << want.rows << "x" << want.cols;
  for (int i = 0; i < length(got); ++i)
    if (std::isnan(got.data[i]) != std::isnan(want.data[i]) ||
        (!std::isnan(got.data[i]) && std::memcmp(&got.data[i], &want.data[i], sizeof(double)) != 0))
      return ::testing::AssertionFailure()
             << "element " << i << ": " << got.data[i] << " vs " << want.data[i];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_bits(double got, double want) {
  return same_bits(mat11(got), mat11(want));
}

// Within tol of the largest element of want (relative), NaN where want has
// NaN: the numbers of clusters that the cluster terms and the moment sums
// take in the correlation's own form (structured_from rows and more), whose
// rounding differs from the dense products'.
::testing::AssertionResult near_rel(const matrix& got, const matrix& want, double tol) {
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "shape";
  double top = 0;
  for (int i = 0; i < length(want); ++i)
    if (std::isfinite(want.data[i])) top = std::fmax(top, std::fabs(want.data[i]));
  for (int i = 0; i < length(got); ++i) {
    const double x = got.data[i], y = want.data[i];
    if (std::isnan(x) != std::isnan(y)) return ::testing::AssertionFailure() << "NaN at " << i;
    if (std::isnan(y) || x == y) continue;
    if (!(std::fabs(x - y) <= tol * top))
      return ::testing::AssertionFailure() << "element " << i << ": " << x << " vs " << y;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult near_rel(double got, double want, double tol) {
  return near_rel(mat11(got), mat11(want), tol);
}

struct lcg {
  std::uint64_t s;
  explicit lcg(std::uint64_t seed) : s(seed) {}
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  }
  double normal() {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  }
  int below(int n) { return static_cast<int>(uniform() * n); }
};

// Clusters of the given sizes with ids 1, 2, ..., positions 0, 1, ... and
// times whose gaps come from a small set (so that gaps repeat), a zero gap
// now and then.
struct clusters {
  matrix id, pos, times;
  int n = 0;
};

clusters make_clusters(const std::vector<int>& sizes, lcg& g, bool zero_gaps) {
  clusters c;
  for (int s : sizes) c.n += s;
  c.id = newmat(c.n, 1);
  c.pos = newmat(c.n, 1);
  c.times = newmat(c.n, 1);
  const double gaps[] = {1, 1, 1, 2, 0.5, 3};
  int row = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    double t = g.uniform() < 0.5 ? 0 : 10 * g.uniform();
    for (int j = 0; j < sizes[k]; ++j, ++row) {
      c.id(row, 0) = static_cast<double>(k + 1);
      c.pos(row, 0) = j;
      if (j > 0) t = t + (zero_gaps && g.uniform() < 0.05 ? 0.0 : gaps[g.below(6)]);
      c.times(row, 0) = t;
    }
  }
  return c;
}

// Sizes 1 to 7 in no order, with (large) three clusters past the 64 sizes
// whose terms the engine keeps.
std::vector<int> mixed_sizes(lcg& g, int count, bool large) {
  std::vector<int> s;
  for (int k = 0; k < count; ++k) s.push_back(1 + g.below(7));
  if (large) {
    s[3] = 65;
    s[9] = 70;
    s[10] = 70;
  }
  return s;
}

matrix residuals(lcg& g, int n, bool odd_values) {
  matrix r = newmat(n, 1);
  for (int i = 0; i < n; ++i) r(i, 0) = g.normal();
  r(2, 0) = -0.0;
  r(5, 0) = 0.0;
  if (odd_values) {
    r(7, 0) = std::numeric_limits<double>::infinity();
    r(11, 0) = std::numeric_limits<double>::quiet_NaN();
    r(12, 0) = -std::numeric_limits<double>::infinity();
  }
  return r;
}

const double alphas[] = {0.0, 0.3, -0.2, 0.75, 0.999999, 1.0, -1.0 / 3, -0.5, 2.0, -0.0};

struct estfun_case {
  const char* name;
  gee_estfun engine, reference;
};

const estfun_case estfuns[] = {
    {"UJ_fom_eval", UJ_fom_eval, ref::UJ_fom_eval},
    {"UG_fom_eval", UG_fom_eval, ref::UG_fom_eval},
    {"UQ_fom_eval", UQ_fom_eval, ref::UQ_fom_eval},
    {"UJ_equi_eval", UJ_equi_eval, ref::UJ_equi_eval},
};

// Each function called as published and through the driver's prepared
// form, at every alpha, on finite residuals and on residuals with infinite
// and NaN values.
TEST(GeeSameNumbers, EstimatingFunctionsMatchTheReference) {
  for (int odd = 0; odd < 2; ++odd) {
    lcg g(11 + odd);
    const clusters c = make_clusters(mixed_sizes(g, 40, true), g, true);
    const matrix r = residuals(g, c.n, odd == 1);
    const markov_pairs mp = markov_prepare(r, c.id, c.times);
    const equi_clusters eq = equi_prepare(r, c.id, c.times);
    for (const estfun_case& f : estfuns)
      for (double a : alphas) {
        SCOPED_TRACE(std::string(f.name) + " odd " + std::to_string(odd) + " alpha " +
                     std::to_string(a));
        const matrix want = f.reference(r, c.id, c.times, 1.3, 2, mat11(a));
        EXPECT_TRUE(same_bits(f.engine(r, c.id, c.times, 1.3, 2, mat11(a)), want));
        markov_kind kind;
        if (markov_kind_of(f.engine, &kind))
          EXPECT_TRUE(same_bits(markov_eval(kind, mp, 1.3, mat11(a)), want));
        else
          EXPECT_TRUE(same_bits(equi_eval(eq, mat11(a)), want));
      }
  }
}

// Infinite residuals first, inside and last in their clusters: the engine
// leaves out products with zeros only where that changes no sum, and a
// value that is not finite must spread as the full products spread it.
TEST(GeeSameNumbers, InfiniteResidualsSpreadAsInTheReference) {
  const double inf = std::numeric_limits<double>::infinity();
  const matrix id = rows_of(7, 1, {1, 1, 1, 2, 2, 3, 3});
  const matrix t = rows_of(7, 1, {0, 1, 2, 0, 1, 0, 1});
  const matrix rs[] = {rows_of(7, 1, {inf, 1, 2, 0.5, -1, 1, 1}),
                       rows_of(7, 1, {1, 2, 3, -inf, 1, 0.5, 0.25}),
                       rows_of(7, 1, {1, 2, inf, 1, 1, 1, 1})};
  for (const matrix& r : rs)
    for (double a : alphas) {
      SCOPED_TRACE(a);
      EXPECT_TRUE(same_bits(UJ_equi_eval(r, id, t, 1, 1, mat11(a)),
                            ref::UJ_equi_eval(r, id, t, 1, 1, mat11(a))));
    }
}

TEST(GeeSameNumbers, DirectEstimatorsAndSolverMatchTheReference) {
  for (int odd = 0; odd < 2; ++odd) {
    lcg g(21 + odd);
    const clusters c = make_clusters(mixed_sizes(g, 40, true), g, true);
    const matrix r = residuals(g, c.n, odd == 1);
    const matrix none = mat11(0.0);
    // clusters of 65 and 70 rows: (sum r)^2 in place of the sum of all products
    EXPECT_TRUE(near_rel(LZ_exchalp(r, c.id, c.times, 1.3, 2, none, 0, 0),
                         ref::LZ_exchalp(r, c.id, c.times, 1.3, 2, none, 0, 0), gee_tol::algebra));
    EXPECT_TRUE(same_bits(Pomrel_unstr(r, c.id, c.pos, 1.3, 2, none, 0, 0),
                          ref::Pomrel_unstr(r, c.id, c.pos, 1.3, 2, none, 0, 0)));
    for (const estfun_case& f : estfuns) {
      SCOPED_TRACE(f.name);
      const matrix got =
          kro_secant_solve(f.engine, r, c.id, c.times, 1.3, 2, none, 0.01, 0.99, 8, 0.01, 1e-8, 8);
      const matrix want = ref::kro_secant_solve(f.reference, r, c.id, c.times, 1.3, 2, 0.01, 0.99,
                                                8, 0.01, 1e-8, 8);
      // the equicorrelation function of the large clusters in its own form:
      // the root to the solver's tolerance
      if (f.engine == UJ_equi_eval)
        EXPECT_TRUE(near_rel(got, want, 1e-8));
      else
        EXPECT_TRUE(same_bits(got, want));
    }
  }
  // residuals with several columns are cut with every column, as pieces are
  lcg g(31);
  const clusters c = make_clusters({3, 1, 4, 2}, g, false);
  matrix r2 = newmat(c.n, 2);
  for (int i = 0; i < length(r2); ++i) r2.data[i] = g.normal();
  EXPECT_TRUE(same_bits(LZ_exchalp(r2, c.id, c.times, 1.0, 1, mat11(0.0), 0, 0),
                        ref::LZ_exchalp(r2, c.id, c.times, 1.0, 1, mat11(0.0), 0, 0)));
  EXPECT_TRUE(same_bits(UJ_equi_eval(r2, c.id, c.times, 1.0, 1, mat11(0.2)),
                        ref::UJ_equi_eval(r2, c.id, c.times, 1.0, 1, mat11(0.2))));
  EXPECT_TRUE(same_bits(UJ_fom_eval(r2, c.id, c.times, 1.0, 1, mat11(0.2)),
                        ref::UJ_fom_eval(r2, c.id, c.times, 1.0, 1, mat11(0.2))));
}

// A data set for a family: responses in the family's range, means kept
// away from its edges by the offsets.
// cols > 3: further standard normal columns, outside the model of y.
gee_data family_data(int family, const std::vector<int>& sizes, lcg& g, int cols = 3) {
  const clusters c = make_clusters(sizes, g, false);
  gee_data d;
  d.id = c.id;
  d.times = c.times;
  d.x = newmat(c.n, cols);
  d.y = newmat(c.n, 1);
  d.mult = newmat(c.n, 1);
  d.offset = newmat(c.n, 1);
  for (int i = 0; i < c.n; ++i) {
    const double x1 = g.normal(), x2 = g.uniform() < 0.5 ? 1.0 : 0.0;
    d.x(i, 0) = 1;
    d.x(i, 1) = x1;
    d.x(i, 2) = x2;
    for (int j = 3; j < cols; ++j) d.x(i, j) = g.normal();
    d.mult(i, 0) = 0.5 + g.uniform();
    const double eta = 0.2 + 0.3 * x1 - 0.2 * x2 + 0.5 * g.normal();
    switch (family) {
      case family_gaussian: d.y(i, 0) = eta + g.normal(); break;
      case family_binomial: d.y(i, 0) = g.uniform() < 1 / (1 + std::exp(-eta)) ? 1 : 0; break;
      case family_poisson: d.y(i, 0) = std::floor(3 * std::exp(eta) * g.uniform()); break;
      default: d.y(i, 0) = -std::log(g.uniform()) / (2 + 0.1 * eta); d.offset(i, 0) = 2;
    }
  }
  return d;
}

gee_control control(int max_iter, int fix_scale, bool markov, int grid_n = 20,
                    int solver_max_iter = 50) {
  gee_control ctl;
  ctl.max_iter = max_iter;
  ctl.tol = 1e-10;
  ctl.solver_tol = 1e-8;
  ctl.solver_max_iter = solver_max_iter;
  ctl.verbose = 0;
  ctl.grid_lo = markov ? 0.01 : 0;
  ctl.grid_hi = 0.99;
  ctl.grid_n = grid_n;
  ctl.secant_step = 0.01;
  ctl.fix_scale = fix_scale;
  return ctl;
}

// tol > 0: within tol (near_rel) instead of bit for bit.
void expect_same_fit(const gee_result& a, const gee_result& b, double tol = 0) {
  if (tol > 0) {
    EXPECT_TRUE(near_rel(a.beta, b.beta, tol)) << "beta";
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_TRUE(near_rel(a.alpha, b.alpha, tol)) << "alpha";
    EXPECT_TRUE(near_rel(a.scale, b.scale, tol)) << "scale";
    EXPECT_TRUE(near_rel(a.naive_var, b.naive_var, tol)) << "naive";
    EXPECT_TRUE(near_rel(a.robust_var, b.robust_var, tol)) << "robust";
    EXPECT_TRUE(near_rel(a.quadform, b.quadform, tol)) << "quadform";
    EXPECT_TRUE(near_rel(a.criterion, b.criterion, tol)) << "criterion";
    return;
  }
  EXPECT_TRUE(same_bits(a.beta, b.beta)) << "beta";
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_TRUE(same_bits(a.alpha, b.alpha)) << "alpha";
  EXPECT_TRUE(same_bits(a.scale, b.scale)) << "scale";
  EXPECT_TRUE(same_bits(a.naive_var, b.naive_var)) << "naive";
  EXPECT_TRUE(near_rel(a.robust_var, b.robust_var, gee_tol::algebra)) << "robust";
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(a.aux[k], b.aux[k])) << "aux " << k;
  EXPECT_TRUE(same_bits(a.quadform, b.quadform)) << "quadform";
  EXPECT_TRUE(near_rel(a.criterion, b.criterion, gee_tol::algebra)) << "criterion";
}

// Runs both fits; when the reference fails, the engine must fail with the
// same matrix error.
void compare_fits(const gee_family& fam, int code, const gee_data& d, const matrix& beta0,
                  const matrix& alpha0, const gee_control& ctl, double tol = 0) {
  gee_corr corr;
  ASSERT_TRUE(gee_corr_select(code, &corr));
  int want_code = 0;
  gee_result want;
  try {
    want = ref::gee_fit(fam, code, d, beta0, alpha0, ctl);
  } catch (const kelm_error& e) {
    want_code = e.code;
  }
  // the engine's fit of data, or the code of the matrix error it raises
  auto engine_fit = [&](const gee_data& data, gee_result* out) {
    try {
      *out = gee_fit(fam, corr, data, beta0, alpha0, ctl);
    } catch (const kelm_error& e) {
      return e.code;
    }
    return 0;
  };
  gee_result got;
  ASSERT_EQ(engine_fit(d, &got), want_code);
  if (want_code == 0) expect_same_fit(got, want, tol);

  // the same design stored column after column, as the host passes it
  gee_data dc = d;
  dc.x_by_column = true;
  for (int i = 0; i < d.x.rows; ++i)
    for (int j = 0; j < d.x.cols; ++j) dc.x.data[i + static_cast<size_t>(j) * d.x.rows] = d.x(i, j);
  gee_result by_col;
  ASSERT_EQ(engine_fit(dc, &by_col), want_code);
  if (want_code == 0) expect_same_fit(by_col, want, tol);
}

TEST(GeeSameNumbers, FitsMatchTheReference) {
  const matrix alpha0 = mat11(0.1);
  for (int family = family_gaussian; family <= family_gamma; ++family) {
    lcg g(100 + family);
    std::vector<int> sizes = mixed_sizes(g, 40, false);
    const gee_data d = family_data(family, sizes, g);
    gee_family fam;
    ASSERT_TRUE(gee_family_select(family, &fam));
    const matrix beta0 = newmat(3, 1);
    for (int code = corr_independence; code <= corr_equi_raw; ++code)
      for (int setting = 0; setting < 3; ++setting) {
        SCOPED_TRACE("family " + std::to_string(family) + " code " + std::to_string(code) +
                     " setting " + std::to_string(setting));
        const bool markov = code >= corr_markov && code <= corr_markov_quadratic;
        const gee_control ctl = setting == 0   ? control(6, 0, markov)
                                : setting == 1 ? control(2, 1, markov)
                                               : control(1, 0, markov);
        gee_data dd = d;
        if (code == corr_unstructured) dd.times = make_clusters(sizes, g, false).pos;  // positions
        compare_fits(fam, code, dd, beta0, alpha0, ctl);
      }
  }
}

// Designs of more columns, whose rows of h and middle terms the cluster
// terms add several elements at a time (4 columns: one group and no rest;
// 7 and 10: a rest taken one at a time).
TEST(GeeSameNumbers, FitsOfManyColumnsMatchTheReference) {
  const matrix alpha0 = mat11(0.1);
  for (int cols : {4, 7, 10})
    for (int family : {family_gaussian, family_binomial}) {
      lcg g(200 + cols + family);
      std::vector<int> sizes = mixed_sizes(g, 60, false);
      const gee_data d = family_data(family, sizes, g, cols);
      gee_family fam;
      ASSERT_TRUE(gee_family_select(family, &fam));
      for (int code :
           {corr_independence, corr_exchangeable, corr_markov, corr_unstructured, corr_equi}) {
        SCOPED_TRACE("columns " + std::to_string(cols) + " family " + std::to_string(family) +
                     " code " + std::to_string(code));
        gee_data dd = d;
        if (code == corr_unstructured) dd.times = make_clusters(sizes, g, false).pos;
        compare_fits(fam, code, dd, newmat(cols, 1), alpha0, control(6, 0, code == corr_markov));
      }
    }
}

// Clusters of equal sizes and equal times, in runs and alternating, where
// the engine reuses one cluster's inverse for the next.  The clusters of 65
// rows take the exchangeable, Markov and equicorrelation terms in their own
// form: those fits agree to rounding.
TEST(GeeSameNumbers, FitsOfRepeatedClustersMatchTheReference) {
  gee_family fam;
  ASSERT_TRUE(gee_family_select(2, &fam));
  const std::vector<std::vector<int>> layouts = {
      std::vector<int>(50, 4), {4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 1, 1, 4, 65, 65, 4, 4, 65}};
  for (const auto& sizes : layouts) {
    lcg g(7);
    gee_data d = family_data(2, sizes, g);
    for (int i = 0; i < d.times.rows; ++i) d.times(i, 0) = std::floor(d.times(i, 0));
    for (int code = corr_independence; code <= corr_equi_raw; ++code) {
      SCOPED_TRACE("code " + std::to_string(code));
      gee_data dd = d;
      if (code == corr_unstructured) dd.times = make_clusters(sizes, g, false).pos;
      bool large = false;
      for (int s : sizes) large = large || s >= structured_from;
      const bool own_form = code != corr_independence && code != corr_unstructured;
      const bool markov = code >= corr_markov && code <= corr_markov_quadratic;
      // With the 65-row clusters the equicorrelation's second pass takes an
      // alpha below -1/(n - 1), where the four secant steps end far from a
      // root and a change in the last bits of the residuals moves alpha by
      // 1e-5: one pass is compared there.
      const int passes = large && (code == corr_equi || code == corr_equi_raw) ? 1 : 3;
      // the equicorrelation's alpha ends four secant steps that have not
      // converged, which carry a change of rounding in the function's value
      // into its sixth or seventh digit
      const double tol = !large || !own_form ? 0 : passes == 1 ? 1e-6 : gee_tol::algebra;
      compare_fits(fam, code, dd, newmat(3, 1), mat11(0.0), control(passes, 0, markov, 6, 4), tol);
    }
  }
}

// Data the driver refuses, and identifiers that are not whole numbers (the
// counted clusters then differ from the runs that are cut), for the codes
// whose reference handles them: both fail with the same code, or agree.
TEST(GeeSameNumbers, ShapesAndIdentifiersFailOrAgreeAsTheReferenceDoes) {
  gee_family fam;
  ASSERT_TRUE(gee_family_select(1, &fam));
  lcg g(5);
  const gee_data base = family_data(1, {3, 2, 4, 1, 3}, g);
  const int n = base.x.rows;
  const matrix beta0 = newmat(3, 1);
  std::vector<gee_data> cases;
  gee_data d = base;
  d.id = newmat(n, 2);  // identifiers of two columns
  cases.push_back(d);
  d = base;
  d.y = newmat(n - 1, 1);
  cases.push_back(d);
  d = base;
  d.y = newmat(n, 2);
  cases.push_back(d);
  d = base;
  d.offset = newmat(n, 2);
  cases.push_back(d);
  d = base;
  d.mult = newmat(n, 0);
  cases.push_back(d);
  d = base;
  d.x = newmat(n, 0);
  cases.push_back(d);
  d = base;
  for (int i = 0; i < n; ++i) d.id(i, 0) = d.id(i, 0) + 0.5;  // more counted than cut
  cases.push_back(d);
  d = base;
  d.id(3, 0) = 1.5;  // 1, 1, 1, 1.5, ...: fewer counted than cut
  cases.push_back(d);
  for (size_t c = 0; c < cases.size(); ++c)
    for (int code = corr_independence; code <= corr_unstructured; ++code) {
      SCOPED_TRACE("case " + std::to_string(c) + " code " + std::to_string(code));
      const matrix b0 = newmat(cases[c].x.cols, 1);
      compare_fits(fam, code, cases[c], b0, mat11(0.2),
                   control(3, 0, code >= corr_markov && code <= corr_markov_quadratic));
    }
  gee_data wrong_beta = base;
  compare_fits(fam, 2, wrong_beta, newmat(2, 1), mat11(0.2), control(3, 0, false));
  compare_fits(fam, 2, wrong_beta, newmat(3, 2), mat11(0.2), control(3, 0, false));
}

}  // namespace
