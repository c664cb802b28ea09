/*
 * Checks the host's arguments for the two kinds of start steps and hands them on to start_irls and
 * start_refine. Both entry points first pass through front_start_rows, which bundles the data
 * pointers, and front_check_steps. Bad arguments raise a host error, whereas steps that decline a
 * case are reported only through status_out.
 */
#include "front_start.h"

#include "../gee/start_steps.h"
#include "front_cross.h"
#include "guard.h"

start_rows front_start_rows(int n, int p, const double* design, const double* response,
                            const double* weights, const double* offset, int has_offset,
                            int family) {
  front_check_design(n, p);
  if (has_offset != 0 && has_offset != 1)
    host_raise("the offset flag is %d, not 0 or 1", has_offset);
  // The range test comes before the callers cast the code to start_family, so the cast yields a
  // listed family.
  if (family < start_logit || family > start_identity)
    host_raise("the family code is %d, not 1 (logit), 2 (log) or 3 (identity)", family);
  // The bundle is built from the host's pointers, and a null offset means there is none, whatever
  // the offset argument holds.
  return start_rows{design, n, p, response, weights, has_offset ? offset : nullptr};
}

void front_check_steps(double step_tol, int max_steps) {
  // Written as a negated comparison so that NaN is refused too; step_tol < 0 would let it through.
  // Zero is accepted.
  if (!(step_tol >= 0)) host_raise("the step tolerance is %g, not a number at least 0", step_tol);
  if (max_steps < 1) host_raise("the number of steps is %d, not at least 1", max_steps);
}

extern "C" int vemo_front_irls(int* n_obs, int* n_coef, double* design, double* response,
                               double* weights, double* offset, int* has_offset, int* family,
                               int* many, double* cross, int* has_cross, int* has_start,
                               double* step_tol, int* max_steps, double* coef, double* chol_out,
                               int* status_out) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_front_irls", msg, [&] {
        const start_rows d = front_start_rows(*n_obs, *n_coef, design, response, weights, offset,
                                              *has_offset, *family);
        // This limit comes on top of the one in front_check_design; vemo_front_refine does not
        // apply it.
        if (d.p > start_max_cols)
          host_raise("the number of columns is %d, more than %d", d.p, start_max_cols);
        // The flags are tested before they choose between pointers and turn into bools below,
        // where a stray 2 would read as true for one and false for another.
        for (const int* flag : {many, has_cross, has_start})
          if (*flag != 0 && *flag != 1) host_raise("a flag is %d, not 0 or 1", *flag);
        front_check_steps(*step_tol, *max_steps);
        // cross is passed on only when has_cross is 1; otherwise the steps get a null pointer.
        const bool ran = start_irls(d, static_cast<start_family>(*family), *many == 1,
                                    *has_cross ? cross : nullptr, *has_start == 1, *step_tol,
                                    *max_steps, coef, chol_out);
        *status_out = ran ? 0 : 1;
      }))
    host_fail(msg);
  return 0;
}

extern "C" int vemo_front_refine(int* n_obs, int* n_coef, double* design, double* response,
                                 double* weights, double* offset, int* has_offset, int* family,
                                 double* chol, double* step_tol, int* max_steps, double* coef,
                                 int* status_out) {
  char msg[HOST_MSG_LEN];
  if (!host_run("vemo_front_refine", msg, [&] {
        const start_rows d = front_start_rows(*n_obs, *n_coef, design, response, weights, offset,
                                              *has_offset, *family);
        front_check_steps(*step_tol, *max_steps);
        // chol is an input here, supplied by the caller, while vemo_front_irls hands a chol_out to
        // its steps.
        const bool ran =
            start_refine(d, static_cast<start_family>(*family), chol, *step_tol, *max_steps, coef);
        *status_out = ran ? 0 : 1;
      }))
    host_fail(msg);
  return 0;
}
