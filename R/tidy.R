# tidy(), glance() and augment() of the three fits, as methods of the
# generics package's generics (which broom re-exports).  NAMESPACE registers
# them when generics is loaded, so vemo does not depend on it.  Tests and
# intervals are Wald ones on the reference the fits' summaries take (df =,
# by default as summary() chooses it): z, or t with a df column.

# The tables come back as tibbles, as broom's own methods give them, when
# tibble is installed (broom depends on it), with the column names as they
# are; augment() puts the data's row names first in .rownames when they are
# not 1..n, as broom's augment() does.
.eco_tibble <- function(df, rownames = FALSE) {
  if (rownames) {
    rn <- rownames(df)
    if (!is.null(rn) && nrow(df) && any(rn != as.character(seq_len(nrow(df)))))
      df <- cbind(data.frame(.rownames = rn, stringsAsFactors = FALSE), df)
  }
  if (!requireNamespace("tibble", quietly = TRUE)) return(df)
  tibble::as_tibble(df, .name_repair = "minimal")
}

# The covariance of the estimated coefficients of a vemo() fit.  type NULL
# leaves vcov() its default; any other value is one vcov.vemo() takes, so
# covariances added to it are reachable here without a change.
.eco_vcov <- function(fn, x, type, arg = "type") {
  if (is.null(type)) return(stats::vcov(x, complete = FALSE))
  choices <- eval(formals(vcov.vemo)$type)
  stats::vcov(x, type = arg_choice(fn, arg, type, choices), complete = FALSE)
}

.eco_level <- function(fn, conf.level, arg = "conf.level") {
  if (!is.numeric(conf.level) || length(conf.level) != 1L || !is.finite(conf.level) ||
      conf.level <= 0 || conf.level >= 1)
    arg_stop(fn, arg, "must be a single number between 0 and 1")
  conf.level
}

# The table of estimates: term, estimate, std.error, statistic (z, or t on
# the degrees of freedom `df` when they are finite, with a df column),
# p.value, and the Wald interval when asked for.  exponentiate: the
# estimates and the interval ends exp() of them; std.error, statistic and
# p.value stay those of the coefficient, as broom's tidy() of a glm gives them.
.eco_table <- function(term, est, se, conf.int, conf.level, test = TRUE, df = Inf, exponentiate = FALSE) {
  z <- if (test) est / se else rep(NA_real_, length(est))
  df <- rep_len(unname(df), length(est))
  out <- data.frame(term = term, estimate = unname(est), std.error = unname(se),
                    statistic = unname(z), p.value = unname(2 * stats::pt(-abs(z), df)),
                    stringsAsFactors = FALSE)
  if (!all(is.infinite(df))) out$df <- df
  if (conf.int) {
    q <- stats::qt(1 - (1 - conf.level) / 2, df)
    out$conf.low <- out$estimate - q * out$std.error
    out$conf.high <- out$estimate + q * out$std.error
  }
  if (exponentiate) {
    out$estimate <- exp(out$estimate)
    if (conf.int) {
      out$conf.low <- exp(out$conf.low)
      out$conf.high <- exp(out$conf.high)
    }
  }
  rownames(out) <- NULL
  out
}

# What callers of tidy() pass that has no use here: mice's pool() asks for
# parametric = TRUE (every fit here is).
.eco_tidy_passed <- "parametric"

# effects: "fixed" only (what mice's pool() asks for).
tidy.vemo <- function(x, conf.int = FALSE, conf.level = 0.95, type = NULL, df = NULL, exponentiate = FALSE,
                      effects = "fixed", ...) {
  fn <- "tidy.vemo"
  arg_dots(fn, ..., used = .eco_tidy_passed)
  conf.int <- arg_flag(fn, "conf.int", conf.int)
  conf.level <- .eco_level(fn, conf.level)
  exponentiate <- arg_flag(fn, "exponentiate", exponentiate)
  arg_choice(fn, "effects", effects, "fixed")
  V <- .eco_vcov(fn, x, type)
  est <- x$coefficients[rownames(V)]
  ref <- gee_front_ref_of(gee_front_ref(x, df, fn, if (is.null(type)) "robust" else type), rownames(V))
  .eco_tibble(.eco_table(rownames(V), est, sqrt(pmax(diag(V), 0)), conf.int, conf.level, df = ref,
                         exponentiate = exponentiate))
}

# The likelihood fits: the coefficients ("fixed") and, when asked for, the
# covariance parameters with their standard errors from the information
# (no test: zero is not a null value of a variance or a correlation).
# type: the coefficients' covariance (a type vcov() of the fit takes; NULL,
# its default); exponentiate applies to the coefficients only.
.eco_tidy_lik <- function(fn, x, effects, conf.int, conf.level, type = NULL, exponentiate = FALSE, df = NULL) {
  conf.int <- arg_flag(fn, "conf.int", conf.int)
  conf.level <- .eco_level(fn, conf.level)
  exponentiate <- arg_flag(fn, "exponentiate", exponentiate)
  ok <- is.character(effects) && length(effects) >= 1L && !anyNA(effects) &&
    all(effects %in% c("fixed", "covariance"))
  if (!ok) arg_stop(fn, "effects", "must be \"fixed\", \"covariance\" or both")
  out <- NULL
  if ("fixed" %in% effects) {
    ref <- .vl_df_ref(x, df, type, fn)
    V <- ref$V
    out <- cbind(effect = "fixed", .eco_table(rownames(V), x$coefficients[rownames(V)],
                                              sqrt(pmax(diag(V), 0)), conf.int, conf.level,
                                              df = .vl_df_of(ref, rownames(V)), exponentiate = exponentiate))
  }
  if ("covariance" %in% effects) {
    cp <- x$covpar
    ct <- .eco_table(rownames(cp), cp[, "Estimate"], cp[, "Std. Error"], conf.int, conf.level, test = FALSE)
    # beside coefficients with df, no df (their intervals are on the normal)
    if ("df" %in% names(out)) ct$df <- NA_real_
    out <- rbind(out, cbind(effect = "covariance", ct))
  }
  if (identical(effects, "fixed")) out$effect <- NULL
  rownames(out) <- NULL
  .eco_tibble(out)
}

tidy.vemo_gaussian <- function(x, effects = "fixed", conf.int = FALSE, conf.level = 0.95, type = NULL,
                               exponentiate = FALSE, df = NULL, ...) {
  arg_dots("tidy.vemo_gaussian", ..., used = .eco_tidy_passed)
  .eco_tidy_lik("tidy.vemo_gaussian", x, effects, conf.int, conf.level, type, exponentiate, df)
}

tidy.vemo_bivariate <- function(x, effects = "fixed", conf.int = FALSE, conf.level = 0.95, type = NULL,
                                exponentiate = FALSE, ...) {
  arg_dots("tidy.vemo_bivariate", ..., used = .eco_tidy_passed)
  .eco_tidy_lik("tidy.vemo_bivariate", x, effects, conf.int, conf.level, type, exponentiate)
}

# ---------------------------------------------------------------- glance

glance.vemo <- function(x, ...) {
  arg_dots("glance.vemo", ...)
  .eco_tibble(data.frame(nobs = x$nobs, clusters = x$n_clusters, df.residual = stats::df.residual(x),
                         scale = x$scale, QIC = gee_dropout_qic(x), iterations = x$iterations,
                         converged = x$converged))
}

.eco_glance_lik <- function(x, clusters) {
  ll <- stats::logLik(x)
  .eco_tibble(data.frame(nobs = x$nobs, clusters = clusters, df = attr(ll, "df"),
                         df.residual = stats::df.residual(x), logLik = as.numeric(ll), AIC = stats::AIC(ll),
                         BIC = stats::BIC(ll), iterations = x$iterations, converged = x$converged))
}

glance.vemo_gaussian <- function(x, ...) {
  arg_dots("glance.vemo_gaussian", ...); .eco_glance_lik(x, x$nclusters)
}
glance.vemo_bivariate <- function(x, ...) {
  arg_dots("glance.vemo_bivariate", ...); .eco_glance_lik(x, x$nsubjects)
}

# ---------------------------------------------------------------- augment

.eco_newdata <- function(fn, newdata) {
  if (!is.data.frame(newdata)) arg_stop(fn, "newdata", "must be a data frame")
  newdata
}

# The rows of the fit with the fit's internals, before any padding for
# na.exclude, so that they line up with the model frame.
.eco_unpadded <- function(x) {
  x$na.action <- NULL
  x
}

augment.vemo <- function(x, newdata = NULL, type.predict = c("link", "response"),
                         type.residuals = c("deviance", "response", "pearson", "working"),
                         se_fit = FALSE, ...) {
  fn <- "augment.vemo"
  arg_dots(fn, ...)
  type.predict <- arg_choice(fn, "type.predict", type.predict, c("link", "response"))
  type.residuals <- arg_choice(fn, "type.residuals", type.residuals,
                               c("deviance", "response", "pearson", "working"))
  se_fit <- arg_flag(fn, "se_fit", se_fit)
  if (is.null(newdata)) {
    out <- stats::model.frame(x)
    u <- .eco_unpadded(x)
    p <- stats::predict(u, type = type.predict, se.fit = se_fit)
    out$.resid <- unname(if (type.residuals == "deviance") .std_deviance_residuals(u)
                         else stats::residuals(u, type = type.residuals))
  } else {
    out <- .eco_newdata(fn, newdata)
    p <- stats::predict(x, newdata = out, type = type.predict, se.fit = se_fit)
  }
  .eco_add_fit(out, p, se_fit)
}

.eco_add_fit <- function(out, p, se_fit) {
  fit <- if (se_fit) p$fit else p
  out$.fitted <- unname(fit)
  if (se_fit) out$.se.fit <- unname(p$se.fit)
  # fitted values first after the data, as broom orders them
  lead <- intersect(c(".fitted", ".se.fit", ".resid"), names(out))
  .eco_tibble(out[c(setdiff(names(out), lead), lead)], rownames = TRUE)
}

# The likelihood fits: a Gaussian mean with the identity link, so fitted
# values are the mean and residuals y - mean.
.eco_augment_lik <- function(fn, x, newdata, se_fit) {
  se_fit <- arg_flag(fn, "se_fit", se_fit)
  if (is.null(newdata)) {
    out <- x$model
    u <- .eco_unpadded(x)
    fit <- u$fitted.values
    out$.resid <- unname(u$residuals)
    X <- .std_design(x)
  } else {
    out <- .eco_newdata(fn, newdata)
    tt <- stats::delete.response(x$terms)
    mf <- tryCatch(stats::model.frame(tt, out, xlev = x$xlevels, na.action = stats::na.pass),
                   error = function(e) arg_stop(fn, "newdata", sprintf("does not fit the model: %s",
                                                                       conditionMessage(e))))
    X <- stats::model.matrix(tt, mf, contrasts.arg = x$contrasts)
    keep <- !x$aliased
    fit <- drop(X[, keep, drop = FALSE] %*% x$coefficients[keep])
    if (!is.null(x$offset) || !is.null(stats::model.offset(mf)))
      fit <- fit + front_new_offset(x, mf, out)
  }
  se <- NULL
  if (se_fit) {
    Xk <- X[, !x$aliased, drop = FALSE]
    se <- sqrt(pmax(rowSums((Xk %*% stats::vcov(x)) * Xk), 0))
  }
  .eco_add_fit(out, if (se_fit) list(fit = fit, se.fit = se) else fit, se_fit)
}

augment.vemo_gaussian <- function(x, newdata = NULL, se_fit = FALSE, ...) {
  arg_dots("augment.vemo_gaussian", ...)
  .eco_augment_lik("augment.vemo_gaussian", x, newdata, se_fit)
}

augment.vemo_bivariate <- function(x, newdata = NULL, se_fit = FALSE, ...) {
  arg_dots("augment.vemo_bivariate", ...)
  .eco_augment_lik("augment.vemo_bivariate", x, newdata, se_fit)
}
