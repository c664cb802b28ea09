// Host entry point of the weighted cross-product of a design (6 pointer
// arguments).
#ifndef VEMO_HOST_FRONT_CROSS_H
#define VEMO_HOST_FRONT_CROSS_H

extern "C" int vemo_front_cross(int* n_obs, int* n_coef, double* design, double* weights,
                                int* weighted, double* cross_out);

#endif
