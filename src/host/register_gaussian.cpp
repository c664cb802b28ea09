// .C registration of the gaussian entry points.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "routines.h"

int gaussian_routines(R_CMethodDef* out) {
  (void)out;
  return 0;
}
