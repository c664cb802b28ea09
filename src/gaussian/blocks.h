// The sums over clusters of the Gaussian models, block by block (see
// gee/blocks.h): each block of consecutive clusters is summed from its own
// zero in cluster order, and the blocks' sums are added in block order, so
// the numbers do not depend on the number of threads the blocks run on.
#ifndef VEMO_GAUSSIAN_BLOCKS_H
#define VEMO_GAUSSIAN_BLOCKS_H

#include <cstddef>
#include <utility>
#include <vector>

#include "../matrix/matrix"
#include "../gee/blocks.h"

// Threads of the sums that follow (1 at start; below 1 counts as 1).  Set
// by the host around a fit; the numbers are the same for any value.
void set_gauss_threads(int threads);
int gauss_threads();
// Clusters per block (gee_block_clusters at start; below 1 restores it):
// fixed for a fit, smaller only to test many blocks on small data.
void set_gauss_block(int clusters);
int gauss_block();

// A block's sums: numbers and matrices, added element by element.
struct block_sums {
  std::vector<double> s;
  std::vector<matrix> m;
  block_sums(int numbers, std::vector<matrix> mats) : s(numbers, 0.0), m(std::move(mats)) {}
  void add(const block_sums& o);
};

// body(first, end, acc) adds clusters first .. end - 1 into acc, a copy of
// zero; acc.add(other) adds another block's sum.  The first block's sum is
// the start, so that a single block gives the one-loop numbers.  threads
// below 1 takes gauss_threads().
template <class Acc, class Body>
Acc block_sum(std::size_t n_clusters, const Acc& zero, Body body, int threads = 0) {
  const cluster_blocks bl = blocks_of(static_cast<int>(n_clusters), gauss_block());
  std::vector<Acc> part(static_cast<std::size_t>(bl.count()), zero);
  run_blocks(bl.count(), threads < 1 ? gauss_threads() : threads,
             [&](int b) { body(bl.begin(b), bl.end(b), part[b]); });
  Acc s = part[0];
  for (std::size_t b = 1; b < part.size(); ++b) s.add(part[b]);
  return s;
}

#endif
