// Registration of the gee routines: the .C entry points with typed argument
// arrays, and the .Call routines of the front end's steps with their counts.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "calls.h"
#include "front_calls.h"
#include "gee_engine.h"
#include "routines.h"

namespace {
R_NativePrimitiveArgType engine_types[34] = {
    INTSXP,  INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    INTSXP,  REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, INTSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP};

// An interrupt is looked for in a top-level context, so that R's jump ends
// there and not across the engine's frames.
void check_interrupt(void*) { R_CheckUserInterrupt(); }
// R_ToplevelExec returns FALSE when the function it ran was left by a jump, so true here means
// that the check did not come back normally.
bool interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }
}  // namespace

int gee_routines(R_CMethodDef* out) {
  // through void (*)(), the generic function pointer type, to DL_FUNC
  out[0] = R_CMethodDef{"vemo_engine",
                        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&vemo_engine)), 34,
                        engine_types};
  gee_engine_set_interrupt(interrupted);
  return 1;
}

int gee_calls(R_CallMethodDef* out) {
  const R_CallMethodDef all[] = {
      call_def("vemo_engine_blocks", vemo_engine_blocks_call),
      call_def("vemo_engine_shard", vemo_engine_shard_call),
      call_def("vemo_gee_vcov", vemo_gee_vcov_call),
      call_def("vemo_front_cross", vemo_front_cross_call),
      call_def("vemo_front_std", vemo_front_std_call),
      call_def("vemo_front_irls", vemo_front_irls_call),
      call_def("vemo_front_refine", vemo_front_refine_call),
      call_def("vemo_front_std_start", vemo_front_std_start_call),
      call_def("vemo_ordinal_pass", vemo_ordinal_pass_call),
      // the front end's per-row steps (front_calls.h)
      call_def("vemo_front_runs", vemo_front_runs),
      call_def("vemo_front_time_order", vemo_front_time_order),
      call_def("vemo_front_positions", vemo_front_positions),
      call_def("vemo_front_gaps", vemo_front_gaps),
      call_def("vemo_front_columns", vemo_front_columns),
      call_def("vemo_front_finite", vemo_front_finite),
      call_def("vemo_front_eta", vemo_front_eta),
      call_def("vemo_front_resid", vemo_front_resid),
      call_def("vemo_front_squares", vemo_front_squares),
      call_def("vemo_front_divide", vemo_front_divide),
      call_def("vemo_front_double", vemo_front_double),
      call_def("vemo_front_range", vemo_front_range),
      call_def("vemo_front_spread", vemo_front_spread),
  };
  const int n = static_cast<int>(sizeof all / sizeof all[0]);
  for (int i = 0; i < n; ++i) out[i] = all[i];
  return n;
}
