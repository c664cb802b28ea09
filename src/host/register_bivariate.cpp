// .C registration of the bivariate entry points, with the storage mode of
// every argument so that .C refuses a vector of the wrong type, and the
// model code's .Call routine.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>

#include "bivariate_intf.h"
#include "calls.h"
#include "routines.h"

namespace {
const R_NativePrimitiveArgType D = REALSXP, I = INTSXP;

R_NativePrimitiveArgType abvdecmat_t[] = {D, D, I, D};
R_NativePrimitiveArgType log_det_t[] = {I, D, D, D, D};
R_NativePrimitiveArgType quadform_t[] = {D, I, I, D, D, D, D};
R_NativePrimitiveArgType inrprod_t[] = {D, I, I, D, I, D, D, D, D};
// score, hess and exphess share one argument list
R_NativePrimitiveArgType tesk_t[] = {D, I, I, D, D, D, D, D, D};

// The argument count comes from the type table; void (*)() is the generic
// function pointer type for the cast to DL_FUNC.
template <class F, std::size_t N>
R_CMethodDef def(const char* name, F* f, R_NativePrimitiveArgType (&types)[N]) {
  return R_CMethodDef{name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f)),
                      static_cast<int>(N), types};
}
}  // namespace

int bivariate_routines(R_CMethodDef* out) {
  const R_CMethodDef all[] = {
      def("abvdecmat_intf", abvdecmat_intf, abvdecmat_t),
      def("log_det_abvdec_intf", log_det_abvdec_intf, log_det_t),
      def("quadform_abvdec_intf", quadform_abvdec_intf, quadform_t),
      def("wtd_inrprod_abvdec_intf", wtd_inrprod_abvdec_intf, inrprod_t),
      def("score_abvtesk_intf", score_abvtesk_intf, tesk_t),
      def("hess_abvtesk_intf", hess_abvtesk_intf, tesk_t),
      def("exphess_abvtesk_intf", exphess_abvtesk_intf, tesk_t),
  };
  const int n = static_cast<int>(sizeof all / sizeof all[0]);
  for (int i = 0; i < n; ++i) out[i] = all[i];
  return n;
}

int bivariate_calls(R_CallMethodDef* out) {
  const R_CallMethodDef all[] = {
      call_def("vemo_bivariate_reml", vemo_bivariate_reml_call),
  };
  const int n = static_cast<int>(sizeof all / sizeof all[0]);
  for (int i = 0; i < n; ++i) out[i] = all[i];
  return n;
}
