// The loops held in vectors give the same numbers at either width: the
// four-lane copies (compiled for AVX2, taken where the processor has it)
// against the two-lane code, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gee/cluster_terms.h"
#include "gee/design_cross.h"
#include "gee/lanes.h"
#include "gee/markov.h"
#include "matrix/matrix"

namespace {

// Runs the cluster sums, the weighted cross product and the Markov sums on identical inputs with
// the wide code off and then on, and requires equal results with no tolerance. The inputs come
// from a fixed formula, so each run sees the same uneven numbers, whose sums are sensitive to the
// order of addition. both_widths hands its callback 0 and then 1, which serves as the index of the
// output slot, so each callback fills its own slot and the comparison follows after both runs.
double value(size_t i, int s) { return std::sin(0.91 * i + s) * (1 + (i + s) % 5); }

// Runs f narrow, then wide (where the processor allows), and restores the
// processor's choice.
template <class F>
void both_widths(F f) {
  lanes_set_wide(false);
  f(0);
  // The wide setting comes last because it is shared state that stays in force for later tests.
  lanes_set_wide(true);
  f(1);
}

TEST(GeeLanes, ClusterTermsAreTheSameAtEitherWidth) {
  // Widths of 1 and 3 never fill four lanes, 8 fills them evenly, and 13 and 50 leave a rest of 1
  // and 2.
  for (int p : {1, 3, 8, 13, 50})
    for (int n : {1, 2, 4, 7, 9, 20}) {
      SCOPED_TRACE("p " + std::to_string(p) + " n " + std::to_string(n));
      std::vector<double> b(static_cast<size_t>(n) * p), r(n), rinv(static_cast<size_t>(n) * n);
      for (size_t i = 0; i < b.size(); ++i) b[i] = value(i, p);
      for (int i = 0; i < n; ++i) r[i] = value(i, 7);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) rinv[i * n + j] = i == j ? 1.5 : 0.3 / (1 + std::abs(i - j));
      std::vector<double> h[2], g[2], mid[2], ih[2], ig[2], imid[2];
      double quad[2], iquad[2];
      both_widths([&](int w) {
        // The sums start from nonzero values, equal for both widths, because the terms are added
        // to what the arrays hold.
        h[w].assign(p * p, 0.5);
        g[w].assign(p, 0.25);
        mid[w].assign(p * p, 0.125);
        ih[w] = h[w], ig[w] = g[w], imid[w] = mid[w];
        quad[w] = iquad[w] = 0;
        std::vector<double> work;
        // Each set of terms has its own buffer, since its pending scores belong to one middle
        // matrix.
        score_buffer sb, isb;
        for (int rep = 0; rep < 40; ++rep) {  // more clusters than the buffer holds
          cluster_terms(b.data(), r.data(), rinv.data(), n, p, work, h[w].data(), g[w].data(),
                        mid[w].data(), &quad[w], &sb);
          identity_cluster_terms(b.data(), r.data(), n, p, work, ih[w].data(), ig[w].data(),
                                 imid[w].data(), &iquad[w], &isb);
        }
        // Scores still waiting in the buffer are missing from mid until this call, so it must
        // precede the comparison.
        mid_flush(sb, p, mid[w].data());
        mid_flush(isb, p, imid[w].data());
      });
      EXPECT_EQ(h[0], h[1]);
      EXPECT_EQ(g[0], g[1]);
      EXPECT_EQ(mid[0], mid[1]);
      EXPECT_EQ(quad[0], quad[1]);
      EXPECT_EQ(ih[0], ih[1]);
      EXPECT_EQ(ig[0], ig[1]);
      EXPECT_EQ(imid[0], imid[1]);
      EXPECT_EQ(iquad[0], iquad[1]);
    }
}

TEST(GeeLanes, DesignCrossIsTheSameAtEitherWidth) {
  for (int n : {1, 3, 130, 257, 1000})
    for (int p : {1, 2, 5, 50}) {
      SCOPED_TRACE("n " + std::to_string(n) + " p " + std::to_string(p));
      std::vector<double> z(static_cast<size_t>(n) * p), w(n), out[2];
      for (size_t i = 0; i < z.size(); ++i) z[i] = value(i, 3);
      for (int i = 0; i < n; ++i) w[i] = 1 + (i % 3);
      both_widths([&](int k) {
        // An element that only one width wrote would show as -1 against a sum.
        out[k].assign(static_cast<size_t>(p) * p, -1.0);
        design_cross(z.data(), n, p, w.data(), out[k].data());
      });
      EXPECT_EQ(out[0], out[1]);
    }
}

TEST(GeeLanes, MarkovGridPointsAreTheSameAtEitherWidth) {
  const int n = 300;
  matrix r = newmat(n, 1), id = newmat(n, 1), t = newmat(n, 1);
  for (int i = 0; i < n; ++i) {
    r(i, 0) = value(i, 1);
    id(i, 0) = i / 4;
    // Rows divisible by 7 move half a unit later, giving gaps of 0.5 and 1.5 beside 1 but never
    // zero: row 7 is at 3.5, after row 6 at 2.
    t(i, 0) = (i % 4) * 1.0 + (i % 7 == 0 ? 0.5 : 0.0);
  }
  const markov_pairs q = markov_prepare(r, id, t);
  for (markov_kind kind : {markov_uj, markov_ug, markov_uq}) {
    std::vector<gap_powers> pw[4];
    const double xs[4] = {0.05, 0.3, 0.61, 0.97};
    // The powers depend on the kind as well as the point, so they are rebuilt for each kind; pp
    // only points into pw, which must stay in place during the calls.
    for (int i = 0; i < 4; ++i) pw[i] = markov_powers(kind, q, xs[i]);
    const std::vector<gap_powers>* const pp[4] = {&pw[0], &pw[1], &pw[2], &pw[3]};
    double u[2][4];
    both_widths([&](int w) { markov_range_u4(kind, q, pp, 0.8, 0, q.runs.count, u[w]); });
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u[0][i], u[1][i]) << kind << " point " << i;
  }
}

}  // namespace
