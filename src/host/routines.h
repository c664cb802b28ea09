// Each subsystem's register_*.cpp fills its R_CMethodDef entries (with typed
// argument arrays, so that .C checks storage modes) and its R_CallMethodDef
// entries (the .Call routines, which check their own), returning how many.
#ifndef VEMO_HOST_ROUTINES_H
#define VEMO_HOST_ROUTINES_H

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

int gee_routines(R_CMethodDef* out);
int gaussian_routines(R_CMethodDef* out);
int bivariate_routines(R_CMethodDef* out);
int gee_calls(R_CallMethodDef* out);
int gaussian_calls(R_CallMethodDef* out);
int bivariate_calls(R_CallMethodDef* out);

// A .Call routine's entry, its argument count taken from its type so that
// the two cannot drift apart.
template <class... A>
R_CallMethodDef call_def(const char* name, SEXP (*f)(A...)) {
  return R_CallMethodDef{name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f)),
                         static_cast<int>(sizeof...(A))};
}

#endif
