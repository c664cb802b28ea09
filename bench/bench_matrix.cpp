// Timing of the matrix kernels that the model code leans on: the product,
// the sweep inverse and the cutting of data into clusters; and the product
// written into a kept matrix, the form the per-cluster loops use.
#include <benchmark/benchmark.h>

#include <vector>

#include "matrix/matrix"

namespace {

// Diagonally dominant and symmetric, so every sweep pivot is safely non-zero.
matrix spd(int n) {
  matrix a = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a(i, j) = (i == j ? n : 0.0) + 1.0 / (1 + (i > j ? i - j : j - i));
  return a;
}

matrix filled(int r, int c) {
  matrix a = newmat(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) a(i, j) = 0.5 + ((i * 7 + j * 3) % 11) / 11.0;
  return a;
}

void bm_product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const matrix a = filled(n, n), b = spd(n);
  for (auto _ : state) {
    matrix c = a * b;
    benchmark::DoNotOptimize(c.data);
  }
  state.SetComplexityN(n);
}

// The same product written into a matrix kept across iterations.
void bm_product_into(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const matrix a = filled(n, n), b = spd(n);
  matrix c;
  for (auto _ : state) {
    mult_into(a, b, c);
    benchmark::DoNotOptimize(c.data);
  }
  state.SetComplexityN(n);
}

// A cluster's B' R^-1 for clusters of n rows and three coefficients: the
// transposed product of a tall and a square matrix, allocated and kept.
void bm_cluster_tproduct(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const matrix b = filled(n, 3), r = spd(n);
  for (auto _ : state) {
    matrix c = transp(b) * r;
    benchmark::DoNotOptimize(c.data);
  }
}

void bm_cluster_tproduct_into(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const matrix b = filled(n, 3), r = spd(n);
  matrix c;
  for (auto _ : state) {
    tmult_into(b, r, c);
    benchmark::DoNotOptimize(c.data);
  }
}

void bm_sweep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const matrix a = spd(n);
  for (auto _ : state) {
    matrix inv = sweep(a);
    benchmark::DoNotOptimize(inv.data);
  }
  state.SetComplexityN(n);
}

// 10 000 rows of four columns in clusters of the given size.
const int split_rows = 10000;

matrix cluster_ids(int size) {
  matrix id = newmat(split_rows, 1);
  for (int i = 0; i < split_rows; ++i) id(i, 0) = i / size;
  return id;
}

// The host pattern: a vector sized by the count, filled by the 3-argument form.
void bm_split(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const matrix x = filled(split_rows, 4), id = cluster_ids(size);
  for (auto _ : state) {
    std::vector<matrix> pieces(static_cast<size_t>(cluscount(id)));
    benchmark::DoNotOptimize(split(x, id, pieces.data()));
  }
  state.SetItemsProcessed(state.iterations() * split_rows);
}

void bm_split_vec(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const matrix x = filled(split_rows, 4), id = cluster_ids(size);
  for (auto _ : state) {
    std::vector<matrix> pieces = split_vec(x, id);
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetItemsProcessed(state.iterations() * split_rows);
}

}  // namespace

BENCHMARK(bm_product)->RangeMultiplier(2)->Range(2, 64)->Complexity(benchmark::oNCubed);
BENCHMARK(bm_product_into)->RangeMultiplier(2)->Range(2, 64)->Complexity(benchmark::oNCubed);
BENCHMARK(bm_cluster_tproduct)->DenseRange(2, 8, 2);
BENCHMARK(bm_cluster_tproduct_into)->DenseRange(2, 8, 2);
BENCHMARK(bm_sweep)->RangeMultiplier(2)->Range(2, 64)->Complexity(benchmark::oNCubed);
BENCHMARK(bm_split)->RangeMultiplier(2)->Range(2, 64);
BENCHMARK(bm_split_vec)->RangeMultiplier(2)->Range(2, 64);

BENCHMARK_MAIN();
