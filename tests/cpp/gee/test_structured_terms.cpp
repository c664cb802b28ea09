// The cluster terms in each working correlation's own form against the dense
// terms of its builder's inverse (the builders are the definitions), at sizes
// from 1 to 2000, on sorted, unsorted, irregular and tied times.  fominv
// inverts an n x n matrix (some 17 s at n = 2000): there the banded form is
// checked against the correlation itself, x' R^-1 x = y' R y for x = R y.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "build.h"
#include "gee/basic_corr.h"
#include "gee/cluster_terms.h"
#include "gee/equi.h"
#include "gee/markov.h"
#include "gee/structured_terms.h"
#include "reference.h"
#include "tolerances.h"

namespace {

struct sums {
  std::vector<double> h, g, mid;
  double quad = 0;
  explicit sums(int p) : h(p * p, 0.25), g(p, -0.5), mid(p * p, 0.125) {}
};

// Largest difference relative to the largest element of want.
double rel_diff(const std::vector<double>& got, const std::vector<double>& want) {
  double top = 0, diff = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    top = std::max(top, std::fabs(want[i]));
    diff = std::max(diff, std::fabs(got[i] - want[i]));
  }
  return top > 0 ? diff / top : diff;
}

enum times_kind { regular, irregular, unsorted, tied };

matrix make_times(times_kind kind, int n, unsigned seed) {
  matrix t = newmat(n, 1);
  double x = 0;
  unsigned s = seed;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<double>((s >> 8) & 0xffff) / 65536.0;
  };
  for (int j = 0; j < n; ++j) {
    t(j, 0) = x;
    x += kind == regular ? 1.0 : 0.25 + 2.5 * next();
  }
  if (kind == unsorted)
    for (int j = n - 1; j > 0; --j) std::swap(t(j, 0), t(static_cast<int>(next() * (j + 1)), 0));
  if (kind == tied && n > 3) t(2, 0) = t(1, 0);
  return t;
}

struct form_case {
  const char* name;
  gee_inverse f;
  double alpha;
  times_kind times;
};

const form_case cases[] = {
    {"identity", mident, 0.0, regular},
    {"exchangeable 0.3", exinv, 0.3, regular},
    {"exchangeable -0.0004", exinv, -0.0004, regular},
    {"exchangeable 0.9", exinv, 0.9, regular},
    {"markov regular", fominv, 0.6, regular},
    {"markov irregular", fominv, 0.8, irregular},
    {"markov unsorted", fominv, 0.7, unsorted},
    {"markov tied", fominv, 0.5, tied},
    {"markov negative, whole gaps", fominv, -0.4, regular},
};

TEST(GeeStructuredTerms, AgreeWithTheDenseTermsOfTheBuilders) {
  const int sizes[] = {1, 2, 3, 7, 9, 50, 2000};
  const int p = 3;
  for (const form_case& fc : cases)
    for (int n : sizes) {
      SCOPED_TRACE(std::string(fc.name) + " n " + std::to_string(n));
      const matrix t = make_times(fc.times, n, 7u + n);
      std::vector<double> b(static_cast<size_t>(n) * p), r(n);
      for (int i = 0; i < n; ++i) {
        r[i] = std::sin(1.7 * i + 0.3);
        b[static_cast<size_t>(i) * p] = 1;
        b[static_cast<size_t>(i) * p + 1] = std::cos(0.37 * i);
        b[static_cast<size_t>(i) * p + 2] = (i % 3) - 1.0;
      }
      const matrix a = mat11(fc.alpha);
      corr_form form;
      const bool own = corr_form_of(fc.f, a, n, t.data, 1, form);
      // the identity at any size, the others from structured_from rows, ties excepted
      const bool expect_own =
          fc.f == mident || (n >= structured_from && !(fc.times == tied && n > 3));
      EXPECT_EQ(own, expect_own);
      if (!own) continue;
      std::vector<double> work;
      if (fc.f == fominv && n > 400) {
        // x_u = R y_u for two vectors y_u: B = [x_1 x_2], r = x_2 give
        // B' R^-1 B = Y' R Y and B' R^-1 r = Y' R y_2
        std::vector<double> y(2 * static_cast<size_t>(n)), x(2 * static_cast<size_t>(n), 0.0);
        for (int i = 0; i < n; ++i) {
          y[2 * i] = std::cos(0.9 * i);
          y[2 * i + 1] = 1.0 / (1 + i % 5);
        }
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            const double c = std::pow(fc.alpha, std::fabs(t(i, 0) - t(j, 0)));
            x[2 * i] += c * y[2 * j];
            x[2 * i + 1] += c * y[2 * j + 1];
          }
        std::vector<double> r2(n), want(4, 0.0), hk(4), gk(2), tmp(2);
        for (int i = 0; i < n; ++i) r2[i] = x[2 * i + 1];
        for (int i = 0; i < n; ++i)
          for (int u = 0; u < 2; ++u)
            for (int v = 0; v < 2; ++v) want[2 * u + v] += y[2 * i + u] * x[2 * i + v];
        const double q =
            structured_info(form, x.data(), r2.data(), n, 2, tmp.data(), hk.data(), gk.data());
        EXPECT_LE(rel_diff(hk, want), gee_tol::algebra);
        EXPECT_LE(rel_diff(gk, {want[1], want[3]}), gee_tol::algebra);
        EXPECT_LE(std::fabs(q - want[3]), gee_tol::algebra * std::fabs(want[3]));
        continue;
      }
      const matrix rinv = fc.f(a, n, t);
      sums dense(p), got(p);
      cluster_terms(b.data(), r.data(), rinv.data, n, p, work, dense.h.data(), dense.g.data(),
                    dense.mid.data(), &dense.quad);
      structured_terms(form, b.data(), r.data(), n, p, work, got.h.data(), got.g.data(),
                       got.mid.data(), &got.quad);
      if (fc.f == mident) {
        // the same numbers
        EXPECT_EQ(got.h, dense.h);
        EXPECT_EQ(got.g, dense.g);
        EXPECT_EQ(got.mid, dense.mid);
        EXPECT_EQ(got.quad, dense.quad);
        continue;
      }
      EXPECT_LE(rel_diff(got.h, dense.h), gee_tol::algebra);
      EXPECT_LE(rel_diff(got.g, dense.g), gee_tol::algebra);
      EXPECT_LE(rel_diff(got.mid, dense.mid), gee_tol::algebra);
      EXPECT_LE(std::fabs(got.quad - dense.quad), gee_tol::algebra * std::fabs(dense.quad));
    }
}

// The forms the structured terms cannot take: the dense inverse is used.
TEST(GeeStructuredTerms, SingularOrUndefinedFormsFallBackToTheDenseInverse) {
  const int n = 12;
  const matrix t = make_times(irregular, n, 3u);
  corr_form form;
  EXPECT_FALSE(corr_form_of(fominv, mat11(1.0), n, t.data, 1, form));   // c_j = 1
  EXPECT_FALSE(corr_form_of(fominv, mat11(-0.5), n, t.data, 1, form));  // gaps not whole: NaN
  EXPECT_FALSE(corr_form_of(fominv, mat11(0.5), n, nullptr, 0, form));  // no times
  EXPECT_FALSE(corr_form_of(exinv, mat11(1.0), n, t.data, 1, form));    // exinv divides by 0
  EXPECT_EQ(form.how, corr_form::dense);
  EXPECT_FALSE(corr_form_of(unstrinv, mat11(0.5), n, t.data, 1, form));  // dense always
  std::vector<double> b(n, 1.0), r(n, 1.0);
  EXPECT_TRUE(finite_cluster(b.data(), r.data(), n, 1));
  r[5] = std::nan("");
  EXPECT_FALSE(finite_cluster(b.data(), r.data(), n, 1));
}

}  // namespace

namespace {

// The equicorrelation function of clusters past its 64 kept sizes is
// formed from the closed-form factors of exinv: against the dense products
// of the first form (reference.h), whose forward differences of L carry the
// same factors, for one cluster of each size and several alphas.
TEST(GeeStructuredTerms, EquicorrelationFunctionAgreesWithTheDenseProducts) {
  const int sizes[] = {9, 64, 65, 400};
  const double alphas[] = {0.3, -0.01, 0.8, 0.0};
  for (int n : sizes)
    for (double a : alphas) {
      SCOPED_TRACE("n " + std::to_string(n) + " alpha " + std::to_string(a));
      matrix r = newmat(n, 1), id = newmat(n, 1), t = newmat(n, 1);
      for (int i = 0; i < n; ++i) {
        r(i, 0) = std::sin(0.7 * i + 0.2) + 0.3;
        id(i, 0) = 1;
        t(i, 0) = i;
      }
      const double got = first_of(UJ_equi_eval(r, id, t, 1, 1, mat11(a)));
      const double want = first_of(ref::UJ_equi_eval(r, id, t, 1, 1, mat11(a)));
      EXPECT_LE(std::fabs(got - want), gee_tol::algebra * std::fabs(want)) << got << " " << want;
    }
}

}  // namespace

namespace {

// Independence on clusters of 1 to 8 rows: the upper half of h and then its
// mirror give the dense terms of the identity bit for bit (every product
// of the identity is exact); a cluster with a value that is not finite, or
// of more rows, is refused and adds nothing.
TEST(GeeStructuredTerms, IdentityTermsOfSmallClustersAreTheDenseNumbers) {
  for (int p : {1, 2, 3, 5, 50})
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE("p " + std::to_string(p) + " n " + std::to_string(n));
      std::vector<double> b(static_cast<size_t>(n) * p), r(n);
      for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(1.3 * i + p) * (1 + i % 7);
      for (int i = 0; i < n; ++i) r[i] = std::cos(0.7 * i + n);
      const matrix id = ident(n);
      sums dense(p), ident_sums(p);
      std::vector<double> work;
      score_buffer sb_d, sb_i;
      for (int rep = 0; rep < 3; ++rep) {  // three clusters into the same sums
        cluster_terms(b.data(), r.data(), id.data, n, p, work, dense.h.data(), dense.g.data(),
                      dense.mid.data(), &dense.quad, &sb_d);
        ASSERT_TRUE(identity_cluster_terms(b.data(), r.data(), n, p, work, ident_sums.h.data(),
                                           ident_sums.g.data(), ident_sums.mid.data(),
                                           &ident_sums.quad, &sb_i));
      }
      mid_flush(sb_d, p, dense.mid.data());
      mid_flush(sb_i, p, ident_sums.mid.data());
      mirror_upper(p, ident_sums.h.data());
      EXPECT_EQ(ident_sums.h, dense.h);
      EXPECT_EQ(ident_sums.g, dense.g);
      EXPECT_EQ(ident_sums.mid, dense.mid);
      EXPECT_EQ(ident_sums.quad, dense.quad);
    }
  const int p = 2, n = 3;
  std::vector<double> b = {1, 2, 3, 4, 5, 6}, r = {1, 2, 3}, work;
  sums s(p);
  const sums before(p);
  b[3] = INFINITY;
  EXPECT_FALSE(identity_cluster_terms(b.data(), r.data(), n, p, work, s.h.data(), s.g.data(),
                                      s.mid.data(), &s.quad));
  b[3] = 4;
  r[1] = NAN;
  EXPECT_FALSE(identity_cluster_terms(b.data(), r.data(), n, p, work, s.h.data(), s.g.data(),
                                      s.mid.data(), &s.quad));
  std::vector<double> b9(9 * p, 1.0), r9(9, 1.0);
  EXPECT_FALSE(identity_cluster_terms(b9.data(), r9.data(), 9, p, work, s.h.data(), s.g.data(),
                                      s.mid.data(), &s.quad));
  EXPECT_EQ(s.h, before.h);
  EXPECT_EQ(s.g, before.g);
  EXPECT_EQ(s.mid, before.mid);
  EXPECT_EQ(s.quad, before.quad);
}

}  // namespace
