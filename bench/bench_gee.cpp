// Timing of the estimating-equations fit per cluster and pass: the
// exchangeable moment estimate against the Markov and equicorrelation
// models, whose alpha step is a grid search with secant steps; and the
// dense cluster terms alone at 3 to 50 columns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gee/cluster_terms.h"
#include "gee/gee.h"
#include "gee/lanes.h"

namespace {

// Clusters of four, a logistic model with a random intercept; the data come
// from a fixed linear congruential sequence, so every run fits the same fit.
struct lcg {
  std::uint64_t s = 20240607;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  }
  double normal() {  // Box-Muller, one of the pair
    const double u = uniform(), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

gee_data logistic_clusters(int clusters, int size) {
  const int n = clusters * size;
  gee_data d;
  d.x = newmat(n, 3);
  d.y = newmat(n, 1);
  d.id = newmat(n, 1);
  d.times = newmat(n, 1);
  d.mult = newmat(n, 1);
  d.offset = newmat(n, 1);
  lcg g;
  for (int c = 0; c < clusters; ++c) {
    const double b = g.normal(), x2 = g.uniform() < 0.5 ? 1.0 : 0.0;
    for (int j = 0; j < size; ++j) {
      const int i = c * size + j;
      const double x1 = g.normal();
      const double eta = -0.5 + 0.5 * x1 + 0.5 * x2 + b;
      d.x(i, 0) = 1;
      d.x(i, 1) = x1;
      d.x(i, 2) = x2;
      d.y(i, 0) = g.uniform() < 1 / (1 + std::exp(-eta)) ? 1.0 : 0.0;
      d.id(i, 0) = c + 1;
      d.times(i, 0) = j;
      d.mult(i, 0) = 1;
    }
  }
  return d;
}

const int passes = 3;

// range(0): correlation code; range(1): clusters.  Exactly `passes` passes
// (a tolerance no change falls below), so a figure is per pass.
void bm_fit(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0)), clusters = static_cast<int>(state.range(1));
  const gee_data d = logistic_clusters(clusters, 4);
  gee_family fam;
  gee_corr corr;
  gee_family_select(family_binomial, &fam);
  gee_corr_select(code, &corr);
  gee_control ctl;
  ctl.max_iter = passes;
  ctl.tol = 1e-300;
  ctl.solver_tol = 1e-8;
  ctl.solver_max_iter = 100;
  ctl.verbose = 0;
  const bool markov = code >= corr_markov && code <= corr_markov_quadratic;
  ctl.grid_lo = markov ? 0.01 : 0;
  ctl.grid_hi = 1;
  ctl.grid_n = markov ? 99 : 100;
  ctl.secant_step = 0.01;
  ctl.fix_scale = 0;
  const matrix beta0 = newmat(3, 1), alpha0 = mat11(0.0);
  for (auto _ : state) {
    gee_result r = gee_fit(fam, corr, d, beta0, alpha0, ctl);
    benchmark::DoNotOptimize(r.beta.data);
  }
  state.SetItemsProcessed(state.iterations() * clusters * passes);
  state.SetLabel("items = cluster passes");
}

// The dense terms of one pass over 10^4 clusters of four with range(0)
// columns, the middle term through a score buffer as a pass takes it;
// range(1) 0: the two-lane code, 1: the four-lane copies where the processor
// has AVX2 (the same numbers).
void bm_cluster_terms(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0)), clusters = 10000, n = 4;
  lanes_set_wide(state.range(1) == 1);
  lcg g;
  std::vector<double> b(static_cast<size_t>(clusters) * n * p),
      r(static_cast<size_t>(clusters) * n);
  for (double& x : b) x = g.normal();
  for (double& x : r) x = g.normal();
  std::vector<double> rinv(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) rinv[i * n + j] = i == j ? 1.2 : -0.1;
  std::vector<double> h(p * p), gs(p), mid(p * p), work;
  score_buffer sb;
  double quad = 0;
  for (auto _ : state) {
    for (int k = 0; k < clusters; ++k)
      cluster_terms(&b[static_cast<size_t>(k) * n * p], &r[static_cast<size_t>(k) * n], rinv.data(),
                    n, p, work, h.data(), gs.data(), mid.data(), &quad, &sb);
    mid_flush(sb, p, mid.data());
    benchmark::DoNotOptimize(h.data());
    benchmark::DoNotOptimize(mid.data());
  }
  state.SetItemsProcessed(state.iterations() * clusters);
  state.SetLabel(lanes_wide() ? "items = clusters, four lanes" : "items = clusters, two lanes");
  lanes_set_wide(true);
}

}  // namespace

BENCHMARK(bm_cluster_terms)->ArgsProduct({{3, 10, 50}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK(bm_fit)
    ->ArgsProduct({{1, 2, 3, 4, 5, 7, 8}, {1000, 10000}})
    ->Args({2, 100000})
    ->Args({2, 1000000})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
