// Host entry points of the compiled start steps (iteratively reweighted
// least squares, 17 pointer arguments; steps with a fixed matrix, 13).
// status_out: 0 the steps ran, 1 they leave the case to the R steps.
#ifndef VEMO_HOST_FRONT_START_H
#define VEMO_HOST_FRONT_START_H

#include "../gee/start_steps.h"

extern "C" int vemo_front_irls(int* n_obs, int* n_coef, double* design, double* response,
                               double* weights, double* offset, int* has_offset, int* family,
                               int* many, double* cross, int* has_cross, int* has_start,
                               double* step_tol, int* max_steps, double* coef, double* chol_out,
                               int* status_out);

extern "C" int vemo_front_refine(int* n_obs, int* n_coef, double* design, double* response,
                                 double* weights, double* offset, int* has_offset, int* family,
                                 double* chol, double* step_tol, int* max_steps, double* coef,
                                 int* status_out);

// The checks these entry points share with vemo_front_std_start, refused in
// words: the design's counts, the offset flag and the family code (and the
// rows they describe); the step tolerance and the number of steps.
start_rows front_start_rows(int n, int p, const double* design, const double* response,
                            const double* weights, const double* offset, int has_offset,
                            int family);
void front_check_steps(double step_tol, int max_steps);

#endif
