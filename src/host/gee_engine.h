// Host entry point of the estimating-equations engine (34 pointer arguments).
#ifndef VEMO_HOST_GEE_ENGINE_H
#define VEMO_HOST_GEE_ENGINE_H

extern "C" int vemo_engine(int* n_obs, int* n_coef, int* n_alpha, double* design, double* response,
                           double* cluster_id, double* obs_time, double* beta_start,
                           double* beta_out, int* max_iter, double* tol, int* family_code,
                           int* corr_code, double* alpha_start, double* alpha_out,
                           double* scale_out, double* naive_var_out, double* robust_var_out,
                           double* aux1_out, double* aux2_out, double* aux3_out, double* solver_tol,
                           int* solver_max_iter, int* verbose, double* grid_lo, double* grid_hi,
                           int* grid_n, double* secant_step, double* var_mult, double* quadform_out,
                           double* criterion_out, double* spare, double* offset, int* fix_scale);

// The same fit with its sums over clusters in blocks of *block clusters
// (< 1: one block) on up to *threads threads (39 pointer arguments).  The
// numbers depend on the blocks, never on the threads; it prints a line per
// pass with its time under verbose, and ends with an error when the check
// set below reports an interrupt between passes.  With *verbose 3 that line
// alone, in the caller's units: `show` then holds two numbers, the scale's
// multiplier (0: the scale is not shown) and the power of alpha; otherwise
// it is neither read nor written.  *root_search 1: the Markov codes' alpha
// step brackets the roots of U (root_bracket.h); the last pass's search is
// written to roots_out (root_list_max roots, in order) and root_info
// (status, count, the root taken from 1 (0: none), the sign of U with no
// root, then 1 for each listed root that U crosses from - to +; 4 +
// root_list_max integers).  *root_search 2: no alpha step, alpha held at
// alpha_start[0] in every pass (codes of one alpha only; code 5 takes the
// root x of which 2x / (1 + x^2) is the correlation).  Other codes, or 0: as
// vemo_engine.
extern "C" int vemo_engine_blocks(
    int* n_obs, int* n_coef, int* n_alpha, double* design, double* response, double* cluster_id,
    double* obs_time, double* beta_start, double* beta_out, int* max_iter, double* tol,
    int* family_code, int* corr_code, double* alpha_start, double* alpha_out, double* scale_out,
    double* naive_var_out, double* robust_var_out, double* aux1_out, double* aux2_out,
    double* aux3_out, double* solver_tol, int* solver_max_iter, int* verbose, double* grid_lo,
    double* grid_hi, int* grid_n, double* secant_step, double* var_mult, double* quadform_out,
    double* criterion_out, double* show, double* offset, int* fix_scale, int* threads, int* block,
    int* root_search, double* roots_out, int* root_info);

// vemo_engine_blocks with the room of alpha_out, alpha_cap values (< 0: not
// known), for a caller that sizes that output itself: a longer estimate is
// refused before any output is written.
int vemo_engine_blocks_sized(
    int* n_obs, int* n_coef, int* n_alpha, double* design, double* response, double* cluster_id,
    double* obs_time, double* beta_start, double* beta_out, int* max_iter, double* tol,
    int* family_code, int* corr_code, double* alpha_start, double* alpha_out, double* scale_out,
    double* naive_var_out, double* robust_var_out, double* aux1_out, double* aux2_out,
    double* aux3_out, double* solver_tol, int* solver_max_iter, int* verbose, double* grid_lo,
    double* grid_hi, int* grid_n, double* secant_step, double* var_mult, double* quadform_out,
    double* criterion_out, double* show, double* offset, int* fix_scale, int* threads, int* block,
    int* root_search, double* roots_out, int* root_info, int alpha_cap);

// The host's interrupt check, called in its own thread between passes.
void gee_engine_set_interrupt(bool (*check)());

#endif
