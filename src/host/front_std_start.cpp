/*
 * Standardizes a design and computes start values in one core call, from the host's pointer
 * arguments. The checks all come before that call, so a refused call leaves the output arrays and
 * status_out as they were. The rows of the part are copied and shifted to 0-based numbers; the
 * other arrays are handed on by pointer.
 */
#include "front_std_start.h"

#include <vector>

#include "../gee/std_start.h"
#include "front_start.h"
#include "guard.h"

extern "C" int vemo_front_std_start(int* n_obs, int* n_coef, double* design, int* intercept,
                                    double* centre_out, double* scale_out, double* sumsq_out,
                                    int* n_part, int* part_rows, double* part_cross_out,
                                    double* response, double* weights, double* offset,
                                    int* has_offset, int* part_has_offset, int* family,
                                    double* chol_scale, double* step_tol, double* coef_out,
                                    int* status_out, int* threads) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_front_std_start", msg, [&] {
        const int n = *n_obs, p = *n_coef, m = *n_part;
        // both offset flags (the part's too) before the checks of the steps' entry points
        for (const int* flag : {has_offset, part_has_offset})
          if (*flag != 0 && *flag != 1) host_raise("an offset flag is %d, not 0 or 1", *flag);
        const start_rows d =
            front_start_rows(n, p, design, response, weights, offset, *has_offset, *family);
        // The number of steps is a constant of the core here, so of the two values checked only
        // the tolerance comes from the host.
        front_check_steps(*step_tol, std_start_refine_steps);
        if (p > start_max_cols)
          host_raise("the number of columns is %d, more than %d", p, start_max_cols);
        if (*intercept < 0 || *intercept > p)
          host_raise("the intercept column is %d, not in 0 to %d", *intercept, p);
        if (*threads < 1) host_raise("the number of threads is %d, not at least 1", *threads);
        if (m < 1 || m > n) host_raise("the part has %d rows, not 1 to %d", m, n);
        // The core uses these as row numbers, so each is checked first; repeated rows are not
        // refused.
        for (int i = 0; i < m; ++i)
          if (part_rows[i] < 1 || part_rows[i] > n)
            host_raise("row %d of the part is %d, not in 1 to %d", i + 1, part_rows[i], n);
        if (*part_has_offset && !*has_offset)
          host_raise("the part has an offset and the rows have none");
        // 0-based rows for the core
        std::vector<int> part(part_rows, part_rows + m);
        // With n = 10 the accepted rows 1 to 10 become 0 to 9.
        for (int& r : part) --r;
        // rows keeps a pointer into part, so part must outlive the core call.
        const std_start_rows rows{d.y, d.w, d.off, part.data(), m, *part_has_offset == 1};
        const bool ran = standardize_and_start(
            design, n, p, *intercept - 1, centre_out, scale_out, sumsq_out, part_cross_out, rows,
            static_cast<start_family>(*family), *chol_scale, *step_tol, coef_out, *threads);
        *status_out = ran ? 0 : 1;
      }))
    host_fail(msg);
  return 0;
}
