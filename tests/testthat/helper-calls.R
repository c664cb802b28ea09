# The valid calls of the package's .Call routines, one argument list per
# registered routine, shaped as the R code hands them over: k clusters of
# three rows.  The table of tests/testthat/test-reliability-calls.R starts
# from them (k = 4), and so does the long fuzz, tools/fuzz_calls.R (any k).
calls_valid <- function(k = 4L) {
  n <- 3L * as.integer(k)
  id <- rep(seq_len(k), each = 3)
  x <- cbind(1, rep_len(c(0.5, 1.2, -0.3, 0.8, 2.1, -1, 0.4, 0.9, 1.5, -0.7, 0.2, 1.1), n))
  x3 <- cbind(x, x[, 2]^2)
  y <- rep_len(c(1, 2, 0.5, 1.5, 3, -0.5, 1, 1.2, 2.2, -0.2, 0.7, 1.9), n) + sin(seq_len(n)) / 4
  w <- rep(1, n)
  t <- as.double(rep(0:2, k))
  key <- rep(seq_len(k), each = 3)
  xb <- kronecker(diag(2), x[1:3, ])[rep(1:6, k), ]
  xb[, 2] <- xb[, 2] + rep(seq_len(k), each = 6) / 10 * xb[, 1]
  lst <- list(
    vemo_front_cross = list(design = x3, weights = w, weighted = 1L),
    vemo_front_std = list(design = x3, intercept = 1L, small = 1L, threads = 1L),
    vemo_front_irls = list(design = x, response = y, weights = w, offset = double(1), has_offset = 0L,
                           family = 3L, many = 0L, cross = double(1), has_cross = 0L, has_start = 0L,
                           step_tol = 0.1, max_steps = 25L, coef = double(2)),
    vemo_front_refine = list(design = x, response = y, weights = w, offset = double(1), has_offset = 0L,
                             family = 3L, chol = as.double(chol(crossprod(x))), step_tol = 1e-8,
                             max_steps = 25L, coef = c(0.5, 0.5)),
    vemo_front_std_start = list(design = x3, intercept = 1L, part_rows = seq_len(n), response = y,
                                weights = w, offset = double(1), has_offset = 0L, part_has_offset = 0L,
                                family = 3L, chol_scale = 1, step_tol = 1e-8, threads = 1L),
    vemo_engine_blocks = list(design = x, response = y, cluster_id = as.double(id), obs_time = t,
                              beta_start = c(0.5, 0.5), max_iter = 50L, tol = 1e-6, family_code = 1L,
                              corr_code = 2L, alpha_start = 0, n_alpha_out = 1L, solver_tol = 1e-8,
                              solver_max_iter = 100L, verbose = 0L, grid = c(0, 1), grid_n = 100L,
                              secant_step = 0.01, var_mult = w, show = c(1, 1), offset = double(n),
                              fix_scale = 0L, threads = 1L, block = 16384L, root_search = 0L),
    vemo_gee_vcov = list(design = x, response = y, cluster_id = as.double(id), obs_time = t,
                         beta = c(1, 0.5), offset = double(n), var_mult = w, family_code = 1L, corr_code = 2L,
                         alpha = 0.2, scale = 1.5, type = 4L, fg_bound = 0.75, mbn_d = 2, mbn_r = 1,
                         want_scores = 1L, want_pieces = 1L, n_clusters = as.integer(k)),
    vemo_ordinal_pass = list(sizes = rep(3L, k), response = rep(1:3, k), design = x[, 2, drop = FALSE],
                             n_slopes = 1L, offset = double(1), has_offset = 0L, link = 1L,
                             theta = c(-0.5, 0.5, 0.1), alpha = 0.1, want_jac = 1L, want_scores = 1L,
                             threads = 1L),
    vemo_lik_threads = list(threads = 1L, block = -1L),
    vemo_reml_score = list(model = 2L, X = x, y = y, id = as.double(id), time = t, beta = c(1, 0.5),
                           sigma2 = 1, params = c(0.5, 1), xwx = crossprod(x)),
    vemo_reml_hess = list(model = 1L, X = x, y = y, id = as.double(id), time = t, beta = c(1, 0.5),
                          sigma2 = 1, params = 0.3),
    vemo_visit_pass = list(code = 1L, nvisit = 3L, ngroup = 1L, params = 0.3, X = x, y = y, id = as.double(id),
                           pos = rep(0:2, k), grp = integer(n), beta = c(1, 0.5), sigma2 = 1, level = 2L,
                           reml = 1L, cinv = as.double(solve(crossprod(x)))),
    vemo_front_runs = list(id = as.double(id), threads = 1L),
    vemo_front_time_order = list(key = key, time = rev(t), threads = 1L),
    vemo_front_positions = list(key = key, threads = 1L),
    vemo_front_gaps = list(key = key, time = t * 2, threads = 1L),
    vemo_front_columns = list(cols = list(x[, 2], key), intercept = TRUE, threads = 1L),
    vemo_front_finite = list(x = x, threads = 1L),
    vemo_front_eta = list(Z = x, b = c(1, 0.5), off = y, threads = 1L),
    vemo_front_resid = list(Z = x, b = c(1, 0.5), y = y, off = double(n), threads = 1L),
    vemo_front_squares = list(Z = x, b = c(1, 0.5), y = y, off = double(n), w = w, threads = 1L),
    vemo_front_divide = list(x = y, c = 4, over = TRUE, threads = 1L),
    vemo_front_double = list(k = key, threads = 1L),
    vemo_front_range = list(x = y, threads = 1L),
    vemo_front_spread = list(y = y),
    # a worker's residuals' pass (its design row after row)
    vemo_engine_shard = list(op = 1L, n_obs = n, n_coef = 2L, design = as.double(t(x)), response = y,
                             cluster_id = as.double(id), obs_time = t, var_mult = w, offset = double(n),
                             family_code = 1L, corr_code = 2L, beta = c(1, 0.5), par = 0, work = NULL,
                             n_out = 2L),
    vemo_bivariate_reml = list(x = xb, id = as.double(rep(seq_len(k), each = 6)), time = rep(c(0, 1, 2), 2 * k),
                               parm = c(0.55, 0.9, 1.7, 0.45, 1.2, 1.1, 0.4, 0.6, 1.1))
  )
  lst
}
