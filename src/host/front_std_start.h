// Host entry point of the standardized design with the start values of many
// columns from the same call (21 pointer arguments; threads at least 1).  status_out: 0 the
// start is in coef, 1 the steps leave it to the front end's own (the
// standardized design and the sums are formed either way).
#ifndef VEMO_HOST_FRONT_STD_START_H
#define VEMO_HOST_FRONT_STD_START_H

extern "C" int vemo_front_std_start(int* n_obs, int* n_coef, double* design, int* intercept,
                                    double* centre_out, double* scale_out, double* sumsq_out,
                                    int* n_part, int* part_rows, double* part_cross_out,
                                    double* response, double* weights, double* offset,
                                    int* has_offset, int* part_has_offset, int* family,
                                    double* chol_scale, double* step_tol, double* coef_out,
                                    int* status_out, int* threads);

#endif
