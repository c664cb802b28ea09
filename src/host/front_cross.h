// Host entry point of the weighted cross-product of a design (6 pointer
// arguments), and the check of a design's counts the front-end entry points
// share.
#ifndef VEMO_HOST_FRONT_CROSS_H
#define VEMO_HOST_FRONT_CROSS_H

extern "C" int vemo_front_cross(int* n_obs, int* n_coef, double* design, double* weights,
                                int* weighted, double* cross_out);

// The counts of a design the front-end entry points take (n rows, p
// columns), refused in words.
void front_check_design(int n, int p);

#endif
