// .C registration of the gee entry points.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "front_calls.h"
#include "front_cross.h"
#include "front_start.h"
#include "front_std.h"
#include "front_std_start.h"
#include "gee_engine.h"
#include "gee_shard.h"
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
R_NativePrimitiveArgType shard_types[19] = {
    INTSXP, INTSXP,  INTSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,
    INTSXP, REALSXP, INTSXP, REALSXP, REALSXP, REALSXP, INTSXP,  REALSXP, REALSXP};

// An interrupt is looked for in a top-level context, so that R's jump ends
// there and not across the engine's frames.
void check_interrupt(void*) { R_CheckUserInterrupt(); }
bool interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }
}  // namespace

int gee_routines(R_CMethodDef* out) {
  // through void (*)(), the generic function pointer type, to DL_FUNC
  out[0] = R_CMethodDef{"vemo_engine",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_engine)), 34,
                        engine_types};
  out[1] =
      R_CMethodDef{"vemo_engine_blocks",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_engine_blocks)), 39,
                   blocks_types};
  out[2] = R_CMethodDef{"vemo_engine_shard",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_engine_shard)),
                        19, shard_types};
  gee_engine_set_interrupt(interrupted);
  out[3] = R_CMethodDef{"vemo_gee_vcov",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_gee_vcov)), 28,
                        vcov_types};
  out[4] = R_CMethodDef{"vemo_front_cross",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_cross)),
                        6, cross_types};
  out[5] = R_CMethodDef{"vemo_front_std",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_std)), 8,
                        std_types};
  out[6] = R_CMethodDef{"vemo_front_irls",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_irls)),
                        17, irls_types};
  out[7] = R_CMethodDef{"vemo_front_refine",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_refine)),
                        13, refine_types};
  out[8] =
      R_CMethodDef{"vemo_front_std_start",
                   reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_front_std_start)),
                   20, std_start_types};
  return 9;
}

// .Call routines of the front end's per-row steps (src/host/front_calls.h),
// through void (*)() as above.
namespace {
template <class F>
DL_FUNC call_fn(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}
}  // namespace

int gee_call_routines(R_CallMethodDef* out) {
  const R_CallMethodDef calls[] = {{"vemo_front_runs", call_fn(&vemo_front_runs), 2},
                                   {"vemo_front_time_order", call_fn(&vemo_front_time_order), 3},
                                   {"vemo_front_positions", call_fn(&vemo_front_positions), 2},
                                   {"vemo_front_gaps", call_fn(&vemo_front_gaps), 3},
                                   {"vemo_front_columns", call_fn(&vemo_front_columns), 3},
                                   {"vemo_front_finite", call_fn(&vemo_front_finite), 2},
                                   {"vemo_front_eta", call_fn(&vemo_front_eta), 4},
                                   {"vemo_front_resid", call_fn(&vemo_front_resid), 5},
                                   {"vemo_front_squares", call_fn(&vemo_front_squares), 6},
                                   {"vemo_front_divide", call_fn(&vemo_front_divide), 4},
                                   {"vemo_front_double", call_fn(&vemo_front_double), 2},
                                   {"vemo_front_range", call_fn(&vemo_front_range), 2},
                                   {"vemo_front_spread", call_fn(&vemo_front_spread), 1}};
  const int n = sizeof(calls) / sizeof(calls[0]);
  for (int i = 0; i < n; ++i) out[i] = calls[i];
  return n;
}
