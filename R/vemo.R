# vemo(): marginal regression for clustered responses by generalized
# estimating equations, from a formula.  The fit is a sequence of steps,
# each a function of its own: frame -> response -> design -> order ->
# standardize -> start -> engine -> back-transform -> result.  The engine
# (gee_front_run, R/gee_front_fit.R) works on sorted, standardized arrays;
# the last steps turn its results back into a fit in the caller's terms and
# row order.

vemo <- function(formula, data, id, time = NULL, family = gaussian, corstr = "independence",
                 weights = NULL, offset = NULL, subset, na.action, scale.fix = FALSE,
                 start = NULL, control = vemo_control(), R = NULL, cluster = NULL, ..., dropout = NULL,
                 alpha = NULL, fix.alpha = FALSE, model = FALSE) {
  fn <- "vemo"
  cl <- match.call()
  caller <- parent.frame()
  if (...length()) front_dots(fn, match.call(expand.dots = FALSE)$..., c(waves = "time"))

  # arguments that need no data
  if (missing(formula)) arg_stop(fn, "formula", "is missing")
  formula <- front_formula(fn, formula, caller)
  # ordered responses: the cumulative-link fit (R/gee_ordinal.R)
  if (gee_ordinal_is(family)) {
    if (missing(id)) arg_stop(fn, "id", sprintf("is missing: %s", front_required[["id"]]))
    corstr <- gee_ordinal_refuse(cl, if (!missing(data)) data, corstr, cluster, dropout, R, alpha, fix.alpha,
                                 scale.fix)
    return(gee_ordinal_fit(cl, caller, formula, if (!missing(data)) data, if (!missing(na.action)) na.action,
                           family, corstr, start, arg_control(fn, control, vemo_control, "vemo_control"),
                           arg_flag(fn, "model", model)))
  }
  fam <- gee_front_family(family)
  code <- gee_front_corstr_code(corstr)
  fixed_R <- gee_front_fixed_R(R, code)
  held <- gee_front_hold_arg(alpha, fix.alpha, code)
  fix_scale <- arg_flag(fn, "scale.fix", scale.fix)
  keep_frame <- arg_flag(fn, "model", model)
  ctl <- arg_control(fn, control, vemo_control, "vemo_control")
  if (missing(id)) arg_stop(fn, "id", sprintf("is missing: %s", front_required[["id"]]))
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    arg_stop(fn, "cluster", "must be NULL or a cluster made by parallel::makeCluster(), snow or vemo_mpi_cluster()")
  # inverse-probability weights for monotone dropout (R/gee_dropout.R)
  if (!is.null(dropout)) return(gee_dropout_fit(cl, caller, formula, dropout, code, cluster, if (!missing(data)) data))
  # data the master never holds whole: chunks read one at a time, or files on the workers
  if (!missing(data) && (is.function(data) || inherits(data, "vemo_shards")))
    return(gee_held_fit(fn, cl, caller, formula, data, fam, code, fixed_R, fix_scale, ctl, start,
                        if (!missing(na.action)) na.action, cluster, held))

  fr <- gee_step("model frame", front_frame(fn, cl, caller, formula, if (!missing(data)) data,
                                            if (!missing(na.action)) na.action))
  resp <- gee_step("response", gee_response(fr, fam))
  des <- gee_step("design", gee_design(fr, ctl$threads))
  gee_step("separation check", gee_check_boundary(des, resp, fr, fam))
  ord <- gee_step("cluster order", gee_order(fr, resp, code, ctl$threads))
  ord$fixed_R <- gee_front_check_R(fixed_R, ord)
  ord$hold <- gee_front_hold(held, code, ord$tinfo$unit, max(ord$sizes))
  eng_in <- gee_step("standardized design", gee_standardize(des, ord, resp, fr, ctl,
                                                            if (is.null(start)) fam))
  if (eng_in$eta_from_z) des$X <- NULL  # let the design go before the fit
  beta_z <- gee_step("start values", gee_start_values(eng_in, fam, code, start, des$p))
  # the independence fit is least squares here: a response it fits exactly
  # leaves nothing to estimate a scale or a correlation from
  if (is.null(start) && fam$family$family == "gaussian" && fam$family$link == "identity")
    front_check_exact_fit(fn, eng_in$Z, beta_z, eng_in$y, eng_in$off, ctl$threads)
  if (gee_corr_positions(code) && is.null(fr$time) && any(ord$sizes > 1L))
    front_warn_positions(fn, "corstr", gee_corstr$name[code])
  eng <- gee_step("engine", gee_engine(eng_in, beta_z, fam, code, ctl, fix_scale, ord, cluster))
  if (!eng$finite && fam$variance == family_code[["binomial"]]) gee_check_separation(eng_in, fam, des)
  back <- gee_back_transform(eng, eng_in, des, ord, code)
  fit <- gee_step("result", gee_result(back, eng, eng_in, des, ord, resp, fr, fam, code, ctl, fix_scale, cl,
                                                  keep_frame, caller))
  gee_warn(fit, eng, ord, code)
  fit
}

# One step of the fit (front_step).
gee_step <- function(step, expr) front_step("vemo", step, expr)

# The response as a double vector and the prior weights (NULL: every row
# with weight 1); a two-column binomial response becomes proportions with
# the totals as weights.  whole = FALSE: a piece of the data, which may
# hold one value of y or only zero weights.
gee_response <- function(fr, fam, whole = TRUE) {
  fn <- "vemo"
  mf <- fr$frame
  w <- fr$weights
  y <- front_response(mf)
  if (fam$variance == family_code[["binomial"]]) {
    if (is.factor(y)) y <- as.double(y != levels(y)[1L])
    else if (is.logical(y)) y <- as.double(y)
    if (is.matrix(y) && ncol(y) == 2L && is.numeric(y)) {
      tot <- y[, 1L] + y[, 2L]
      if (any(y < 0, na.rm = TRUE))
        arg_stop(fn, "formula", "has a two-column binomial response with negative counts")
      y <- ifelse(tot > 0, y[, 1L] / tot, 0)
      w <- (if (is.null(w)) rep(1, fr$n) else w) * tot
    }
  }
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  if (is.logical(y)) y <- as.double(y)
  if (!is.numeric(y) || !is.null(dim(y)))
    arg_stop(fn, "formula", "must have a numeric response (a vector) on its left side")
  y <- as.double(y)
  if (!arg_all_finite(y)) arg_stop(fn, "formula", "has a response with non-finite values")
  if (whole) front_check_response(fn, y)
  # the range of the variance function, whatever the link (R/gee_choices.R)
  bad_y <- gee_family_range(fam, y)
  if (!is.null(bad_y)) arg_stop(fn, "formula", bad_y)
  unit_w <- is.null(w)  # no weights: every row is used, with weight 1
  if (unit_w) w <- rep(1, fr$n)
  used <- if (!unit_w) w > 0
  if (whole && !unit_w && !any(used)) arg_stop(fn, "weights", "are all zero")
  list(y = y, w = w, unit_w = unit_w, used = used,
       offset = if (is.null(fr$offset)) rep(0, fr$n) else fr$offset)
}

# The design matrix.  X keeps its row names: setting attributes on the
# design model.matrix returns (still referenced) would make R copy all of it
# at the next access.  The standardized copy drops them (gee_front_std).
gee_design <- function(fr, threads = 1L) {
  X <- front_model_matrix(fr$terms, fr$frame, threads = threads)
  if (ncol(X) == 0L) arg_stop("vemo", "formula", "gives a model without coefficients")
  if (!front_all_finite(X, threads)) arg_stop("vemo", "formula", "gives a design with non-finite values")
  list(X = X, cnames = colnames(X), p = ncol(X),
       # the model's intercept column, known from the design (0: none, or a
       # column of ones the formula made some other way, which is looked for)
       icpt = match(0L, attr(X, "assign"), nomatch = 0L),
       contrasts = attr(X, "contrasts"))
}

# Clusters, the engine's row order and the engine's times.  Rows of weight
# 0 are left out of the fit.
gee_order <- function(fr, resp, code, threads = 1L) {
  id_v <- fr$id
  time_v <- fr$time
  unit_w <- resp$unit_w
  used <- resp$used
  info <- if (unit_w) front_order_sorted(id_v, time_v, threads)
          else front_order_sorted(id_v[used], time_v[used], threads)
  # engine row r is caller row rows[r]; in_order: the engine's rows are the
  # caller's, the usual case, where nothing needs to be reordered
  rows <- if (unit_w) info$order else which(used)[info$order]
  in_order <- if (info$identity) unit_w || all(used) else identical(rows, seq_len(fr$n))
  key <- if (in_order) info$cluster else info$cluster[info$order]
  n_clusters <- length(info$levels)
  tinfo <- gee_front_times(code, key, if (is.null(time_v) || in_order) time_v else time_v[rows], info$levels,
                           threads = threads)
  list(rows = rows, in_order = in_order, key = key, n_clusters = n_clusters, tinfo = tinfo,
       sizes = tabulate(key, n_clusters))
}

# The engine's arrays: the standardized design of the columns kept, and the
# response, weights and offset, all in engine row order.  Without a start
# of the caller's (start_from: the family, else NULL), a design of many
# columns comes with the start values from the same call
# (gee_front_std_start), which gee_start_values() takes when every column
# is kept.
gee_standardize <- function(des, ord, resp, fr, ctl, start_from = NULL) {
  in_order <- ord$in_order
  rows <- ord$rows
  Xu <- if (in_order) des$X else gee_design_rows(des$X, rows)
  p <- des$p
  out <- if (in_order) list(y = resp$y, w = resp$w, off = resp$offset)
         else list(y = resp$y[rows], w = resp$w[rows], off = resp$offset[rows])
  std1 <- if (ctl$standardize && !is.null(start_from))
    gee_front_std_start(Xu, des$icpt, out$y, out$w, out$off, start_from$family, ctl$threads)
  if (is.null(std1)) std1 <- gee_front_std(Xu, icpt = des$icpt, threads = ctl$threads)
  keep <- gee_front_rank(std1$Z, std1$zz, std1$part)
  part <- attr(keep, "part")
  attr(keep, "part") <- NULL
  rank <- length(keep)
  full <- rank == p && ctl$standardize
  std <- if (full) std1
         else gee_front_std(Xu[, keep, drop = FALSE], ctl$standardize,
                            match(des$icpt, keep, nomatch = 0L), ctl$threads)
  rm(std1, Xu)
  c(list(Z = std$Z, M = std$M, keep = keep, rank = rank,
         aliased = stats::setNames(!(seq_len(p) %in% keep), des$cnames),
         # In the usual case (rows in order, full rank) the fitted
         # values are formed from Z, and the design, the largest array
         # after Z, is let go before the fit.
         eta_from_z = in_order && rank == p,
         # the rank check's rows of Z, when Z is the design it took them from
         part = if (full) part,
         start = if (full) std$start),
    out)
}

# Start values on the standardized scale: the caller's, or steps of the
# independence fit (formed with the standardized design when it has many
# columns, eng_in$start).
gee_start_values <- function(eng_in, fam, code, start, p) {
  if (!is.null(start)) {
    if (!is.numeric(start) || length(start) != p || !all(is.finite(start)))
      arg_stop("vemo", "start", sprintf("must be a numeric vector of %d finite values (one per coefficient)", p))
    return(solve(eng_in$M, as.double(start)[eng_in$keep]))
  }
  if (!is.null(eng_in$start)) return(eng_in$start)
  beta_z <- gee_front_start(eng_in$Z, eng_in$y, eng_in$w, eng_in$off, fam$family,
                            coarse = code %in% corr_code[c("independence", "exchangeable")],
                            part = eng_in$part)
  if (is.null(beta_z) || !all(is.finite(beta_z)))
    arg_stop("vemo", "start", "is needed: no start values could be found by an independence fit")
  # The unstructured correlation's moment estimate divides by the overall
  # scale: with variances that differ by time its first iterations pass
  # through matrices that are not positive definite, where the path depends
  # on the last digits of the start.  From the converged independence fit
  # it is the peers' path.
  if (code == corr_code[["unstructured-correlation"]] && is.null(attr(beta_z, "coarse"))) {
    b <- gee_front_irls(eng_in$Z, eng_in$y, eng_in$w, eng_in$off, fam$family, beta = as.vector(beta_z),
                        step_tol = 1e-10, maxit = 25L)
    if (!is.null(b) && all(is.finite(b))) beta_z <- b
  }
  beta_z
}

# The engine's fit.  With clusters of one observation only, every working
# correlation is the identity and alpha has no data: fit as independence.
gee_engine <- function(eng_in, beta_z, fam, code, ctl, fix_scale, ord, cluster = NULL) {
  sizes <- ord$sizes
  singletons <- code != corr_code[["independence"]] && all(sizes < 2L)
  # The engine stops when no standardized coefficient moves by more than its
  # tolerance; a Gaussian identity fit's coefficients are in the units of y,
  # so y and the offset (and each start) are divided by the spread of y
  # first: the test is then free of units, and k y gives k times the fit of
  # y.  The raw equicorrelation's alpha depends on the size of the
  # residuals: not scaled.
  y <- eng_in$y
  off <- eng_in$off
  y_scale <- 1
  if (fam$family$family == "gaussian" && fam$family$link == "identity" &&
      code != corr_code[["equicorrelation-raw"]]) {
    s <- gee_front_spread(y)
    if (is.finite(s) && s > 0) {
      y_scale <- s
      y <- gee_front_divide(y, s, ctl$threads)
      off <- gee_front_divide(off, s, ctl$threads)
    }
  }
  par <- NULL
  if (!is.null(cluster)) {
    # the data go to the workers once, for every run of the engine below
    par <- gee_par_setup(cluster, eng_in$Z, y, ord$key, ord$tinfo$time, off, eng_in$w, ctl$worker_timeout)
    on.exit(gee_par_release(par))
  }
  run <- function(b) gee_front_run(eng_in$Z, y, ord$key, ord$tinfo$time, fam,
                                   if (singletons) corr_code[["independence"]] else code,
                                   as.double(b), off, eng_in$w, replace(ctl, "time_unit", ord$tinfo$unit),
                                   fix_scale, sizes, par,
                                   alpha0 = if (is.null(ord$fixed_R)) 0 else as.double(ord$fixed_R),
                                   y_scale = y_scale, hold = if (!singletons) ord$hold)
  eng <- run(beta_z / y_scale)
  if (isTRUE(attr(beta_z, "coarse")) && !(eng$valid && eng$converged)) {
    # the start from part of the rows did not serve: the full start
    beta_z <- gee_front_start(eng_in$Z, y, eng_in$w, off, fam$family)
    if (!is.null(beta_z) && all(is.finite(beta_z))) eng <- run(beta_z)
  }
  if (singletons) {
    nv <- length(ord$tinfo$values)
    eng$alpha <- if (corr_is_matrix(code)) matrix(NA_real_, nv, nv) else NA_real_
  }
  eng$singletons <- singletons
  eng
}

# Coefficients, covariances and alpha in the caller's parametrisation.
gee_back_transform <- function(eng, eng_in, des, ord, code) {
  M <- eng_in$M
  keep <- eng_in$keep
  b_k <- drop(M %*% eng$coefficients)
  Vr_k <- M %*% eng$robust_var %*% t(M)
  naive <- eng$naive_var
  # The unstructured estimate is a covariance of Pearson residuals that
  # already carries the scale; the model-based covariance is taken with it
  # as the working covariance, not multiplied by the scale a second time.
  if (code == corr_code[["unstructured"]] && !eng$singletons && isTRUE(eng$scale > 0))
    naive <- naive / eng$scale
  Vn_k <- M %*% naive %*% t(M)
  Vr_k <- (Vr_k + t(Vr_k)) / 2
  Vn_k <- (Vn_k + t(Vn_k)) / 2
  kn <- des$cnames[keep]
  dimnames(Vr_k) <- dimnames(Vn_k) <- list(kn, kn)
  coefs <- stats::setNames(rep(NA_real_, des$p), des$cnames)
  coefs[keep] <- b_k

  alpha <- eng$alpha
  alpha_gap <- NULL
  unit <- ord$tinfo$unit
  alpha_roots <- NULL
  per_unit <- function(a) if (unit == 1) a else ifelse(is.finite(a) & a >= 0, a^(1 / unit), NA_real_)
  held <- eng$held
  if (corr_is_markov(code)) {
    alpha_gap <- if (is.null(held)) alpha else held$gap
    alpha <- if (is.null(held)) per_unit(alpha) else held$user
    rr <- eng$roots
    if (!is.null(rr)) {
      # every root of U the last pass's search found, as alpha per time unit
      x <- rr$roots
      if (code == corr_code[["markov-quadratic"]]) x <- 2 * x / (x * x + 1)
      alpha_roots <- data.frame(alpha = per_unit(x), alpha_gap = x,
                                crossing = ifelse(rr$up, "- to +", "+ to -"),
                                chosen = seq_along(x) %in% rr$chosen, stringsAsFactors = FALSE)
    }
  } else if (corr_is_matrix(code)) {
    vals <- as.character(ord$tinfo$values)
    dimnames(alpha) <- list(vals, vals)
  } else if (!is.null(held)) {
    alpha <- held$user
  }
  list(coefficients = coefs, vcov_robust = Vr_k, vcov_naive = Vn_k, alpha = alpha,
       alpha_gap = alpha_gap, alpha_roots = alpha_roots)
}

`$.vemo` <- function(x, name) {
  v <- .subset2(x, name, exact = FALSE)
  if (is.null(v)) gee_lazy(x, name) else v
}

`[[.vemo` <- function(x, i, exact = TRUE) {
  v <- .subset2(x, i, exact = exact)
  if (is.null(v) && is.character(i) && length(i) == 1L) gee_lazy(x, i) else v
}
