# Data in chunks or shards (R/chunks.R): the fit, as the steps of vemo()
# with sums over the pieces, and the engine's passes over the chunks.

# The passes of the engine over the chunks: every call streams all chunks
# through the operation the workers run (R/parallel.R).  The residuals'
# pass of the exchangeable model also gives its moment sums (gee_par_op).
gee_stream_call <- function(h, op, ...) {
  a <- list(...)
  env <- h$env
  if (op == "drop") return(list(TRUE))
  if (op == "scale") {
    env$c_res <- a[[1L]]
    return(list(TRUE))
  }
  if (op == "residuals") env$res_args <- a
  src <- h$src
  out <- gee_chunk_map(src, function(s, i) {
    # (unit weights: the same multipliers for every chunk of n rows)
    c_res <- env$c_res
    s$vm <- if (isTRUE(s$unit_w) && is.double(c_res)) gee_cache_same(env$cache, "vm", c(s$n, c_res),
                                                                      function() rep(c_res, s$n))
            else c_res / s$w
    if (op %in% c("moments", "estfun")) s <- gee_par_op(s, "residuals", env$res_args)$s
    gee_par_op(s, op, a)$value
  })
  Filter(Negate(is.null), out)
}

# vemo() on chunks or shards: the steps of vemo() with sums over the pieces.
gee_held_fit <- function(fn, cl, caller, formula, data, fam, code, fixed_R, fix_scale, ctl, start,
                         na.action, cluster, held = NULL) {
  shards <- inherits(data, "vemo_shards")
  if (inherits(data, "vemo_dbi")) {
    data <- src_dbi_bind(data, cl$id)
    on.exit(src_dbi_close(data), add = TRUE)
  }
  if (!is.null(cluster))
    arg_stop(fn, "cluster", paste0("cannot be given with data held in chunks or shards (the shards' ",
                                   "workers are those of vemo_shards())"))
  setup <- list(call = cl, caller = caller, formula = formula, fam = fam, code = code, na.action = na.action)
  env <- new.env(parent = emptyenv())
  if (shards) {
    # what the workers are sent: no caller's frame (the variables are the files' columns)
    setup$caller <- globalenv()
    environment(setup$formula) <- globalenv()
    h <- gee_par_handle(data$cl, "shard", ctl$worker_timeout)
    on.exit(gee_par_release(h))
    gee_par_exec(h, gee_shard_read, function(i) list(data$files[[i]], h$key, data$reader))
    src <- list(kind = "shards", h = h, setup = setup, env = env, files = data$files)
  } else {
    src <- list(kind = "chunks", fun = data, setup = setup, env = env, verbose = ctl$verbose)
    # the chunks' arrays, kept after their first reading; the folder goes with the fit
    env$cache <- gee_cache_new(ctl$chunk_cache)
    on.exit(gee_cache_drop(env$cache), add = TRUE)
  }
  # without a start of the caller's, the first step of the independence fit
  # comes with the sums of the standardization
  src$irls_family <- if (is.null(start)) fam$family

  plan <- gee_held_plan(gee_src_survey(src), setup)
  fixed_R <- gee_front_check_R(fixed_R, list(tinfo = list(values = plan$tvals)))
  if (gee_corr_positions(code) && !plan$has_time && plan$sizes[2L] > 1L)
    front_warn_positions(fn, "corstr", gee_corstr$name[code])
  env$plan <- plan
  if (shards && any(unlist(gee_par_call(h, "prepare", setup, plan)) == 0L))
    arg_stop(fn, "data", "must give every worker of vemo_shards() some observations")
  st <- gee_held_std(gee_src_first(src, plan), plan, ctl)
  env$plan$std <- st$std
  env$plan$cnames <- st$cnames
  if (shards) gee_par_call(h, "apply", "gee_arr_standardize", list(st$std))
  keep <- st$std$keep
  p <- st$p
  beta_z <- if (!is.null(start)) {
    if (!is.numeric(start) || length(start) != p || !all(is.finite(start)))
      arg_stop(fn, "start", sprintf("must be a numeric vector of %d finite values (one per coefficient)", p))
    solve(st$M, as.double(start)[keep])
  } else {
    # as gee_start_values(): the converged independence fit; on many rows of
    # shards from the fit to a tenth of each worker's rows, which alone is
    # the start of the correlations whose passes are cheap (the full start
    # if the fit from it fails)
    part <- if (shards && plan$n >= 1e5) gee_held_irls(src, fam$family, step_tol = 1e-2, every = 10L)
    if (!is.null(part) && code %in% corr_code[c("independence", "exchangeable")]) structure(part, coarse = TRUE)
    else gee_held_irls(src, fam$family, beta = part,
                       step_tol = if (code == corr_code[["unstructured-correlation"]]) 1e-10 else 0.1,
                       first = st$irls1)
  }
  if (is.null(beta_z) || !all(is.finite(beta_z)))
    arg_stop(fn, "start", "is needed: no start values could be found by an independence fit")
  if (is.null(start) && fam$family$family == "gaussian" && fam$family$link == "identity") {
    # as front_check_exact() on all rows: a response the design fits exactly
    ex <- gee_src_map(src, "gee_arr_exact", beta_z, st$ybar)
    r <- max(vapply(ex, `[[`, 1, "r"))
    if (is.finite(r) && r <= 1e-10 * max(vapply(ex, `[[`, 1, "y")))
      arg_stop(fn, "formula", paste0("has a response that the fixed effects fit exactly: no residual variation ",
                                     "is left to estimate the scale and the correlation from"))
  }
  y_scale <- 1
  if (fam$family$family == "gaussian" && fam$family$link == "identity" &&
      code != corr_code[["equicorrelation-raw"]] && is.finite(st$sd_y) && st$sd_y > 0)
    y_scale <- st$sd_y
  env$plan$y_scale <- y_scale
  if (shards) gee_par_call(h, "apply", "gee_arr_rescale", list(y_scale))

  singletons <- code != corr_code[["independence"]] && plan$sizes[2L] < 2L
  run_code <- if (singletons) corr_code[["independence"]] else code
  par <- c(if (shards) h else list(stream = TRUE, src = src, env = new.env(parent = emptyenv())),
           list(n_obs = plan$n, n_clusters = plan$K, p = length(keep), min_w = st$minw,
                resid_scale = function(code, fix_scale, beta) {
                  cc <- corr_code
                  if (!(code %in% cc[c("markov", "markov-gaussian", "markov-quadratic", "equicorrelation")]) ||
                      (code == cc[["markov-gaussian"]] && fix_scale)) return(1)
                  s <- sum(unlist(gee_src_map(src, "gee_arr_r2", fam$family, beta)))
                  if (!is.finite(s) || s <= 0) return(1)
                  4^round(log(s, 4))
                }))
  run <- function(b) gee_front_run(NULL, NULL, NULL, NULL, fam, run_code, as.double(b / y_scale), NULL, NULL,
                                   replace(ctl, "time_unit", plan$unit), fix_scale, plan$sizes, par,
                                   alpha0 = if (is.null(fixed_R)) 0 else as.double(fixed_R), y_scale = y_scale,
                                   hold = if (!singletons) gee_front_hold(held, code, plan$unit, plan$sizes[2L]))
  eng <- run(beta_z)
  if (isTRUE(attr(beta_z, "coarse")) && !(eng$valid && eng$converged)) {
    # (the workers' arrays are those of the fit by now: a response in units of y_scale)
    b <- gee_held_irls(src, fam$family)
    if (!is.null(b) && all(is.finite(b))) eng <- run(b * y_scale)
  }
  if (!shards && !is.null(env$cache) && ctl$verbose)
    cat(sprintf("vemo: the cache of the chunks' arrays took at most %.1f MB\n", env$cache$most / 2^20))
  if (singletons) eng$alpha <- if (corr_is_matrix(code)) matrix(NA_real_, length(plan$tvals), length(plan$tvals))
                               else NA_real_
  eng$singletons <- singletons
  ord <- list(n_clusters = plan$K, tinfo = list(unit = plan$unit, values = plan$tvals))
  des <- list(cnames = st$cnames, p = p)
  aliased <- stats::setNames(!(seq_len(p) %in% keep), st$cnames)
  back <- gee_back_transform(eng, list(M = st$M, keep = keep), des, ord, code)
  terms <- plan$terms
  environment(terms) <- environment(formula)
  resp_name <- names(attr(terms, "dataClasses"))[attr(terms, "response")]
  fit <- list(coefficients = back$coefficients, vcov_robust = back$vcov_robust,
              vcov_naive = back$vcov_naive, alpha = back$alpha, alpha_gap = back$alpha_gap,
              time_unit = plan$unit, scale = eng$scale, scale.fix = fix_scale, corstr = gee_corstr$name[code],
              corstr_code = code, family = fam$user, iterations = eng$iterations,
              converged = eng$converged, aliased = aliased, rank = length(keep),
              n_clusters = plan$K, cluster_sizes = plan$sizes, nobs = plan$n,
              df.residual = plan$n - length(keep), criterion = eng$criterion, quadform = eng$quadform,
              aux = eng$aux, solver = list(grid = eng$grid, restarted = eng$restarted,
                                           residual_scale = eng$residual_scale),
              standardize = ctl$standardize, control = ctl, call = cl, formula = formula, terms = terms,
              xlevels = plan$xlev[setdiff(names(plan$xlev), resp_name)], contrasts = st$contrasts,
              held = if (shards) "shards" else "chunks")
  if (!is.null(plan$time_units)) fit$time_units <- plan$time_units
  fit <- gee_add_roots(fit, back, eng)
  class(fit) <- "vemo"
  # the unstructured pair counts need every cluster's times: not checked here
  gee_warn(fit, eng, if (code == corr_code[["unstructured"]]) list(n_clusters = Inf, tinfo = ord$tinfo)
                     else ord, code)
  fit
}

# Fits of chunks or shards keep no rows: what needs them says so.
gee_need_rows <- function(object, fn) {
  if (!is.null(object$held))
    arg_fail(fn, paste0("the fit was made from data in %s and keeps no rows; this needs the fit of the ",
                        "data in memory"), object$held)
}
