/*
 * Keeps the process-wide thread count and block size in atomics, so they can be read while another
 * thread sets them, and joins the sums of two blocks.
 */
#include "blocks.h"

#include <atomic>

#include "inplace.h"

namespace {
std::atomic<int> threads_now(1), block_now(gee_block_clusters);
}

void set_gauss_threads(int threads) { threads_now = threads < 1 ? 1 : threads; }

int gauss_threads() { return threads_now; }

void set_gauss_block(int clusters) { block_now = clusters < 1 ? gee_block_clusters : clusters; }

int gauss_block() { return block_now; }

// The loops follow this object's sizes, so o must hold at least as many numbers and matrices, as
// copies of one zero do.
void block_sums::add(const block_sums& o) {
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = s[i] + o.s[i];
  for (std::size_t i = 0; i < m.size(); ++i) plus_inplace(m[i], o.m[i]);
}
