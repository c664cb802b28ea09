/*
 * Fits estimating equations on the host's arrays, through three entry points that meet in
 * engine_run. The plain one fixes a single thread, one block and no root search; the blocked ones
 * pass on the caller's choices, and the sized one adds a limit on the length of alpha. engine_run
 * checks codes and counts, binds the arrays, fills a control structure, calls gee_fit and writes
 * the outputs once the result is accepted. The interrupt check is state shared by all these fits,
 * and has to be set before a fit starts to count for it.
 */
#include "gee_engine.h"

#include "../gee/gee.h"
#include "guard.h"
#include "host_array.h"

namespace {
// Null until the host sets a check; the entry points all share this one pointer.
bool (*interrupt_check)() = nullptr;
}  // namespace

// A change reaches the fits that start later, since engine_run copies the pointer into its control
// structure.
void gee_engine_set_interrupt(bool (*check)()) { interrupt_check = check; }

namespace {
// Declared ahead because the entry points call it before its definition. The default arguments
// belong here alone: C++ does not allow them to be repeated at the definition. They describe the
// plain entry point, with no root search, no root outputs and no known room for alpha.
int engine_run(int* n_obs, int* n_coef, int* n_alpha, double* design, double* response,
               double* cluster_id, double* obs_time, double* beta_start, double* beta_out,
               int* max_iter, double* tol, int* family_code, int* corr_code, double* alpha_start,
               double* alpha_out, double* scale_out, double* naive_var_out, double* robust_var_out,
               double* aux1_out, double* aux2_out, double* aux3_out, double* solver_tol,
               int* solver_max_iter, int* verbose, double* grid_lo, double* grid_hi, int* grid_n,
               double* secant_step, double* var_mult, double* quadform_out, double* criterion_out,
               double* offset, int* fix_scale, int threads, int block, bool progress,
               const double* show, int root_search = 0, double* roots_out = nullptr,
               int* root_info = nullptr, int alpha_cap = -1, const char* name = "vemo_engine");
}  // namespace

// The last null is show, so the control structure keeps its own display values. The arguments left
// out take the defaults of engine_run, which also put this entry point's name in its errors.
extern "C" int vemo_engine(int* n_obs, int* n_coef, int* n_alpha, double* design, double* response,
                           double* cluster_id, double* obs_time, double* beta_start,
                           double* beta_out, int* max_iter, double* tol, int* family_code,
                           int* corr_code, double* alpha_start, double* alpha_out,
                           double* scale_out, double* naive_var_out, double* robust_var_out,
                           double* aux1_out, double* aux2_out, double* aux3_out, double* solver_tol,
                           int* solver_max_iter, int* verbose, double* grid_lo, double* grid_hi,
                           int* grid_n, double* secant_step, double* var_mult, double* quadform_out,
                           double* criterion_out, double* /* spare */, double* offset,
                           int* fix_scale) {
  // one block: the sums of every earlier build, at any size
  return engine_run(n_obs, n_coef, n_alpha, design, response, cluster_id, obs_time, beta_start,
                    beta_out, max_iter, tol, family_code, corr_code, alpha_start, alpha_out,
                    scale_out, naive_var_out, robust_var_out, aux1_out, aux2_out, aux3_out,
                    solver_tol, solver_max_iter, verbose, grid_lo, grid_hi, grid_n, secant_step,
                    var_mult, quadform_out, criterion_out, offset, fix_scale, 1, 0, false, nullptr);
}

// Passing -1 as the room of alpha_out turns the length check off, so the caller must have sized
// that array for the chosen correlation.
extern "C" int vemo_engine_blocks(
    int* n_obs, int* n_coef, int* n_alpha, double* design, double* response, double* cluster_id,
    double* obs_time, double* beta_start, double* beta_out, int* max_iter, double* tol,
    int* family_code, int* corr_code, double* alpha_start, double* alpha_out, double* scale_out,
    double* naive_var_out, double* robust_var_out, double* aux1_out, double* aux2_out,
    double* aux3_out, double* solver_tol, int* solver_max_iter, int* verbose, double* grid_lo,
    double* grid_hi, int* grid_n, double* secant_step, double* var_mult, double* quadform_out,
    double* criterion_out, double* show, double* offset, int* fix_scale, int* threads, int* block,
    int* root_search, double* roots_out, int* root_info) {
  // the caller's output holds what the correlation gives (no size to check)
  return vemo_engine_blocks_sized(
      n_obs, n_coef, n_alpha, design, response, cluster_id, obs_time, beta_start, beta_out,
      max_iter, tol, family_code, corr_code, alpha_start, alpha_out, scale_out, naive_var_out,
      robust_var_out, aux1_out, aux2_out, aux3_out, solver_tol, solver_max_iter, verbose, grid_lo,
      grid_hi, grid_n, secant_step, var_mult, quadform_out, criterion_out, show, offset, fix_scale,
      threads, block, root_search, roots_out, root_info, -1);
}

// threads, block, root_search and verbose are read here, outside the guarded body, so these
// pointers must be valid before any check has run.
int vemo_engine_blocks_sized(
    int* n_obs, int* n_coef, int* n_alpha, double* design, double* response, double* cluster_id,
    double* obs_time, double* beta_start, double* beta_out, int* max_iter, double* tol,
    int* family_code, int* corr_code, double* alpha_start, double* alpha_out, double* scale_out,
    double* naive_var_out, double* robust_var_out, double* aux1_out, double* aux2_out,
    double* aux3_out, double* solver_tol, int* solver_max_iter, int* verbose, double* grid_lo,
    double* grid_hi, int* grid_n, double* secant_step, double* var_mult, double* quadform_out,
    double* criterion_out, double* show, double* offset, int* fix_scale, int* threads, int* block,
    int* root_search, double* roots_out, int* root_info, int alpha_cap) {
  // show is passed on only when verbose is 3; otherwise engine_run gets null and the caller's
  // array is not touched.
  return engine_run(n_obs, n_coef, n_alpha, design, response, cluster_id, obs_time, beta_start,
                    beta_out, max_iter, tol, family_code, corr_code, alpha_start, alpha_out,
                    scale_out, naive_var_out, robust_var_out, aux1_out, aux2_out, aux3_out,
                    solver_tol, solver_max_iter, verbose, grid_lo, grid_hi, grid_n, secant_step,
                    var_mult, quadform_out, criterion_out, offset, fix_scale, *threads, *block,
                    true, *verbose == 3 ? show : nullptr, *root_search, roots_out, root_info,
                    alpha_cap, "vemo_engine_blocks");
}

namespace {
// max_iter works both ways: the limit on entry, the number of passes on return. A caller that
// reuses the variable for a second fit must set it again. solver_max_iter is also overwritten,
// with 0.
int engine_run(int* n_obs, int* n_coef, int* n_alpha, double* design, double* response,
               double* cluster_id, double* obs_time, double* beta_start, double* beta_out,
               int* max_iter, double* tol, int* family_code, int* corr_code, double* alpha_start,
               double* alpha_out, double* scale_out, double* naive_var_out, double* robust_var_out,
               double* aux1_out, double* aux2_out, double* aux3_out, double* solver_tol,
               int* solver_max_iter, int* verbose, double* grid_lo, double* grid_hi, int* grid_n,
               double* secant_step, double* var_mult, double* quadform_out, double* criterion_out,
               double* offset, int* fix_scale, int threads, int block, bool progress,
               const double* show, int root_search, double* roots_out, int* root_info,
               int alpha_cap, const char* name) {
  char msg[HOST_MSG_LEN];
  // Everything that may raise an error sits in this body, so its matrices are destroyed before
  // host_fail is called below; outside it only plain values remain.
  const bool ok = host_run(name, msg, [&] {
    gee_family fam;
    gee_corr corr;
    // The selection fills fam as well as testing the code, so it has to succeed before the fit can
    // use fam; the same goes for corr.
    if (!gee_family_select(*family_code, &fam))
      host_raise("unknown family code %d (codes are 1 to %d)", *family_code, int(family_last));
    if (!gee_corr_select(*corr_code, &corr))
      host_raise("unknown correlation code %d (codes are 1 to %d)", *corr_code, int(corr_last));
    // The counts are checked before the arrays are bound, because they give the arrays their
    // dimensions.
    const int n = *n_obs, p = *n_coef, na = *n_alpha;
    if (n < 1) host_raise("the number of observations is %d, not at least 1", n);
    if (p < 1) host_raise("the number of coefficients is %d, not at least 1", p);
    if (na < 1) host_raise("the length of the alpha start is %d, not at least 1", na);

    // Every array is read where the host holds it: the columns are the same
    // in either storage order, and the fit reads the design column by
    // column as the host stores it.  The fit only reads them.
    gee_data d;
    d.x_by_column = true;
    // Each of these ties a member of d to the caller's memory. They are named so that they last to
    // the end of the body, past the fit that reads d.
    const host_array x(d.x, design, n, p), y(d.y, response, n, 1), id(d.id, cluster_id, n, 1),
        t(d.times, obs_time, n, 1), m(d.mult, var_mult, n, 1), o(d.offset, offset, n, 1);
    // This works on d.id, so it has to come after id is bound and before the fit.
    host_cluster_runs(d.id);

    gee_control ctl;
    ctl.max_iter = *max_iter;
    ctl.tol = *tol;
    ctl.solver_tol = *solver_tol;
    ctl.solver_max_iter = *solver_max_iter;
    ctl.verbose = *verbose;
    ctl.grid_lo = *grid_lo;
    ctl.grid_hi = *grid_hi;
    ctl.grid_n = *grid_n;
    ctl.secant_step = *secant_step;
    ctl.fix_scale = *fix_scale;
    // A thread count below 1 is an error, whereas block is passed on unchecked because values
    // below 1 mean one block.
    if (threads < 1) host_raise("the number of threads is %d, not at least 1", threads);
    ctl.threads = threads;
    ctl.block = block;
    ctl.progress = progress ? 1 : 0;
    // show[0] is the multiplier of the scale and show[1] the power of alpha; without show both
    // fields keep their defaults.
    if (show) {
      ctl.show_scale = show[0];
      ctl.show_power = show[1];
    }
    ctl.interrupted = interrupt_check;
    if (root_search < 0 || root_search > 2)
      host_raise("the alpha step's code is %d, not 0, 1 or 2", root_search);
    // 2: alpha held at alpha_start, for the codes of one alpha
    if (root_search == 2 && (*corr_code == corr_independence || corr_alpha_matrix(*corr_code)))
      host_raise("alpha can be held only for a working correlation of one parameter (code %d)",
                 *corr_code);
    // One code becomes two switches: 0 sets neither, 1 sets root_search alone and 2 sets
    // hold_alpha alone. The range check above is what keeps other values from passing as 0.
    ctl.root_search = root_search == 1 ? 1 : 0;
    ctl.hold_alpha = root_search == 2;

    // Unstructured positions outside the estimate end the fit with the
    // matrix library's index error.
    const gee_result res =
        gee_fit(fam, corr, d, from_S(beta_start, p, 1), from_S(alpha_start, na, 1), ctl);
    // An interrupted fit returns normally with a flag, so it is turned into an error here. This
    // stands before the writes, and the caller's outputs keep their old values.
    if (res.interrupted) host_raise("interrupted after pass %d", res.iterations);

    // A negative alpha_cap skips the test. With room for 3 values, an estimate of 6 is refused
    // here, before the copy could run past the end of alpha_out.
    if (alpha_cap >= 0 && length(res.alpha) > alpha_cap)
      host_raise("the alpha estimate has %d values, more than the %d of its output",
                 length(res.alpha), alpha_cap);
    // Every output is written only now that the fit has succeeded.
    to_S(res.beta, beta_out);
    // An unstructured fit may return an empty alpha; alpha_out is then left as the caller passed
    // it.
    if (corr.code != corr_unstructured || length(res.alpha) > 0) to_S(res.alpha, alpha_out);
    *scale_out = res.scale;
    // naive_var_out and robust_var_out receive whole matrices, with the size taken from the
    // result, so the caller must provide the room.
    to_S(res.naive_var, naive_var_out);
    to_S(res.robust_var, robust_var_out);
    *max_iter = res.iterations;
    *aux1_out = res.aux[0];
    *aux2_out = res.aux[1];
    *aux3_out = res.aux[2];
    *solver_max_iter = 0;
    *quadform_out = res.quadform;
    *criterion_out = res.criterion;
    // The plain entry point leaves both pointers null and skips this block.
    if (roots_out && root_info) {
      const root_report& rr = res.roots;
      root_info[0] = rr.status;
      root_info[1] = rr.count;
      // chosen counts from 0 with -1 for none, and the host counts from 1: the second root, 1, is
      // reported as 2, and none as 0.
      root_info[2] = rr.chosen + 1;
      root_info[3] = rr.sign;
      // The loop runs over the full length and not just to count, so no old values remain in the
      // unused places. With count 2, places 0 and 1 hold roots and the rest are 0.
      for (int j = 0; j < root_list_max; ++j) {
        roots_out[j] = j < rr.count ? rr.roots[j] : 0.0;
        // The flags follow the four summary values, so the flag of root j is at 4 + j: the third
        // root's is root_info[6].
        root_info[4 + j] = j < rr.count ? rr.up[j] : 0;
      }
    }
  });
  // msg lives in this frame, outside the guarded body, so the text is still there when it is
  // reported.
  if (!ok) host_fail(msg);
  return 0;
}
}  // namespace
