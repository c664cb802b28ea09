// The .Call routines: the internal steps the front end and the model code
// call (the documented entry points stay .C routines).  Each checks its
// arguments against what it reads, reads its inputs in place and returns a
// named list of its outputs alone (call_args.h).
#ifndef VEMO_HOST_CALLS_H
#define VEMO_HOST_CALLS_H

#define R_NO_REMAP
#include <Rinternals.h>

// call_front.cpp
SEXP vemo_front_cross_call(SEXP design, SEXP weights, SEXP weighted);
SEXP vemo_front_std_call(SEXP design, SEXP intercept, SEXP small, SEXP threads);
SEXP vemo_front_irls_call(SEXP design, SEXP response, SEXP weights, SEXP offset, SEXP has_offset,
                          SEXP family, SEXP many, SEXP cross, SEXP has_cross, SEXP has_start,
                          SEXP step_tol, SEXP max_steps, SEXP coef);
SEXP vemo_front_refine_call(SEXP design, SEXP response, SEXP weights, SEXP offset, SEXP has_offset,
                            SEXP family, SEXP chol, SEXP step_tol, SEXP max_steps, SEXP coef);
SEXP vemo_front_std_start_call(SEXP design, SEXP intercept, SEXP part_rows, SEXP response,
                               SEXP weights, SEXP offset, SEXP has_offset, SEXP part_has_offset,
                               SEXP family, SEXP chol_scale, SEXP step_tol, SEXP threads);

// call_gee.cpp
SEXP vemo_engine_blocks_call(SEXP design, SEXP response, SEXP cluster_id, SEXP obs_time,
                             SEXP beta_start, SEXP max_iter, SEXP tol, SEXP family_code,
                             SEXP corr_code, SEXP alpha_start, SEXP n_alpha_out, SEXP solver_tol,
                             SEXP solver_max_iter, SEXP verbose, SEXP grid, SEXP grid_n,
                             SEXP secant_step, SEXP var_mult, SEXP show, SEXP offset,
                             SEXP fix_scale, SEXP threads, SEXP block, SEXP root_search);
SEXP vemo_gee_vcov_call(SEXP design, SEXP response, SEXP cluster_id, SEXP obs_time, SEXP beta,
                        SEXP offset, SEXP var_mult, SEXP family_code, SEXP corr_code, SEXP alpha,
                        SEXP scale, SEXP type, SEXP fg_bound, SEXP mbn_d, SEXP mbn_r,
                        SEXP want_scores, SEXP want_pieces, SEXP n_clusters);

// gee_shard_call.cpp: a worker's arrays read in place, its work arrays
// kept between calls in the external pointer `work`
extern "C" SEXP vemo_engine_shard_call(SEXP op, SEXP n_obs, SEXP n_coef, SEXP design, SEXP response,
                                       SEXP cluster_id, SEXP obs_time, SEXP var_mult, SEXP offset,
                                       SEXP family_code, SEXP corr_code, SEXP beta, SEXP par,
                                       SEXP work, SEXP n_out);

// call_ordinal.cpp
SEXP vemo_ordinal_pass_call(SEXP sizes, SEXP response, SEXP design, SEXP n_slopes, SEXP offset,
                            SEXP has_offset, SEXP link, SEXP theta, SEXP alpha, SEXP want_jac,
                            SEXP want_scores, SEXP threads);

// call_gaussian.cpp
SEXP vemo_lik_threads_call(SEXP threads, SEXP block);
SEXP vemo_reml_score_call(SEXP model, SEXP X, SEXP y, SEXP id, SEXP time, SEXP beta, SEXP sigma2,
                          SEXP params, SEXP xwx);
SEXP vemo_reml_hess_call(SEXP model, SEXP X, SEXP y, SEXP id, SEXP time, SEXP beta, SEXP sigma2,
                         SEXP params);
SEXP vemo_visit_pass_call(SEXP code, SEXP nvisit, SEXP ngroup, SEXP params, SEXP X, SEXP y, SEXP id,
                          SEXP pos, SEXP grp, SEXP beta, SEXP sigma2, SEXP level, SEXP reml,
                          SEXP cinv);

// call_bivariate.cpp
SEXP vemo_bivariate_reml_call(SEXP X, SEXP id, SEXP time, SEXP parm);

#endif
