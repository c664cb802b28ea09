// .C registration of the bivariate entry points.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "routines.h"

int bivariate_routines(R_CMethodDef* out) {
  (void)out;
  return 0;
}
