# The bivariate damped-exponential fit (R/vemo_bivariate.R): its methods.

# Methods.

covpar.vemo_bivariate <- function(object, ...) {
  arg_dots("covpar.vemo_bivariate", ...)
  object$covpar
}

coef.vemo_bivariate <- function(object, ...) {
  arg_dots("coef.vemo_bivariate", ...)
  object$coefficients
}

vcov.vemo_bivariate <- function(object, type = c("model", "robust"), ...) {
  arg_dots("vcov.vemo_bivariate", ...)
  type <- .vl_vcov_type("vcov.vemo_bivariate", type)
  nm <- names(object$coefficients)[!object$aliased]
  if (type == "robust") {
    V <- .vl_sandwich(.vb_pieces(object))
    dimnames(V) <- list(nm, nm)
    return(V)
  }
  object$vcov_all[nm, nm, drop = FALSE]
}

# The fit subject by subject: its rows stacked as the fit stacks them
# (series 1, then series 2, each in time order), their design rows,
# residuals, series (1, 2), times and fitted covariance.
.vb_pieces <- function(fit) {
  X <- .vl_fit_design(fit)
  s <- as.integer(fit$series)
  tm <- as.numeric(fit$time)
  rows <- split(seq_along(fit$cluster), fit$cluster)
  lapply(rows, function(ix) {
    ix <- ix[order(s[ix], tm[ix])]
    list(rows = ix, X = X[ix, , drop = FALSE], r = fit$residuals[ix], series = s[ix], time = tm[ix],
         V = .vb_rows_sigma(fit$parm, s[ix], tm[ix]))
  })
}


logLik.vemo_bivariate <- function(object, ...) {
  arg_dots("logLik.vemo_bivariate", ...)
  .vl_logLik(object)
}

nobs.vemo_bivariate <- function(object, ...) {
  arg_dots("nobs.vemo_bivariate", ..., used = "use.fallback")
  object$nobs
}

fitted.vemo_bivariate <- function(object, ...) {
  arg_dots("fitted.vemo_bivariate", ...)
  stats::naresid(object$na.action, object$fitted.values)
}

residuals.vemo_bivariate <- function(object, type = c("response", "pearson", "normalized", "deviance", "working"),
                                     ...) {
  arg_dots("residuals.vemo_bivariate", ...)
  .vl_residuals(object, type, "residuals.vemo_bivariate", .vb_pieces)
}

formula.vemo_bivariate <- function(x, ...) {
  arg_dots("formula.vemo_bivariate", ...)
  stats::formula(x$terms)
}

confint.vemo_bivariate <- function(object, parm, level = 0.95, type = NULL, ...) {
  arg_dots("confint.vemo_bivariate", ...)
  .vl_confint(object, if (!missing(parm)) parm, level, type, "confint.vemo_bivariate")
}

# As predict.vemo_gaussian: type "marginal" gives the mean, "conditional"
# the best linear predictor of the missing responses of newdata given the
# same subject's observed ones in both series; vcov.type likewise.
predict.vemo_bivariate <- function(object, newdata = NULL, se.fit = FALSE, type = c("marginal", "conditional"),
                                   vcov.type = NULL, ...) {
  fn <- "predict.vemo_bivariate"
  arg_dots(fn, ...)
  se.fit <- arg_flag(fn, "se.fit", se.fit)
  type <- arg_choice(fn, "type", type, c("marginal", "conditional"))
  # the covariance of beta when it is needed, and when a type is given (to check it)
  Vb <- if (se.fit || type == "conditional" || !is.null(vcov.type)) .vl_vcov(object, vcov.type, fn, "vcov.type")
  if (type == "conditional") {
    if (is.null(newdata))
      arg_stop(fn, "newdata", "is needed for type = \"conditional\" (NA responses mark what to predict)")
    return(.vb_predict_conditional(object, newdata, se.fit, fn, Vb))
  }
  if (is.null(newdata)) {
    fit <- stats::fitted(object)
    X <- .vl_fit_design(object)
  } else {
    nm <- .vl_new_mean(object, newdata, fn)
    X <- nm$X
    fit <- stats::setNames(nm$mu, rownames(newdata))
  }
  if (!se.fit) return(fit)
  list(fit = fit, se.fit = sqrt(rowSums((X %*% Vb) * X)))
}

# The first lines of the printed fit and of its summary.
# (a fit without a method is from before REML, an ML fit)
.vb_header <- function(x) {
  sprintf("Bivariate damped-exponential %s fit\nseries 1 = \"%s\", series 2 = \"%s\"",
          if (identical(x$method, "REML")) "restricted maximum-likelihood (REML)" else "maximum-likelihood (ML)",
          x$series_levels[1], x$series_levels[2])
}

.vb_counts <- function(x) {
  sprintf("%d observations on %d subjects (%d to %d %s)", x$nobs, x$nsubjects,
          min(x$times_per_subject), max(x$times_per_subject),
          if (isTRUE(x$incomplete > 0)) sprintf("times; %d subject(s) with times observed in one series only",
                                                x$incomplete) else "common times")
}

print.vemo_bivariate <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.vemo_bivariate", ...)
  digits <- arg_digits("print.vemo_bivariate", "digits", digits)
  .vl_print_fit(x, .vb_header(x), .vl_counts(x, .vb_counts(x)), digits)
}

# type as summary.vemo_gaussian's.
summary.vemo_bivariate <- function(object, type = NULL, ...) {
  arg_dots("summary.vemo_bivariate", ...)
  keep <- !object$aliased
  V <- .vl_vcov(object, type, "summary.vemo_bivariate")
  ct <- .vl_coef_table(object$coefficients[keep], sqrt(diag(V)))
  ll <- stats::logLik(object)
  structure(list(call = object$call, series_levels = object$series_levels, method = object$method, coefficients = ct,
                 aliased = object$aliased, covpar = object$covpar, logLik = ll,
                 AIC = stats::AIC(ll), BIC = stats::BIC(ll), nobs = object$nobs,
                 nsubjects = object$nsubjects, times_per_subject = object$times_per_subject,
                 incomplete = object$incomplete,
                 converged = object$converged, iterations = object$iterations,
                 message = object$message, notes = object$notes, time_units = object$time_units,
                 vcov_type = type),
            class = "summary.vemo_bivariate")
}

print.summary.vemo_bivariate <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.summary.vemo_bivariate", ...)
  digits <- arg_digits("print.summary.vemo_bivariate", "digits", digits)
  .vl_print_summary(x, .vb_header(x), .vl_counts(x, .vb_counts(x)), "expected",
                    paste0("Covariance parameters (within series i: corr gamma_i^(d^theta_i), variance v_i;\n",
                           " cross: corr gamma12^((1 + d)^theta12) with series 2 later, theta21 with it earlier):"),
                    "Fisher-scoring iteration", digits)
}
