// .C registration of the gee entry points.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "front_cross.h"
#include "front_start.h"
#include "front_std.h"
#include "front_std_start.h"
#include "gee_engine.h"
#include "gee_vcov.h"
#include "routines.h"

namespace {
R_NativePrimitiveArgType engine_types[34] = {
    INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    INTSXP,  REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, INTSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP};
R_NativePrimitiveArgType vcov_types[28] = {
    INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, INTSXP,  REALSXP, REALSXP, REALSXP, INTSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,  REALSXP, INTSXP,  INTSXP};
R_NativePrimitiveArgType blocks_types[39] = {
    INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,
    REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, INTSXP,  REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  REALSXP, INTSXP};
R_NativePrimitiveArgType cross_types[6] = {INTSXP, INTSXP, REALSXP, REALSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType std_types[8] = {INTSXP, INTSXP,  REALSXP, INTSXP,
                                         INTSXP, REALSXP, REALSXP, REALSXP};
R_NativePrimitiveArgType irls_types[17] = {INTSXP,  INTSXP, REALSXP, REALSXP, REALSXP, REALSXP,
                                           INTSXP,  INTSXP, INTSXP,  REALSXP, INTSXP,  INTSXP,
                                           REALSXP, INTSXP, REALSXP, REALSXP, INTSXP};
R_NativePrimitiveArgType refine_types[13] = {INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP,
                                             REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP,
                                             INTSXP,  REALSXP, INTSXP};
R_NativePrimitiveArgType std_start_types[20] = {
    INTSXP,  INTSXP,  REALSXP, INTSXP, REALSXP, REALSXP, REALSXP, INTSXP,  INTSXP,  REALSXP,
    REALSXP, REALSXP, REALSXP, INTSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, INTSXP};

// An interrupt is looked for in a top-level context, so that R's jump ends
// there and not across the engine's frames.
void check_interrupt(void*) { R_CheckUserInterrupt(); }
bool interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }
}  // namespace

// vemo_engine_shard through .Call (src/host/gee_shard_call.cpp): R reads a
// worker's arrays in place; the .C form stays for the host's own callers
extern "C" SEXP vemo_engine_shard_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                       SEXP, SEXP, SEXP, SEXP, SEXP);

int gee_call_routines(R_CallMethodDef* out) {
  out[0] = R_CallMethodDef{
      "vemo_engine_shard",
      reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_engine_shard_call)), 15};
  return 1;
}

int gee_routines(R_CMethodDef* out) {
  // through void (*)(), the generic function pointer type, to DL_FUNC
  out[0] = R_CMethodDef{"vemo_engine",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_engine)), 34,
                        engine_types};
  out[1] =
      R_CMethodDef{"vemo_engine_blocks",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_engine_blocks)), 39,
                   blocks_types};
  gee_engine_set_interrupt(interrupted);
  out[2] = R_CMethodDef{"vemo_gee_vcov",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_gee_vcov)), 28,
                        vcov_types};
  out[3] = R_CMethodDef{"vemo_front_cross",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_cross)),
                        6, cross_types};
  out[4] = R_CMethodDef{"vemo_front_std",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_std)), 8,
                        std_types};
  out[5] = R_CMethodDef{"vemo_front_irls",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_irls)),
                        17, irls_types};
  out[6] = R_CMethodDef{"vemo_front_refine",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_refine)),
                        13, refine_types};
  out[7] =
      R_CMethodDef{"vemo_front_std_start",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_std_start)),
                   20, std_start_types};
  return 8;
}
