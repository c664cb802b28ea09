// Each subsystem's register_*.cpp fills its R_CMethodDef entries (with typed
// argument arrays, so that .C checks storage modes) and returns how many.
#ifndef VEMO_HOST_ROUTINES_H
#define VEMO_HOST_ROUTINES_H

#include <R_ext/Rdynload.h>

int gee_routines(R_CMethodDef* out);
int gee_call_routines(R_CallMethodDef* out);  // the few .Call routines
int gaussian_routines(R_CMethodDef* out);
int bivariate_routines(R_CMethodDef* out);

#endif
