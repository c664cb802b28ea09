// .C registration of the gee entry points.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "routines.h"

int gee_routines(R_CMethodDef* out) {
  (void)out;
  return 0;
}
