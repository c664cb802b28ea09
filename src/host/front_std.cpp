/*
 * Checks the arguments of one standardization and hands the host's arrays to the core; a refusal
 * inside the guarded body ends as text in msg, which host_fail reports once that body is over.
 */
#include "front_std.h"

#include "../gee/design_std.h"
#include "front_cross.h"
#include "guard.h"

extern "C" int vemo_front_std(int* n_obs, int* n_coef, double* design, int* intercept, int* small,
                              double* centre_out, double* scale_out, double* cross_out,
                              int* threads) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_front_std", msg, [&] {
        const int n = *n_obs, p = *n_coef;
        front_check_design(n, p);
        if (*intercept < 0 || *intercept > p)
          host_raise("the intercept column is %d, not in 0 to %d", *intercept, p);
        if (*small != 0 && *small != 1) host_raise("the small flag is %d, not 0 or 1", *small);
        if (*threads < 1) host_raise("the number of threads is %d, not at least 1", *threads);
        // The host counts columns from 1 and the core from 0: 3 becomes 2, and 0 becomes -1.
        design_standardize(design, n, p, *intercept - 1, *small == 1, centre_out, scale_out,
                           cross_out, *threads);
      }))
    host_fail(msg);
  return 0;
}
