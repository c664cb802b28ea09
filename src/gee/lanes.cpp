/*
 * Remembers whether the processor has AVX2, so that callers can pick the loop width at run time.
 */
#include "lanes.h"

#include <atomic>

namespace {
std::atomic<int> wide_state{-1};  // -1: not yet asked of the processor
}

bool lanes_wide() {
#if VEMO_WIDE
  int s = wide_state.load(std::memory_order_relaxed);
  if (s < 0) {
    s = __builtin_cpu_supports("avx2") ? 1 : 0;
    wide_state.store(s, std::memory_order_relaxed);
  }
  return s == 1;
#else
  return false;
#endif
}

void lanes_set_wide(bool on) {
#if VEMO_WIDE
  // Asking for wide code without AVX2 still stores 0.
  wide_state.store(on && __builtin_cpu_supports("avx2") ? 1 : 0, std::memory_order_relaxed);
#else
  (void)on;
#endif
}
