// Routine registration and load-time set-up of the R build.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "../matrix/interrupt.h"
#include "../matrix/trap.h"
#include "guard.h"
#include "routines.h"

namespace {
void r_out(const char* s) { Rprintf("%s", s); }
void r_err(const char* s) { REprintf("%s", s); }
void r_report(const char* msg) { Rf_error("%s", msg); }

// R_CheckUserInterrupt long-jumps when an interrupt is pending; run at top
// level it returns instead, and says so, so that the core can throw and
// unwind its frames before the host reports "interrupted".
void r_check_interrupt(void*) { R_CheckUserInterrupt(); }
bool r_interrupt_pending() { return R_ToplevelExec(r_check_interrupt, nullptr) == FALSE; }

R_CMethodDef methods[64];
R_CallMethodDef calls[64];
}  // namespace

extern "C" void R_init_vemo(DllInfo* dll) {
  int n = 0;
  n += gee_routines(methods + n);
  n += gaussian_routines(methods + n);
  n += bivariate_routines(methods + n);
  methods[n] = R_CMethodDef{nullptr, nullptr, 0, nullptr};
  int k = 0;
  k += gee_calls(calls + k);
  k += gaussian_calls(calls + k);
  k += bivariate_calls(calls + k);
  calls[k] = R_CallMethodDef{nullptr, nullptr, 0};
  R_registerRoutines(dll, methods, calls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
  kelm_set_writers(r_out, r_err);
  host_set_reporter(r_report);
  kelm_set_interrupt_query(r_interrupt_pending);
}
