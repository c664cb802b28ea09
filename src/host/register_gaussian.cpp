// Registration of the gaussian routines: the .C entry points with the
// storage mode of every argument so that .C refuses a vector of the wrong
// type, and the .Call routines of the model code with their counts.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>

#include "calls.h"
#include "gaussian_intf.h"
#include "gaussian_reml.h"
#include "routines.h"

namespace {
// Each table below lists one letter per parameter, in the order of the entry point's C signature.
// A letter out of place makes .C refuse a correct call or let a vector of the wrong type through.
const R_NativePrimitiveArgType D = REALSXP, I = INTSXP;

R_NativePrimitiveArgType det_cs_t[] = {I, D, D, D};
R_NativePrimitiveArgType det_dec_t[] = {I, D, D, D, D};
R_NativePrimitiveArgType quad_cs_t[] = {D, I, I, D, D, D};
R_NativePrimitiveArgType quad_dec_t[] = {D, I, I, D, D, D, D};
R_NativePrimitiveArgType inr_cs_t[] = {D, I, I, D, I, D, D, D};
R_NativePrimitiveArgType inr_dec_t[] = {D, I, I, D, I, D, D, D, D};
R_NativePrimitiveArgType gls_t[] = {D, I, I, D, D, D, D, D};
R_NativePrimitiveArgType mvgl_t[] = {D, I, I, D, D, D, D, D, D};
R_NativePrimitiveArgType tesk_t[] = {D, I, I, D, D, D, D, D, D, D};
R_NativePrimitiveArgType score_cs_t[] = {D, D, D, D, D, D, I, I, D, D, D};
R_NativePrimitiveArgType score_dec_t[] = {D, D, D, D, D, D, D, I, I, D};
R_NativePrimitiveArgType hess_cs_t[] = {D, D, D, D, D, D, I, I, D, D, D, D, D};
R_NativePrimitiveArgType hess_dec_t[] = {D, D, D, D, D, D, D, I, I, D, D, D, D, D, D};
R_NativePrimitiveArgType xrx_cs_t[] = {D, I, I, D, D, D, D, D};
R_NativePrimitiveArgType xrx_dec_t[] = {D, I, I, D, D, D, D, D, D};

// The argument count comes from the type table, so the two cannot drift
// apart; void (*)() is the generic function pointer type for the cast.
template <class F, std::size_t N>
R_CMethodDef def(const char* name, F* f, R_NativePrimitiveArgType (&types)[N]) {
  // The casts drop the signature of f, so the compiler compares neither the types nor the length
  // of the table with it. N is deduced from the table alone: det_cs_t gives 4.
  return R_CMethodDef{name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f)),
                      static_cast<int>(N), types};
}
}  // namespace

int gaussian_routines(R_CMethodDef* out) {
  const R_CMethodDef all[] = {
      def("eval_det_bdmat_cs_intf", eval_det_bdmat_cs_intf, det_cs_t),
      def("eval_det_bdmat_dec_intf", eval_det_bdmat_dec_intf, det_dec_t),
      def("eval_quadform_bdmat_cs_intf", eval_quadform_bdmat_cs_intf, quad_cs_t),
      def("eval_quadform_bdmat_dec_intf", eval_quadform_bdmat_dec_intf, quad_dec_t),
      def("eval_wtd_inrprod_cs_intf", eval_wtd_inrprod_cs_intf, inr_cs_t),
      def("eval_wtd_inrprod_dec_intf", eval_wtd_inrprod_dec_intf, inr_dec_t),
      def("glsbeta_sig2_intf", glsbeta_sig2_intf, gls_t),
      def("mvgl_intf", mvgl_intf, mvgl_t),
      def("tesk_mvgl_intf", tesk_mvgl_intf, tesk_t),
      def("score_mvg_cs_intf", score_mvg_cs_intf, score_cs_t),
      def("score_mvg_dec_intf", score_mvg_dec_intf, score_dec_t),
      def("hess_mvg_cs_intf", hess_mvg_cs_intf, hess_cs_t),
      def("hess_mvg_dec_intf", hess_mvg_dec_intf, hess_dec_t),
      def("xrx_logdet_cs_intf", xrx_logdet_cs_intf, xrx_cs_t),
      def("xrx_logdet_dec_intf", xrx_logdet_dec_intf, xrx_dec_t),
  };
  const int n = static_cast<int>(sizeof all / sizeof all[0]);
  for (int i = 0; i < n; ++i) out[i] = all[i];
  return n;
}

int gaussian_calls(R_CallMethodDef* out) {
  const R_CallMethodDef all[] = {
      call_def("vemo_lik_threads", vemo_lik_threads_call),
      call_def("vemo_reml_score", vemo_reml_score_call),
      call_def("vemo_reml_hess", vemo_reml_hess_call),
      call_def("vemo_visit_pass", vemo_visit_pass_call),
  };
  const int n = static_cast<int>(sizeof all / sizeof all[0]);
  for (int i = 0; i < n; ++i) out[i] = all[i];
  return n;
}
