/*
 * Checks the counts and the weights flag, then has design_cross write the cross-product straight
 * into the host's array.
 */
#include "front_cross.h"

#include "../gee/design_cross.h"
#include "guard.h"

void front_check_design(int n, int p) {
  if (n < 1) host_raise("the number of rows is %d, not at least 1", n);
  if (p < 1) host_raise("the number of columns is %d, not at least 1", p);
  // 46340 squared is 2147395600, which fits a 32-bit int; 46341 squared does not.
  if (p > 46340) host_raise("the number of columns is %d, more than 46340", p);
}

extern "C" int vemo_front_cross(int* n_obs, int* n_coef, double* design, double* weights,
                                int* weighted, double* cross_out) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_front_cross", msg, [&] {
        const int n = *n_obs, p = *n_coef;
        front_check_design(n, p);
        if (*weighted != 0 && *weighted != 1)
          host_raise("the weights flag is %d, not 0 or 1", *weighted);
        // A null pointer stands for no weights, so the host's weights argument is ignored when the
        // flag is 0.
        design_cross(design, n, p, *weighted ? weights : nullptr, cross_out);
      }))
    host_fail(msg);
  return 0;
}
