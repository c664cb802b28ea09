// Host entry point of the standardization of a design (9 pointer
// arguments; threads at least 1).
#ifndef VEMO_HOST_FRONT_STD_H
#define VEMO_HOST_FRONT_STD_H

extern "C" int vemo_front_std(int* n_obs, int* n_coef, double* design, int* intercept, int* small,
                              double* centre_out, double* scale_out, double* cross_out,
                              int* threads);

#endif
