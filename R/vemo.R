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
  fam <- gee_front_family(family)
  code <- gee_front_corstr_code(corstr)
  fixed_R <- gee_front_fixed_R(R, code)
  held <- gee_front_hold_arg(alpha, fix.alpha, code)
  fix_scale <- arg_flag(fn, "scale.fix", scale.fix)
  keep_frame <- arg_flag(fn, "model", model)
  ctl <- arg_control(fn, control, vemo_control, "vemo_control")
  if (missing(id)) arg_stop(fn, "id", sprintf("is missing: %s", front_required[["id"]]))
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    arg_stop(fn, "cluster", "must be NULL or a cluster made by parallel::makeCluster()")
  # inverse-probability weights for monotone dropout (R/gee_dropout.R)
  if (!is.null(dropout)) return(gee_dropout_fit(cl, caller, formula, dropout, code, cluster, if (!missing(data)) data))
  # data the master never holds whole: chunks read one at a time, or files on the workers
  if (!missing(data) && (is.function(data) || inherits(data, "vemo_shards")))
    return(gee_held_fit(fn, cl, caller, formula, data, fam, code, fixed_R, fix_scale, ctl, start,
                        if (!missing(na.action)) na.action, cluster, held))

  fr <- gee_step("model frame", front_frame(fn, cl, caller, formula, if (!missing(data)) data,
                                            if (!missing(na.action)) na.action))
  resp <- gee_step("response", gee_response(fr, fam))
  des <- gee_step("design", gee_design(fr))
  gee_step("separation check", gee_check_boundary(des, resp, fr, fam))
  ord <- gee_step("cluster order", gee_order(fr, resp, code))
  ord$fixed_R <- gee_front_check_R(fixed_R, ord)
  ord$hold <- gee_front_hold(held, code, ord$tinfo$unit, max(ord$sizes))
  eng_in <- gee_step("standardized design", gee_standardize(des, ord, resp, fr, ctl,
                                                            if (is.null(start)) fam))
  if (eng_in$eta_from_z) des$X <- NULL  # let the design go before the fit
  beta_z <- gee_step("start values", gee_start_values(eng_in, fam, code, start, des$p))
  # the independence fit is least squares here: a response it fits exactly
  # leaves nothing to estimate a scale or a correlation from
  if (is.null(start) && fam$family$family == "gaussian" && fam$family$link == "identity")
    front_check_exact(fn, eng_in$y - drop(eng_in$Z %*% beta_z) - eng_in$off, eng_in$y)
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
gee_design <- function(fr) {
  X <- front_model_matrix(fr$terms, fr$frame)
  if (ncol(X) == 0L) arg_stop("vemo", "formula", "gives a model without coefficients")
  if (!arg_all_finite(X)) arg_stop("vemo", "formula", "gives a design with non-finite values")
  list(X = X, cnames = colnames(X), p = ncol(X),
       # the model's intercept column, known from the design (0: none, or a
       # column of ones the formula made some other way, which is looked for)
       icpt = match(0L, attr(X, "assign"), nomatch = 0L),
       contrasts = attr(X, "contrasts"))
}

# Clusters, the engine's row order and the engine's times.  Rows of weight
# 0 are left out of the fit.
gee_order <- function(fr, resp, code) {
  id_v <- fr$id
  time_v <- fr$time
  unit_w <- resp$unit_w
  used <- resp$used
  info <- if (unit_w) front_order_sorted(id_v, time_v) else front_order_sorted(id_v[used], time_v[used])
  # engine row r is caller row rows[r]; in_order: the engine's rows are the
  # caller's, the usual case, where nothing needs to be reordered
  rows <- if (unit_w) info$order else which(used)[info$order]
  in_order <- if (info$identity) unit_w || all(used) else identical(rows, seq_len(fr$n))
  key <- if (in_order) info$cluster else info$cluster[info$order]
  n_clusters <- length(info$levels)
  tinfo <- gee_front_times(code, key, if (is.null(time_v)) NULL else time_v[rows], info$levels)
  list(rows = rows, in_order = in_order, key = key, n_clusters = n_clusters, tinfo = tinfo,
       sizes = tabulate(key, n_clusters))
}

# Times handed to the engine, per model.  `key` and `time` are in engine row
# order; returns the engine's time vector and, for Markov models, the unit
# (for ar1 the wave's length; `unit` given: that of all the pieces of held
# data).
gee_front_times <- function(code, key, time, levels, unit = NULL) {
  n <- length(key)
  sz <- tabulate(key, length(levels))
  pos <- sequence(sz) - 1
  kind <- gee_corstr$times[code]
  if (kind == "position") return(list(time = pos, unit = NA_real_))
  if (is.null(time)) {
    # the positions 0, 1, ... are the times: whole numbers, distinct, gaps of 1
    if (kind == "wave") return(list(time = pos, unit = NA_real_))
    if (kind == "index") {
      if (max(sz) > 46340L)
        arg_stop("vemo", "time", sprintf(paste0("has %d distinct values; the unstructured working ",
                                                "correlation takes at most 46340"), max(sz)))
      return(list(time = pos, unit = NA_real_, values = as.double(seq_len(max(sz)) - 1L)))
    }
    return(list(time = pos, unit = 1))
  }
  # key is sorted: the clusters' first rows follow from their sizes
  first_row <- cumsum(c(1L, sz[-length(sz)]))
  t <- time
  gap <- c(NA, diff(t))
  gap[first_row] <- NA
  if (any(gap == 0, na.rm = TRUE)) {
    k <- levels[key[which(gap == 0)[1L]]]
    arg_stop("vemo", "time", sprintf(paste0("has repeated values within a cluster (id %s); the %s ",
                                            "working correlation cannot take them"),
                                     format(k), gee_corstr$name[code]))
  }
  if (kind == "wave") {
    # ar1: lags are differences of waves, the times in units of the wave
    if (is.null(unit)) unit <- gee_front_wave_unit(gap[!is.na(gap)])
    return(list(time = gee_front_waves(t - rep.int(t[first_row], sz), unit), unit = unit))
  }
  if (kind == "index") {
    vals <- sort(unique(t))
    if (length(vals) > 46340L)
      arg_stop("vemo", "time", sprintf(paste0("has %d distinct values; the unstructured working ",
                                              "correlation takes at most 46340"),
                                       length(vals)))
    return(list(time = match(t, vals) - 1, unit = NA_real_, values = vals))
  }
  # Markov: time in units of the smallest within-cluster gap, measured from
  # the cluster's first time so that differences are formed exactly.
  unit <- if (any(!is.na(gap))) min(gap, na.rm = TRUE) else 1
  tt <- (t - rep.int(t[first_row], sz)) / unit
  # gaps that are whole multiples of the unit but for rounding (times 0, 0.1,
  # 0.3 give 2.9999999999999996 units) are made whole: a non-integer power of
  # a negative trial alpha is NaN, and the engine's gap structure depends on it
  r <- round(tt)
  near <- tt != r & abs(tt - r) <= 1e-9 * pmax(1, abs(tt))
  if (any(near)) tt[near] <- r[near]
  list(time = tt, unit = unit)
}

# The wave of ar1 from the gaps within clusters: the smallest gap when every
# gap is a whole multiple of it (but for rounding), so that alpha per wave is
# the same in any unit of time; else, for whole-number times, the gaps'
# greatest common divisor (the waves are then the times themselves or a
# multiple, as whole-number waves always were).  Other times are refused:
# rounding them to waves would change their lags unseen.
gee_front_wave_unit <- function(gaps) {
  if (!length(gaps)) return(1)
  g <- min(gaps)
  r <- gaps / g
  off <- abs(r - round(r)) > 1e-9 * pmax(1, r)
  if (!any(off)) return(g)
  if (all(gaps == round(gaps)) && max(gaps) < 2^52) {
    gcd <- function(a, b) {
      while (b > 0) {
        m <- a %% b
        a <- b
        b <- m
      }
      a
    }
    u <- g
    for (v in unique(gaps[off])) if (u > 1) u <- gcd(v, u)
    return(u)
  }
  arg_stop("vemo", "time", sprintf(paste0("must fall on a grid of waves for the ar1 working correlation: the gap %s ",
                                          "within a cluster is not a whole multiple of the smallest gap (%s), and the ",
                                          "times are not whole numbers; for times at irregular gaps use corstr = ",
                                          "\"markov\""), format(gaps[off][1L]), format(g)))
}

# Times from the cluster's first (differences formed exactly) in waves of
# length unit, whole numbers: the lag sums take every lag as a whole number.
gee_front_waves <- function(t0, unit) round(t0 / unit)

# The same for times t in engine row order with the clusters key (sorted).
gee_front_key_waves <- function(t, key, unit) {
  n <- length(t)
  first <- c(TRUE, key[-1L] != key[-n])
  gee_front_waves(t - t[first][cumsum(first)], unit)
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
    gee_front_std_start(Xu, des$icpt, out$y, out$w, out$off, start_from$family)
  if (is.null(std1)) std1 <- gee_front_std(Xu, icpt = des$icpt)
  keep <- gee_front_rank(std1$Z, std1$zz, std1$part)
  part <- attr(keep, "part")
  attr(keep, "part") <- NULL
  rank <- length(keep)
  full <- rank == p && ctl$standardize
  std <- if (full) std1
         else gee_front_std(Xu[, keep, drop = FALSE], ctl$standardize,
                            match(des$icpt, keep, nomatch = 0L))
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
    s <- sqrt(sum((y - sum(y) / length(y))^2) / length(y))
    if (is.finite(s) && s > 0) {
      y_scale <- s
      y <- y / s
      off <- off / s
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

# The fit object.  Per-row vectors are kept once and without names: the
# fitted values follow from the linear predictor, unit weights and a zero
# offset are not stored (`$.vemo` gives them), and the model frame is kept
# only when asked (model = TRUE); the methods rebuild it from the call
# (gee_model_frame).  Row names the data set are kept; automatic ones are
# made again by the methods that name rows.
gee_result <- function(back, eng, eng_in, des, ord, resp, fr, fam, code, ctl, fix_scale, cl,
                       keep_frame = TRUE, caller = NULL) {
  mf <- fr$frame
  off <- resp$offset
  eta <- if (eng_in$eta_from_z) drop(eng_in$Z %*% eng$coefficients) + off else {
    b0 <- back$coefficients
    b0[eng_in$aliased] <- 0
    drop(des$X %*% b0) + off
  }
  names(eta) <- NULL
  mt <- fr$terms
  fit <- list(coefficients = back$coefficients, vcov_robust = back$vcov_robust,
              vcov_naive = back$vcov_naive, alpha = back$alpha, alpha_gap = back$alpha_gap,
              time_unit = ord$tinfo$unit,
              scale = eng$scale, scale.fix = fix_scale, corstr = gee_corstr$name[code],
              corstr_code = code, family = fam$user, iterations = eng$iterations,
              converged = eng$converged, aliased = eng_in$aliased, rank = eng_in$rank,
              linear.predictors = eta, y = unname(resp$y),
              prior.weights = if (!resp$unit_w) unname(resp$w), offset = if (!is.null(fr$offset)) off,
              row_names = gee_kept_row_names(mf),
              id = fr$id, time = fr$time, n_clusters = ord$n_clusters,
              cluster_sizes = ord$sizes,
              nobs = length(ord$rows), df.residual = length(ord$rows) - eng_in$rank,
              criterion = eng$criterion, quadform = eng$quadform, aux = eng$aux,
              solver = list(grid = eng$grid, restarted = eng$restarted,
                            residual_scale = eng$residual_scale),
              standardize = ctl$standardize, control = ctl,
              call = cl, caller = caller, formula = fr$formula, terms = mt, model = if (keep_frame) mf,
              xlevels = front_xlevels(mt, mf), contrasts = des$contrasts,
              na.action = fr$na.action,
              # results kept by the methods (the jackknives), shared by copies of the fit
              cache = new.env(parent = emptyenv()))
  if (!is.null(fr$time_units)) fit$time_units <- fr$time_units
  fit <- gee_add_roots(fit, back, eng)
  class(fit) <- "vemo"
  fit
}

# What the fit does not store but gives as a glm gives it: the fitted
# values (from the linear predictor), unit prior weights and a zero offset.
# Fits of held data keep no rows, and give none.
gee_lazy <- function(x, name) {
  if (!(name %in% c("fitted.values", "prior.weights", "offset"))) return(NULL)
  eta <- .subset2(x, "linear.predictors")
  if (is.null(eta)) return(NULL)
  switch(name,
         fitted.values = gee_fit_family(x)$family$linkinv(eta),
         prior.weights = rep(1, length(eta)),
         offset = rep(0, length(eta)))
}
`$.vemo` <- function(x, name) {
  v <- .subset2(x, name, exact = FALSE)
  if (is.null(v)) gee_lazy(x, name) else v
}
`[[.vemo` <- function(x, i, exact = TRUE) {
  v <- .subset2(x, i, exact = exact)
  if (is.null(v) && is.character(i) && length(i) == 1L) gee_lazy(x, i) else v
}

# The frame's row names unless they are 1, 2, ..., n (a model frame makes
# the automatic ones of a data frame explicit).
gee_kept_row_names <- function(mf) {
  if (.row_names_info(mf) <= 0L) return(NULL)
  rn <- attr(mf, "row.names")
  if (is.integer(rn) && identical(rn, seq_len(length(rn)))) NULL else rn
}

# The names of the fit's rows: those the data set, else 1, 2, ... as a data
# frame's automatic row names.
gee_row_names <- function(object) {
  rn <- .subset2(object, "row_names")
  if (!is.null(rn)) return(as.character(rn))
  as.character(seq_len(length(.subset2(object, "y"))))
}

# The model frame: the one kept (model = TRUE), else rebuilt as the fit
# built it: the call's arguments in the environment the call was made in
# (kept by reference), the formula's variables in its own (as glm's
# model.frame does without its frame).
gee_model_frame <- function(object, fn = "model.frame.vemo") {
  mf <- .subset2(object, "model")
  if (!is.null(mf)) return(mf)
  gee_need_rows(object, fn)
  cl <- object$call
  env <- .subset2(object, "caller")
  if (is.null(env)) env <- environment(object$terms)
  fr <- front_frame("vemo", cl, env, object$formula, if (!is.null(cl$data)) eval(cl$data, env),
                    if (!is.null(cl$na.action)) eval(cl$na.action, env))
  if (nrow(fr$frame) != length(object$y))
    arg_fail(fn, paste0("the data of the fit's call give %d rows where the fit had %d: they have changed since ",
                        "the fit (refit, or fit with model = TRUE to keep the model frame)"),
             nrow(fr$frame), length(object$y))
  fr$frame
}

# A Markov fit's roots of U (alpha_roots), with how the last pass found its
# root (attribute "search"); a held alpha (alpha_held: the caller's value,
# per smallest gap and in the engine's terms, for refits); other fits are
# left as they are.
gee_add_roots <- function(fit, back, eng) {
  if (!is.null(eng$held)) fit$alpha_held <- eng$held
  if (is.null(back$alpha_roots)) return(fit)
  fit$alpha_roots <- back$alpha_roots
  attr(fit$alpha_roots, "search") <- eng$roots$status
  fit
}

# Warnings for degenerate fits.
gee_warn <- function(fit, eng, ord, code) {
  say <- function(...) warning(paste0("vemo: ", sprintf(...)), call. = FALSE)
  aliased <- fit$aliased
  if (any(aliased))
    say("the design is rank deficient; %s not estimable (set to NA)",
        paste(names(aliased)[aliased], collapse = ", "))
  if (ord$n_clusters == 1L)
    say("the data form a single cluster; the robust covariance is not meaningful")
  if (eng$singletons)
    say("no cluster has two observations; the working correlation cannot be estimated (fitted as independence)")
  unstr <- code == corr_code[["unstructured"]]
  nv <- length(ord$tinfo$values)
  if (unstr && !eng$singletons && ord$n_clusters * nv <= 1e7) {
    # Pair counts of the unstructured estimate: it divides each sum of
    # products by (count - number of coefficients).
    inc <- matrix(0, ord$n_clusters, nv)
    inc[cbind(ord$key, ord$tinfo$time + 1)] <- 1
    inc[ord$sizes < 2L, ] <- 0
    cnt <- crossprod(inc)
    diag(cnt) <- ord$n_clusters
    if (any(cnt > 0 & cnt <= fit$rank))
      say(paste0("some pairs of times are observed together in at most %d clusters (the number of ",
                 "coefficients); the unstructured correlation is poorly determined"),
          fit$rank)
  }
  if (unstr && eng$finite && all(is.finite(eng$alpha)) &&
      min(eigen(eng$alpha, symmetric = TRUE, only.values = TRUE)$values) <= 0)
    say("the unstructured working covariance is not positive definite")
  # the moment estimate of the unstructured correlation, with one scale for
  # every time, can lead the iterations away: no estimates then, not a
  # warning beside numbers that mean nothing
  if (code == corr_code[["unstructured-correlation"]] && !eng$singletons &&
      (!eng$finite || !all(is.finite(eng$alpha)) ||
       (!eng$converged && min(eigen(eng$alpha, symmetric = TRUE, only.values = TRUE)$values) <= 0)))
    arg_fail("vemo", paste0(
      "the unstructured-correlation fit diverged%s: its estimate of the working correlation, which divides ",
      "the products of residuals by one scale for all times, is not positive definite (as when the variances ",
      "differ from time to time); corstr = \"unstructured\" estimates a variance for each time"),
      if (eng$finite) sprintf(" (no convergence within %d iterations)", fit$control$maxit)
      else " to non-finite estimates")
  if (code == corr_code[["unstructured-correlation"]] && eng$finite && !eng$singletons && all(is.finite(eng$alpha)) &&
      min(eigen(eng$alpha, symmetric = TRUE, only.values = TRUE)$values) <= 0)
    say("the unstructured working correlation is not positive definite")
  rr <- fit$alpha_roots
  if (!is.null(rr) && nrow(rr) > 1L && eng$finite) {
    say(paste0("the \"%s\" estimating function U has %d roots in (0, 1) at the last pass (alpha per time ",
               "unit %s); the fit takes %s, where U crosses from - to + at the lowest minimum of the criterion ",
               "U is the derivative of (all roots: fit$alpha_roots)"),
        fit$corstr, nrow(rr), paste(format(signif(rr$alpha, 4)), collapse = ", "),
        format(signif(fit$alpha, 4)))
  }
  if (identical(attr(rr, "search"), "previous") && eng$finite)
    say(paste0("the \"%s\" estimating function has no root in (0, 1) at the last pass; alpha (%s) is the ",
               "root of an earlier pass, and the fit is unreliable"), fit$corstr, format(signif(fit$alpha, 4)))
  # (the Markov search finds every root in (0, 1), or keeps an earlier one, or
  # stops the fit: a failure here is not the root's)
  if (!eng$finite)
    say("the fit failed: the engine returned non-finite estimates")
  else if (!eng$valid && corr_is_markov(code))
    say(paste0("the Markov estimate of alpha per smallest gap (%s) is not a correlation in (0, 1); ",
               "the fit is unreliable"), format(signif(eng$alpha[1L], 4)))
  else if (!eng$valid)
    say("the working-correlation estimate (%s) is outside its valid range; the fit is unreliable",
        format(signif(eng$alpha[1L], 4)))
  else if (!eng$converged)
    say("the fit did not converge within %d iterations (control$maxit)", fit$control$maxit)
  invisible(fit)
}
