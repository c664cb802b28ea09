# Gaussian restricted (method = "REML", the default) or full maximum
# likelihood for clustered responses: covariance sigma2 * R per cluster, R
# compound symmetry ("cs", one parameter rho) or damped exponential ("dec",
# gamma^(d^theta) at time distance d).  beta and sigma2 are profiled out in
# closed form (generalized least squares), the correlation parameters are
# maximised with the engine's scores; beta's standard errors are those of
# generalized least squares, the covariance parameters' come from the
# engine's observed Hessian.  The fit itself is .vg_fit_core
# (R/gaussian_fit.R); this file reads the data, orders the rows and labels
# the result.

vemo_gaussian <- function(formula, data, id, time = NULL,
                          correlation = c("cs", "dec", "ar1", "unstructured", "toeplitz"),
                          subset, na.action, start = NULL, control = vemo_gaussian_control(),
                          offset = NULL, method = c("REML", "ML"), fixed = NULL, variance = NULL) {
  fn <- "vemo_gaussian"
  cl <- match.call()
  caller <- parent.frame()
  if (missing(formula)) arg_stop(fn, "formula", "is missing")
  # a formula given as a string is refused here, as it always was
  formula <- front_formula(fn, formula, caller, strings = FALSE)
  if (missing(id)) arg_stop(fn, "id", sprintf("is missing: %s", front_required[["id"]]))
  correlation <- arg_choice(fn, "correlation", correlation, c("cs", "dec", "ar1", "unstructured", "toeplitz"))
  if (!is.null(variance) && correlation == "dec")
    arg_stop(fn, "variance", "is not available with correlation = \"dec\"")
  ctrl <- arg_control(fn, control, vemo_gaussian_control, "vemo_gaussian_control")
  threads_before <- .vg_eng_threads(ctrl$threads)
  on.exit(.vg_eng_threads(threads_before), add = TRUE)
  method <- arg_choice(fn, "method", method, c("REML", "ML"))

  fr <- front_step(fn, "model frame", .vl_read(fn, cl, caller, formula, if (!missing(data)) data,
                                                if (!missing(na.action)) na.action,
                                                rows = c("id", "time", "offset"), required = "id",
                                                time_factor = correlation == "unstructured"))
  mf <- fr$frame
  mt <- fr$terms
  y <- fr$y
  off <- fr$offset
  idv <- fr$id
  tm <- fr$time
  des <- front_step(fn, "design", .vl_design(mt, mf, fn, if (is.null(off)) y else y - off))
  X <- des$X
  rownames(X) <- NULL  # the fit reads numbers only (see .vl_design)
  X <- X[, des$keep, drop = FALSE]

  o <- front_step(fn, "cluster order", front_order_first(idv, tm))
  cid <- o$cid
  time_s <- if (is.null(tm)) front_position(cid) else tm[o$ord]
  if (correlation == "dec" && !is.null(tm)) {
    # rows sorted by cluster and time: a repeat is a row equal to the one before
    dup <- front_sorted_repeats(cid, time_s)
    if (any(dup))
      arg_stop(fn, "time", sprintf(paste0("repeats a value within a cluster (cluster %s, time %s): ",
                                          "the damped-exponential correlation needs distinct times"),
                                   format(unique(idv)[cid[dup][1]]), format(time_s[dup][1])))
  }

  # structures over visits, and any with variances by group, take the visits' engine
  vis <- if (correlation %in% .vg_visit_corrs || !is.null(variance))
    .vg_visits(fn, correlation, cid, time_s,
               if (!is.null(variance)) .vg_variance_groups(fn, variance, if (!missing(data)) data, fr, caller)[o$ord],
               !is.null(tm), fr$time_levels)
  cnames <- .vg_corr_names(correlation, vis)
  hold <- .vg_check_fixed(fn, fixed, correlation, cid, ctrl, vis)
  if (!is.null(start)) start <- .vg_check_start(fn, start, correlation, cid, ctrl, vis)
  if (!is.null(start) && length(hold)) start[match(names(hold), cnames)] <- hold
  if (correlation == "dec" && is.null(tm) && anyDuplicated(cid)) front_warn_positions(fn, "correlation", "dec")

  Xs <- front_step(fn, "cluster order", X[o$ord, , drop = FALSE])
  # an offset is taken off the response: the model of y - offset on X
  ys <- if (is.null(off)) y[o$ord] else (y - off)[o$ord]
  p <- ncol(X)
  n <- length(ys)
  # The fit sees the design standardized (Z = X M) and the response in units
  # of its spread (.vl_standardize, .vl_spread): its searches, tolerances and
  # solves are then free of the units of both.  The results are brought back
  # to the caller's units exactly (.vg_back).
  std <- front_step(fn, "design", .vl_standardize(Xs, .vl_icpt(mt, Xs)))
  y_scale <- .vl_spread(ys)
  core <- front_step(fn, "fit", .vg_fit_core(std$Z, ys / y_scale, cid, time_s, correlation, start,
                                             replace(ctrl, "y_scale", y_scale), fn, method, hold, vis))
  if (!core$converged)
    warning(sprintf("%s: the optimiser did not converge (%s)", fn, core$message), call. = FALSE)

  V <- front_step(fn, "standard errors", .vg_vcov(core, p, n, fn))
  if (is.null(V)) {
    V <- matrix(NA_real_, p + 1L + length(cnames), p + 1L + length(cnames))
    ib <- seq_len(p)
    V[ib, ib] <- core$sigma2 * chol2inv(qr.R(qr(std$Z)))
    V[p + 1L, p + 1L] <- 2 * core$sigma2^2 / (n - if (method == "REML") p else 0L)
    attr(V, "observed") <- V[ib, ib, drop = FALSE]
    # the variance of divisor n - p, as under REML (.vg_vcov)
    if (method == "ML") V[ib, ib] <- V[ib, ib] * (n / (n - p))
  }
  back <- .vg_back(core, V, std$M, y_scale, n)
  core <- back$core
  V <- back$V
  V_obs <- attr(V, "observed")
  attr(V, "observed") <- NULL
  notes <- c(core$notes, attr(V, "note"))
  if (length(hold))
    notes <- c(notes, sprintf("held at the given value (not estimated): %s",
                              paste(sprintf("%s = %s", names(hold), format(hold, digits = 6)), collapse = ", ")))
  pn <- colnames(X)
  allnames <- c(pn, "sigma2", cnames)
  dimnames(V) <- list(allnames, allnames)
  dimnames(V_obs) <- list(pn, pn)

  beta_full <- stats::setNames(rep(NA_real_, length(des$keep)), colnames(des$X))
  beta_full[des$keep] <- core$beta
  est <- c(core$sigma2, core$corpar)
  se <- sqrt(pmax(diag(V)[p + 1L + seq_along(est) - 1L], 0))
  cp <- cbind(Estimate = est, `Std. Error` = se)
  rownames(cp) <- c("sigma2", cnames)

  fitted <- as.vector(X %*% core$beta)
  if (!is.null(off)) fitted <- fitted + off
  # Degrees of freedom: coefficients, sigma2 and the correlation parameters
  # that were estimated (not those held because they are not identified).
  df <- p + 1L + sum(!core$held)

  fit_sizes <- tabulate(cid)  # cid is 1..K
  fit <- structure(list(
    coefficients = beta_full, sigma2 = core$sigma2, corpar = core$corpar, covpar = cp,
    vcov_all = V, vcov_observed = V_obs, m2ll = core$m2ll, df = df, nobs = length(y), nclusters = length(fit_sizes),
    cluster_sizes = fit_sizes, correlation = correlation, method = method, fixed = hold,
    visits = if (!is.null(vis)) c(replace(vis, c("pos", "grp"), list(vis$pos[order(o$ord)], vis$grp[order(o$ord)])),
                                  list(variance = variance)),
    fitted.values = fitted, residuals = y - fitted,
    id = idv, time = if (is.null(tm)) time_s[order(o$ord)] else tm, time_given = !is.null(tm),
    cluster = cid[order(o$ord)], converged = core$converged, iterations = core$iterations,
    message = core$message, notes = notes, aliased = !des$keep,
    call = cl, terms = mt, contrasts = attr(des$X, "contrasts"),
    xlevels = front_xlevels(mt, mf), na.action = fr$na.action, control = ctrl),
    class = "vemo_gaussian")
  .vl_finish(fit, fr)
}

# Starting values given by the caller, checked against the model's ranges.
.vg_check_start <- function(fn, start, correlation, cid, ctrl, vis = NULL) {
  cnames <- .vg_corr_names(correlation, vis)
  if (!is.numeric(start) || length(start) != length(cnames) || !all(is.finite(start)))
    arg_stop(fn, "start", sprintf("must be %s", if (!is.null(vis)) sprintf("%d numbers (%s)", length(cnames),
                                                                           paste(cnames, collapse = ", "))
                                                else if (correlation == "cs") "one number (rho)"
                                                else "two numbers (gamma, theta)"))
  if (!is.null(names(start)) && all(names(start) %in% cnames)) start <- start[cnames]
  bd <- .vg_bounds(correlation, tabulate(cid), ctrl, vis)
  if (any(start < bd$lower | start > bd$upper))
    arg_stop(fn, "start", sprintf("is outside the valid range (%s)",
                                  paste(sprintf("%s in [%s, %s]", cnames, format(bd$lower, digits = 4),
                                                format(bd$upper, digits = 4)), collapse = ", ")))
  as.double(start)
}

# Covariance parameters held by the caller: named values of the correlation
# parameters, within their ranges.  sigma2 is profiled in closed form and
# cannot be held.
.vg_check_fixed <- function(fn, fixed, correlation, cid, ctrl, vis = NULL) {
  if (is.null(fixed) || length(fixed) == 0L) return(NULL)
  cnames <- .vg_corr_names(correlation, vis)
  if (!is.numeric(fixed) || is.null(names(fixed)) || !all(is.finite(fixed)) || anyDuplicated(names(fixed)))
    arg_stop(fn, "fixed", sprintf("must be named finite numbers with distinct names among %s",
                                  paste(cnames, collapse = ", ")))
  bad <- setdiff(names(fixed), cnames)
  if (length(bad))
    arg_stop(fn, "fixed", sprintf("names %s, which is not a correlation parameter of this model (%s)%s",
                                  bad[1], paste(cnames, collapse = ", "),
                                  if (bad[1] == "sigma2") "; sigma2 is estimated in closed form" else ""))
  bd <- .vg_bounds(correlation, tabulate(cid), ctrl, vis)
  lo <- bd$lower[match(names(fixed), cnames)]; hi <- bd$upper[match(names(fixed), cnames)]
  if (any(fixed < lo | fixed > hi)) {
    i <- which(fixed < lo | fixed > hi)[1]
    arg_stop(fn, "fixed", sprintf("holds %s outside its range [%s, %s]", names(fixed)[i],
                                  format(lo[i], digits = 4), format(hi[i], digits = 4)))
  }
  stats::setNames(as.double(fixed), names(fixed))
}

# ---------------------------------------------------------------------------
# Methods.

covpar.vemo_gaussian <- function(object, ...) {
  arg_dots("covpar.vemo_gaussian", ...)
  object$covpar
}

coef.vemo_gaussian <- function(object, ...) {
  arg_dots("coef.vemo_gaussian", ...)
  object$coefficients
}

# type "model": sigma2 (X' R^-1 X)^-1, as generalized least squares gives it;
# "robust": the cluster sandwich, valid when the correlation model is wrong;
# "observed": beta's block of the inverse of the whole observed information.
vcov.vemo_gaussian <- function(object, type = c("model", "robust", "observed", "kenward-roger"), ...) {
  arg_dots("vcov.vemo_gaussian", ...)
  type <- .vl_vcov_type("vcov.vemo_gaussian", type, c("observed", "kenward-roger"))
  if (type == "observed") return(object$vcov_observed)
  keep <- !object$aliased
  nm <- names(object$coefficients)[keep]
  if (type == "kenward-roger") {
    # the model-based covariance with Kenward and Roger's small-sample adjustment
    V <- .vl_df_pieces(object, "kenward-roger", NULL, "vcov.vemo_gaussian", "type")$V
    dimnames(V) <- list(nm, nm)
    return(V)
  }
  if (type == "robust") {
    V <- .vl_sandwich(.vg_pieces(object))
    dimnames(V) <- list(nm, nm)
    return(V)
  }
  object$vcov_all[nm, nm, drop = FALSE]
}

logLik.vemo_gaussian <- function(object, ...) {
  arg_dots("logLik.vemo_gaussian", ...)
  .vl_logLik(object)
}

nobs.vemo_gaussian <- function(object, ...) {
  arg_dots("nobs.vemo_gaussian", ..., used = "use.fallback")
  object$nobs
}

fitted.vemo_gaussian <- function(object, ...) {
  arg_dots("fitted.vemo_gaussian", ...)
  stats::naresid(object$na.action, object$fitted.values)
}

residuals.vemo_gaussian <- function(object, type = c("response", "pearson", "normalized", "deviance", "working"),
                                    ...) {
  arg_dots("residuals.vemo_gaussian", ...)
  .vl_residuals(object, type, "residuals.vemo_gaussian", .vg_pieces)
}

formula.vemo_gaussian <- function(x, ...) {
  arg_dots("formula.vemo_gaussian", ...)
  stats::formula(x$terms)
}

# type "marginal": the mean X beta (se.fit: of the estimated mean);
# "conditional": the best linear predictor of the missing responses of
# newdata given the same subject's observed ones (se.fit: of the prediction
# error), see R/gaussian_predict.R.  vcov.type: the covariance of beta
# (a type vcov() takes; NULL, its default).
predict.vemo_gaussian <- function(object, newdata = NULL, se.fit = FALSE, type = c("marginal", "conditional"),
                                  vcov.type = NULL, ...) {
  arg_dots("predict.vemo_gaussian", ...)
  se.fit <- arg_flag("predict.vemo_gaussian", "se.fit", se.fit)
  type <- arg_choice("predict.vemo_gaussian", "type", type, c("marginal", "conditional"))
  # the covariance of beta when it is needed, and when a type is given (to check it)
  Vb <- if (se.fit || type == "conditional" || !is.null(vcov.type))
    .vl_vcov(object, vcov.type, "predict.vemo_gaussian", "vcov.type")
  if (type == "conditional") {
    if (is.null(newdata))
      arg_stop("predict.vemo_gaussian", "newdata",
               "is needed for type = \"conditional\" (NA responses mark what to predict)")
    return(.vg_predict_conditional(object, newdata, se.fit, "predict.vemo_gaussian", Vb))
  }
  if (is.null(newdata)) {
    fit <- stats::fitted(object)
    if (!se.fit) return(fit)
    X <- .std_design(object)[, !object$aliased, drop = FALSE]  # with the fit's contrasts
  } else {
    nm <- .vl_new_mean(object, newdata, "predict.vemo_gaussian")
    X <- nm$X
    fit <- stats::setNames(nm$mu, rownames(X))
    if (!se.fit) return(fit)
  }
  se <- sqrt(rowSums((X %*% Vb) * X))
  list(fit = fit, se.fit = se)
}

model.frame.vemo_gaussian <- function(formula, ...) {
  arg_dots("model.frame.vemo_gaussian", ...)
  formula$model
}

confint.vemo_gaussian <- function(object, parm, level = 0.95, type = NULL, df = NULL, ...) {
  arg_dots("confint.vemo_gaussian", ...)
  .vl_confint(object, if (!missing(parm)) parm, level, type, "confint.vemo_gaussian", df)
}

.vg_header <- function(x) {
  paste0("Gaussian ",
         if (identical(x$method, "REML")) "restricted maximum likelihood (REML)" else "maximum likelihood (ML)",
         " with ", .vg_corr_label(x))
}

.vg_corr_label <- function(x) {
  lab <- switch(x$correlation,
                cs = "compound-symmetry correlation (rho for every pair)",
                dec = "damped-exponential correlation gamma^(d^theta) at time distance d",
                ar1 = "ar1 correlation rho^|j - k| between visits j and k",
                toeplitz = "Toeplitz correlation (a rho per lag of visits)",
                unstructured = "unstructured covariance over the visits (a variance per visit, a correlation per pair)")
  v <- x$visits
  if (!is.null(v) && x$correlation != "unstructured" && v$ngroup > 1L)
    lab <- sprintf("%s and a variance per group (%s)", lab, paste(v$groups, collapse = ", "))
  lab
}

print.vemo_gaussian <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.vemo_gaussian", ...)
  digits <- arg_digits("print.vemo_gaussian", "digits", digits)
  .vl_print_fit(x, .vg_header(x),
                .vl_counts(x, sprintf("%d observations in %d clusters (sizes %d to %d)", x$nobs,
                                      x$nclusters, min(x$cluster_sizes), max(x$cluster_sizes))),
                digits)
}

# type: the covariance of the coefficients' standard errors (a type vcov()
# takes; NULL, its default); df: the reference of the tests (R/lik_df.R).
summary.vemo_gaussian <- function(object, type = NULL, df = NULL, ...) {
  arg_dots("summary.vemo_gaussian", ...)
  keep <- !object$aliased
  ref <- .vl_df_ref(object, df, type, "summary.vemo_gaussian")
  ct <- .vl_coef_table(object$coefficients[keep], sqrt(diag(ref$V)), ref$df)
  ll <- stats::logLik(object)
  structure(list(call = object$call, correlation = object$correlation, label = .vg_corr_label(object),
                 header = .vg_header(object), method = object$method, fixed = object$fixed,
                 coefficients = ct, aliased = object$aliased, covpar = object$covpar,
                 logLik = ll, AIC = stats::AIC(ll), BIC = stats::BIC(ll),
                 nobs = object$nobs, nclusters = object$nclusters, cluster_sizes = object$cluster_sizes,
                 converged = object$converged, iterations = object$iterations, message = object$message,
                 notes = object$notes, time_units = object$time_units, vcov_type = type,
                 df = ref$df, df_kind = ref$kind, df_words = ref$words),
            class = "summary.vemo_gaussian")
}

print.summary.vemo_gaussian <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.summary.vemo_gaussian", ...)
  digits <- arg_digits("print.summary.vemo_gaussian", "digits", digits)
  .vl_print_summary(x, if (is.null(x$header)) paste0("Gaussian maximum likelihood with ", x$label) else x$header,
                    .vl_counts(x, sprintf("%d observations in %d clusters (sizes %d to %d)", x$nobs,
                                          x$nclusters, min(x$cluster_sizes), max(x$cluster_sizes))),
                    "generalized least-squares",
                    "Covariance parameters:", "iteration", digits)
}
