/*
 * Swaps in a new thread count for the likelihood sums and hands back the old one, so that a caller
 * can restore it with a second call.
 */
#include "gaussian_threads.h"

#include "../gaussian/blocks.h"
#include "guard.h"

extern "C" int vemo_lik_threads(int* threads, int* block, int* previous) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_lik_threads", msg, [&] {
        if (*threads < 1 || *threads > 1024)
          host_raise("argument 'threads' must be a whole number from 1 to 1024 (got %d)", *threads);
        *previous = gauss_threads();
        // The old count is stored before *threads is read here, so previous and threads must not
        // point to the same int.
        set_gauss_threads(*threads);
        if (*block >= 0) set_gauss_block(*block);
      }))
    host_fail(msg);
  return 0;
}
