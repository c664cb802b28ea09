// The number of threads of the likelihood fits' sums (gaussian/blocks.h),
// set by the model code around a fit.  The numbers do not depend on it.
#ifndef VEMO_HOST_GAUSSIAN_THREADS_H
#define VEMO_HOST_GAUSSIAN_THREADS_H

extern "C" {
// threads: 1 to 1024; anything else is refused and nothing is set.
// block >= 0 sets the clusters per block as well (0: the default; for
// tests).  previous receives the number of threads set before.
int vemo_lik_threads(int* threads, int* block, int* previous);
}

#endif
