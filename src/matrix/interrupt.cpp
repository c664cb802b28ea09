/*
 * Counts polls per thread without a lock and throws only after the host says yes. query and asker
 * are plain shared variables, so install the question before other threads start polling.
 */
#include "interrupt.h"

#include <thread>

namespace {
kelm_interrupt_query query = nullptr;
std::thread::id asker;
thread_local unsigned polls = 0;
}  // namespace

void kelm_set_interrupt_query(kelm_interrupt_query q) {
  query = q;
  asker = std::this_thread::get_id();
}

void kelm_poll_now() {
  if (query == nullptr || std::this_thread::get_id() != asker) return;
  if (query()) throw kelm_interrupt{};
}

void kelm_poll() {
  if (++polls % kelm_poll_period == 0) kelm_poll_now();
}
