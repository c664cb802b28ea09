# Restricted (method = "REML", the default) or full maximum likelihood for
# the bivariate damped-exponential model: two series observed at common
# times on each subject, covariance of a subject's 2m stacked observations
# (series 1, then series 2, each in time order) built by the engine from
# nine parameters.  Fisher scoring with the engine's expected Hessian, within
# the parameters' ranges (under REML with the restricted term's pieces,
# R/bivariate_reml.R); standard errors from the expected information.

.vb_names <- c("gamma1", "theta1", "v1", "gamma2", "theta2", "v2", "gamma12", "theta12", "theta21")


# The fit's end on the standardized design Z = X M and the response y / s
# in the caller's units: beta = s M beta_z, the variances v1 and v2 times
# s^2; d: the factors of the nine parameters.
.vb_back <- function(fit, M, s) {
  d <- c(1, 1, s^2, 1, 1, s^2, 1, 1, 1)
  list(beta = as.vector((s * M) %*% fit$beta), parm = stats::setNames(fit$parm * d, .vb_names), d = d)
}



vemo_bivariate <- function(formula, data, id, series, time, subset, na.action,
                           start = NULL, control = vemo_bivariate_control(), offset = NULL,
                           method = c("REML", "ML")) {
  fn <- "vemo_bivariate"
  cl <- match.call()
  caller <- parent.frame()
  if (missing(formula)) arg_stop(fn, "formula", "is missing")
  # a formula given as a string is refused here, as it always was
  formula <- front_formula(fn, formula, caller, strings = FALSE)
  for (a in c("id", "series", "time"))
    if (eval(call("missing", as.name(a)))) arg_stop(fn, a, sprintf("is missing: %s", front_required[[a]]))
  ctrl <- arg_control(fn, control, vemo_bivariate_control, "vemo_bivariate_control")
  method <- arg_choice(fn, "method", method, c("REML", "ML"))
  threads_before <- .vg_eng_threads(ctrl$threads)
  on.exit(.vg_eng_threads(threads_before), add = TRUE)

  fr <- front_step(fn, "model frame", .vl_read(fn, cl, caller, formula, if (!missing(data)) data,
                                                if (!missing(na.action)) na.action,
                                                rows = c("id", "series", "time", "offset"),
                                                required = c("id", "series", "time")))
  mf <- fr$frame
  mt <- fr$terms
  y <- fr$y
  off <- fr$offset
  idv <- fr$id
  tm <- fr$time
  sf <- droplevels(as.factor(fr$series))
  if (nlevels(sf) != 2L)
    arg_stop(fn, "series", sprintf("must have exactly two levels, not %d (%s)", nlevels(sf),
                                   paste(utils::head(levels(sf), 5L), collapse = ", ")))
  s2row <- as.integer(sf)
  des <- front_step(fn, "design", .vl_design(mt, mf, fn, if (is.null(off)) y else y - off))
  X <- des$X[, des$keep, drop = FALSE]
  p <- ncol(X)

  # Stack each subject: its series-1 rows in time order, then its series-2
  # rows in time order; both series must share the same times.
  key <- match(idv, unique(idv))
  ord0 <- order(key, s2row, tm, seq_along(key))
  # in that order a repeated (subject, series, time) follows its first
  # occurrence; the first row (of the caller's) that repeats one is named
  dup <- front_sorted_repeats(key[ord0], s2row[ord0], tm[ord0])
  if (any(dup)) {
    j <- min(ord0[dup])
    arg_stop(fn, "time", sprintf("repeats the value %s for subject %s in series %s",
                                 format(tm[j]), format(idv[j]), levels(sf)[s2row[j]]))
  }
  rows <- front_step(fn, "subject order", split(ord0, key[ord0]))
  # Subjects with a time at which only one series was observed contribute
  # the rows and columns of their covariance that were observed; the
  # likelihood is then evaluated subject by subject in R (.vb_r_*), the
  # engine's evaluators needing both series at every time.
  incomplete <- vapply(rows, function(ix) {
    t1 <- tm[ix[s2row[ix] == 1L]]; t2 <- tm[ix[s2row[ix] == 2L]]
    length(t1) != length(t2) || any(t1 != t2)
  }, NA)
  if (any(incomplete) && !isTRUE(ctrl$incomplete)) {
    bad <- vapply(rows[incomplete], function(ix) format(idv[ix[1]]), "")
    arg_fail(fn, paste0("the two series are not observed at the same times for %d subject(s): %s%s ",
                        "(arguments 'id', 'series', 'time'; control = list(incomplete = TRUE) fits them)"),
             length(bad), paste(utils::head(bad, 10L), collapse = ", "), if (length(bad) > 10L) ", ..." else "")
  }
  ord <- unlist(rows, use.names = FALSE)
  cid <- as.double(key[ord])
  ts <- tm[ord]
  Xs <- front_step(fn, "subject order", X[ord, , drop = FALSE])
  # an offset is taken off the response: the model of y - offset on X
  ys <- if (is.null(off)) y[ord] else (y - off)[ord]
  # The fit sees the design standardized (Z = X M) and the response in units
  # of its spread (.vl_standardize, .vl_spread), as vemo_gaussian() does: its
  # starts, steps and tolerances are then free of the units of both.  The
  # results are brought back to the caller's units at the end (.vb_back).
  std <- front_step(fn, "design", .vl_standardize(Xs, .vl_icpt(mt, Xs)))
  y_scale <- .vl_spread(ys)
  Xs <- std$Z
  ys <- ys / y_scale
  # -2 log L of y from that of y / y_scale
  m2ll_shift <- 2 * length(ys) * log(y_scale)
  ctrl$y_scale <- y_scale  # for the verbose lines, in the caller's units
  ss <- s2row[ord]
  if (any(incomplete)) {
    patterns <- .vb_row_patterns(cid, ts, ss)
    m <- vapply(split(ts, cid), function(t) length(unique(t)), 0L)
    lag_sets <- lapply(patterns, function(pt) pt$u)
  } else {
    patterns <- .vl_patterns(ts[ss == 1L], cid[ss == 1L])
    m <- tabulate(cid) / 2
    lag_sets <- patterns
  }
  rows_r <- if (any(incomplete)) patterns
  K <- length(m)
  n <- length(y)
  # REML: its pieces on all subjects; the objective's shift to the caller's
  # units and its constant count n - p observations
  reml <- if (method == "REML") front_step(fn, "subject order", .vb_reml_setup(Xs, cid, ts, ss, rows_r))
  if (!is.null(reml)) m2ll_shift <- .vb_reml_shift(n, p, y_scale, std$M)
  n_const <- if (is.null(reml)) n else n - p

  # Which parameters the data can identify.
  notes <- character(0)
  held <- stats::setNames(rep(FALSE, 9), .vb_names)
  lags <- unique(signif(unlist(lapply(lag_sets, function(t) { d <- abs(outer(t, t, "-")); d[upper.tri(d)] })), 10))
  if (max(m) < 2) {
    held[c("gamma1", "theta1", "gamma2", "theta2", "theta12", "theta21")] <- TRUE
    notes <- c(notes, paste0("every subject is observed at a single time: only v1, v2 and gamma12 ",
                             "are identified; the other covariance parameters are held at their ",
                             "starting values"))
    warning(sprintf(paste0("%s: every subject is observed at a single time; only v1, v2 and ",
                           "gamma12 are estimated"), fn), call. = FALSE)
  } else if (length(lags) < 2L) {
    held[c("theta1", "theta2")] <- TRUE
    notes <- c(notes, paste0("all within-subject time distances are equal: theta1 and theta2 are ",
                             "not identified and are held at 1"))
    warning(sprintf(paste0("%s: only one distinct time distance within subjects; theta1 and theta2 ",
                           "are held at 1"), fn), call. = FALSE)
  }
  if (K == 1L) {
    notes <- c(notes, paste0("only one subject: the covariance parameters rest on a single subject ",
                             "and their standard errors are not reliable"))
    warning(sprintf("%s: only one subject; the covariance parameters are poorly determined", fn), call. = FALSE)
  }

  beta_ols <- as.vector(qr.coef(qr(Xs), ys))
  r0 <- ys - as.vector(Xs %*% beta_ols)
  vscale <- max(mean(r0^2), .Machine$double.xmin)
  bd <- .vb_bounds(p, vscale, ctrl)
  eval_F <- .vb_profile_F(Xs, ys, cid, ts, rows_r)

  starts <- list()
  part <- NULL  # the part of the subjects the starts came from, if any
  # (the block assigns in this frame, where it is evaluated)
  front_step(fn, "start values", if (is.null(start)) {
    # Many subjects: the start stage on an evenly spread part of them (its
    # searches then cost the same at any number of subjects); Fisher scoring
    # from its starts, on all subjects, finds the maximum.  Starts that are
    # not valid for every subject's times, or no start, send it to all.
    st <- NULL
    if (K > 2L * .vb_start_subjects) {
      sub <- .vb_start_part(K, cid, ts, ss, Xs, ys, r0, any(incomplete))
      part <- sub
      st <- .vb_start(sub$r, sub$cid, sub$ts, sub$ss, held[c("gamma1", "theta1")], sub$patterns, sub$eval_F, ctrl)
      if (!is.null(st$parm)) {
        starts <- c(list(st$parm), .vb_more_starts(sub$X, sub$y, sub$cid, sub$ts, sub$ss, held, sub$patterns,
                                                   sub$eval_F, ctrl))
        starts <- Filter(function(parm) .vb_valid(parm, patterns), starts)
        if (!length(starts)) { st <- NULL; part <- NULL }
        else st$c12 <- .vb_pair_corr(r0, cid, ts, ss)  # the note below speaks of all subjects
      }
    }
    if (is.null(st$parm)) {
      part <- NULL
      st <- .vb_start(r0, cid, ts, ss, held[c("gamma1", "theta1")], patterns, eval_F, ctrl)
      if (is.null(st$parm))
        arg_fail(fn, "found no starting values with a positive-definite covariance; give them in argument 'start'")
      starts <- c(list(st$parm), .vb_more_starts(Xs, ys, cid, ts, ss, held, patterns, eval_F, ctrl))
    }
    if (st$c12 <= 0)
      notes <- c(notes, sprintf(paste0("the residuals of the two series correlate negatively at ",
                                       "equal times (%.3g); the model's cross-correlation gamma12 ",
                                       "is positive"), st$c12))
  } else {
    if (!is.numeric(start) || length(start) != 9L || !all(is.finite(start)))
      arg_stop(fn, "start", sprintf("must be nine finite numbers (%s)", paste(.vb_names, collapse = ", ")))
    if (!is.null(names(start))) {
      if (!setequal(names(start), .vb_names))
        arg_stop(fn, "start", sprintf("must be named %s", paste(.vb_names, collapse = ", ")))
      start <- start[.vb_names]
    }
    parm0 <- as.double(start)
    parm0[c(3, 6)] <- parm0[c(3, 6)] / y_scale^2  # the variances in the fit's units
    if (any(parm0 < bd$lower[p + 1:9] | parm0 > bd$upper[p + 1:9]))
      arg_stop(fn, "start", sprintf(paste0("is outside the valid range (gammas in (0, 1), thetas ",
                                           "in [0, %g], variances positive)"), ctrl$theta_max))
    if (!.vb_valid(parm0, patterns))
      arg_stop(fn, "start", "gives a covariance that is not positive definite")
    starts <- list(parm0)
  })
  # Fisher scoring from every start; the estimate is the best end at which
  # the fit converged with a well-conditioned covariance (else the best end).
  if (prog_verbose(ctrl))
    cat(sprintf("vemo_bivariate: start values: %d start(s)%s\n", length(starts),
                if (is.null(part)) "" else sprintf(", found on %d of the %d subjects", max(part$cid), K)))
  tick <- prog_steps(length(starts), "starts of Fisher scoring")
  runs <- front_step(fn, "Fisher scoring", lapply(seq_along(starts), function(k) {
    parm0 <- starts[[k]]
    lab <- sprintf("start %d of %d", k, length(starts))
    parm0[c(2, 5)] <- if (held[["theta1"]]) 1 else .vl_snap_theta(parm0[c(2, 5)])
    if (!is.null(part)) {
      # Fisher scoring on the part of the subjects first: its end lies
      # within the part's sampling error of the maximum of all, so that
      # scoring on all subjects takes a few steps from there instead of
      # many from the start (whose distance does not shrink with more
      # subjects).
      fp <- tryCatch({
        b_p <- .vb_eng_gls(part$X, part$y, part$cid, part$ts, parm0, part$rows_r)
        .vb_scoring(part$X, part$y, part$cid, part$ts, b_p, parm0, held, bd, part$patterns,
                    .vb_labelled(ctrl, sprintf("%s, on %d of the subjects", lab, max(part$cid))), m2ll_shift)
      }, error = front_fallback(NULL))
      if (!is.null(fp) && fp$converged && .vb_valid(fp$parm, patterns)) parm0 <- unname(fp$parm)
    }
    beta0 <- .vb_eng_gls(Xs, ys, cid, ts, parm0, rows_r)
    f <- .vb_scoring(Xs, ys, cid, ts, beta0, parm0, held, bd, patterns,
                     .vb_labelled(ctrl, paste0(lab, if (!is.null(part)) ", on all subjects")), m2ll_shift, reml)
    f$cond <- .vb_condition(f$parm, patterns)
    tick()
    f
  }))
  pick <- .vb_pick(runs, n_const, m2ll_shift)
  fit <- runs[[pick$best]]
  notes <- c(notes, pick$notes)
  if (!fit$converged)
    warning(sprintf("%s: Fisher scoring did not converge (%s)", fn, fit$message), call. = FALSE)
  if (length(fit$pinned))
    notes <- c(notes, sprintf(paste0("%s is at the edge of the interval (%s, %s) or [0, %s) in ",
                                     "which the engine takes the exponential or the ",
                                     "compound-symmetry correlation; it was held there"),
                              fit$pinned, dec_theta_band[["one_lo"]], dec_theta_band[["one_hi"]],
                              dec_theta_band[["zero"]]))
  rc <- fit$cond
  if (!(rc > 1e-10)) {
    notes <- c(notes, sprintf(paste0("the fitted covariance of some subjects is numerically ",
                                     "singular (ratio of its extreme eigenvalues %.2g): the ",
                                     "covariance model is too rich for these data"), rc))
    warning(sprintf("%s: the fitted covariance is numerically singular for some subjects", fn), call. = FALSE)
  }

  # Standard errors from the expected information (half the expected
  # Hessian of F), for the parameters that are neither held nor on a bound.
  xh <- c(fit$beta, fit$parm)
  near <- function(a, b) is.finite(b) & abs(a - b) <= 1e-6 * pmax(1, abs(b))
  at_bound <- (near(xh, bd$lower) | near(xh, bd$upper)) & !c(rep(FALSE, p), held)
  free <- !(c(rep(FALSE, p), held) | at_bound)
  back <- .vb_back(fit, std$M, y_scale)
  if (any(at_bound))
    notes <- c(notes, sprintf("%s at the boundary of its range (%s): its standard error is not given",
                              .vb_names[at_bound[p + 1:9]], format(back$parm[at_bound[p + 1:9]], digits = 4)))
  # (under REML the covariance block is the restricted information's)
  E <- front_step(fn, "standard errors", tryCatch(
    if (is.null(reml)) .vb_expected(Xs, ys, cid, ts, fit$beta, fit$parm, patterns)
    else .vb_reml_expected(.vb_reml_terms(reml, fit$parm)),
    error = front_fallback(NULL)))
  V <- if (is.null(E) || !all(is.finite(E))) NULL else .vl_inverse_info(E / 2, free)
  if (is.null(V)) {
    warning(sprintf(paste0("%s: the information is not positive definite; standard errors are not ",
                           "available"), fn), call. = FALSE)
    notes <- c(notes, "the information is not positive definite: standard errors are not available")
    V <- matrix(NA_real_, p + 9L, p + 9L)
  }
  V <- .vl_back_vcov(V, y_scale * std$M, back$d)
  fit$beta <- back$beta
  fit$parm <- back$parm
  pn <- colnames(X)
  dimnames(V) <- list(c(pn, .vb_names), c(pn, .vb_names))

  beta_full <- stats::setNames(rep(NA_real_, length(des$keep)), colnames(des$X))
  beta_full[des$keep] <- fit$beta
  cp <- cbind(Estimate = fit$parm, `Std. Error` = sqrt(pmax(diag(V)[p + 1:9], 0)))
  rownames(cp) <- .vb_names
  fitted <- as.vector(X %*% fit$beta)
  if (!is.null(off)) fitted <- fitted + off

  out <- structure(list(
    coefficients = beta_full, parm = fit$parm, covpar = cp, vcov_all = V,
    m2ll = fit$F + m2ll_shift + n_const * log(2 * pi), df = p + sum(!held), nobs = n, nsubjects = K, method = method,
    times_per_subject = m, series_levels = levels(sf), incomplete = sum(incomplete),
    fitted.values = fitted, residuals = y - fitted,
    id = idv, series = sf, time = tm, cluster = key,
    converged = fit$converged, iterations = fit$iterations, message = fit$message,
    notes = notes, held = held, aliased = !des$keep, starts = pick$table,
    call = cl, terms = mt, contrasts = attr(des$X, "contrasts"),
    xlevels = front_xlevels(mt, mf), na.action = fr$na.action, control = replace(ctrl, "y_scale", NULL)),
    class = "vemo_bivariate")
  .vl_finish(out, fr)
}
