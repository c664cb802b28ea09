// .C registration of the gee entry points.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "gee_engine.h"
#include "gee_vcov.h"
#include "routines.h"

namespace {
R_NativePrimitiveArgType engine_types[34] = {
    INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    INTSXP,  REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, INTSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP};
R_NativePrimitiveArgType vcov_types[26] = {
    INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, INTSXP,  REALSXP, REALSXP,
    REALSXP, INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,  INTSXP};
}  // namespace

int gee_routines(R_CMethodDef* out) {
  // through void (*)(), the generic function pointer type, to DL_FUNC
  out[0] = R_CMethodDef{"vemo_engine",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_engine)), 34,
                        engine_types};
  out[1] = R_CMethodDef{"vemo_gee_vcov",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_gee_vcov)), 26,
                        vcov_types};
  return 2;
}
