// Blocks of whole clusters and the threads that work through them.  A block
// is a fixed number of consecutive clusters, so the blocks depend on the data
// alone; every sum over clusters is formed block by block, each block in
// cluster order from 0.0, and the blocks' sums added in block order.  The
// numbers are then the same whatever the number of threads, and with a
// single block they are the sums of the one-block loop.
#ifndef VEMO_GEE_BLOCKS_H
#define VEMO_GEE_BLOCKS_H

#include <functional>
#include <vector>

// The default block: data up to this many clusters form one block.
const int gee_block_clusters = 16384;

struct cluster_blocks {
  std::vector<int> first;  // first cluster of every block, then the cluster count
  int count() const { return static_cast<int>(first.size()) - 1; }
  int begin(int b) const { return first[b]; }
  int end(int b) const { return first[b + 1]; }
};

// Blocks of per_block clusters (the last one shorter); per_block < 1 gives
// one block.  No cluster gives one empty block.
cluster_blocks blocks_of(int n_clusters, int per_block);

// body(b) for every block b < n, on up to `threads` threads (the caller's
// among them).  A failure in a block is raised in the caller's thread once
// every block has ended: that of the first failing block in block order, the
// one the blocks run in order would have raised.  A raise of the matrix
// library is raised again as itself.
void run_blocks(int n, int threads, const std::function<void(int)>& body);

#endif
