#include "blocks.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "../matrix/matrix"

cluster_blocks blocks_of(int n_clusters, int per_block) {
  cluster_blocks b;
  b.first.push_back(0);
  if (per_block < 1 || n_clusters <= per_block) {
    b.first.push_back(n_clusters > 0 ? n_clusters : 0);
    return b;
  }
  for (int k = per_block; k < n_clusters; k += per_block) b.first.push_back(k);
  b.first.push_back(n_clusters);
  return b;
}

void run_blocks(int n, int threads, const std::function<void(int)>& body) {
  if (threads > n) threads = n;
  if (threads <= 1) {
    for (int b = 0; b < n; ++b) body(b);
    return;
  }
  std::vector<std::exception_ptr> failed(static_cast<size_t>(n));
  std::atomic<int> next(0);
  auto work = [&] {
    for (int b; (b = next.fetch_add(1)) < n;) {
      try {
        body(b);
      } catch (...) {
        failed[b] = std::current_exception();
      }
    }
  };
  {
    // While workers run, a matrix raise must throw (a long jump cannot
    // leave a worker's stack); the catcher is set before any worker starts
    // and ends after every worker has ended, so no worker writes the count.
    kelm_catcher scope;
    std::vector<std::thread> pool;
    try {
      for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // fewer threads than asked for: those running take every block
    }
    work();
    for (auto& t : pool) t.join();
  }
  for (int b = 0; b < n; ++b) {
    if (!failed[b]) continue;
    int code = 0;
    try {
      std::rethrow_exception(failed[b]);
    } catch (const kelm_error& e) {
      code = e.code;
    }
    kelm_raise(code);  // outside the handler: it may long-jump
  }
}
