# Methods of the ordinal fits (class vemo_ordinal, R/gee_ordinal.R).  The
# coefficients are the slopes, then the thresholds ("a|b", as MASS::polr
# names them); every covariance is of both, in that order.

gee_ord_vcov_types <- c("robust", "naive")

print.vemo_ordinal <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.vemo_ordinal", ...)
  digits <- arg_digits("print.vemo_ordinal", "digits", digits)
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Cumulative %s model: P(Y <= k) = F(zeta_k - eta), %d levels\n", x$family$link, length(x$levels)))
  cat("Working correlation:", x$corstr)
  if (x$corstr == "exchangeable") cat(sprintf(" (alpha = %s)", format(x$alpha, digits = digits)))
  cat("\n\nSlopes:\n")
  if (length(x$beta)) print.default(format(x$beta, digits = digits), print.gap = 2L, quote = FALSE)
  else cat("(none)\n")
  cat("\nThresholds:\n")
  print.default(format(x$zeta, digits = digits), print.gap = 2L, quote = FALSE)
  cat(sprintf("\n%d observations in %d clusters (sizes %d to %d)%s\n", x$nobs, x$n_clusters,
              min(x$cluster_sizes), max(x$cluster_sizes), if (x$converged) "" else "; not converged"))
  invisible(x)
}

coef.vemo_ordinal <- function(object, ...) {
  arg_dots("coef.vemo_ordinal", ...)
  object$coefficients
}

vcov.vemo_ordinal <- function(object, type = "robust", ...) {
  arg_dots("vcov.vemo_ordinal", ...)
  gee_ord_vcov(object, type, "vcov.vemo_ordinal")
}

# The covariance of a type, refused in the name of the method asked.
gee_ord_vcov <- function(object, type, fn, arg = "type") {
  type <- arg_choice(fn, arg, type, gee_ord_vcov_types)
  if (type == "robust") object$vcov else object$naive
}

nobs.vemo_ordinal <- function(object, ...) object$nobs
formula.vemo_ordinal <- function(x, ...) x$formula
terms.vemo_ordinal <- function(x, ...) x$terms
family.vemo_ordinal <- function(object, ...) object$family

model.frame.vemo_ordinal <- function(formula, ...) {
  if (!is.null(formula$model)) return(formula$model)
  cl <- formula$call
  env <- formula$env
  fr <- front_frame("model.frame.vemo_ordinal", cl, env, formula$formula,
                    if (!is.null(cl$data)) eval(cl$data, env), if (!is.null(cl$na.action)) eval(cl$na.action, env))
  fr$frame
}

# Wald table: estimate, standard errors of both covariances, z and p on the
# chosen one.
summary.vemo_ordinal <- function(object, type = "robust", ...) {
  fn <- "summary.vemo_ordinal"
  arg_dots(fn, ...)
  type <- arg_choice(fn, "type", type, gee_ord_vcov_types)
  est <- object$coefficients
  se_n <- sqrt(diag(object$naive))
  se_r <- sqrt(diag(object$vcov))
  se <- if (type == "robust") se_r else se_n
  z <- est / se
  tab <- cbind(Estimate = est, "Naive S.E." = se_n, "Robust S.E." = se_r, z = z, "Pr(>|z|)" = 2 * stats::pnorm(-abs(z)))
  structure(list(call = object$call, coefficients = tab, type = type, p = length(object$beta),
                 link = object$family$link, corstr = object$corstr, alpha = object$alpha, nobs = object$nobs,
                 n_clusters = object$n_clusters, levels = object$levels, iterations = object$iterations,
                 converged = object$converged),
            class = "summary.vemo_ordinal")
}

print.summary.vemo_ordinal <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.summary.vemo_ordinal", ...)
  digits <- arg_digits("print.summary.vemo_ordinal", "digits", digits)
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Cumulative %s model, %d levels; working correlation %s", x$link, length(x$levels), x$corstr))
  if (x$corstr == "exchangeable") cat(sprintf(" (alpha = %s)", format(x$alpha, digits = digits)))
  cat(sprintf("\nz tests on the %s covariance\n", x$type))
  tab <- x$coefficients
  if (x$p) {
    cat("\nSlopes:\n")
    stats::printCoefmat(tab[seq_len(x$p), , drop = FALSE], digits = digits, has.Pvalue = TRUE)
  }
  cat("\nThresholds:\n")
  stats::printCoefmat(tab[-seq_len(x$p), , drop = FALSE], digits = digits, has.Pvalue = TRUE)
  cat(sprintf("\n%d observations in %d clusters; %d iterations%s\n", x$nobs, x$n_clusters, x$iterations,
              if (x$converged) "" else " (not converged)"))
  invisible(x)
}

confint.vemo_ordinal <- function(object, parm, level = 0.95, type = "robust", ...) {
  fn <- "confint.vemo_ordinal"
  arg_dots(fn, ...)
  level <- .eco_level(fn, level, "level")
  V <- gee_ord_vcov(object, type, fn)
  est <- object$coefficients
  nm <- names(est)
  if (!missing(parm)) {
    if (is.numeric(parm) && all(parm %in% seq_along(nm))) parm <- nm[parm]
    if (!is.character(parm) || !all(parm %in% nm))
      arg_stop(fn, "parm", "must name coefficients of the fit or give their positions")
  } else parm <- nm
  a <- (1 - level) / 2
  q <- stats::qnorm(1 - a)
  se <- sqrt(diag(V))[parm]
  out <- cbind(est[parm] - q * se, est[parm] + q * se)
  dimnames(out) <- list(parm, paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%"))
  out
}

# The slopes' design of new rows (the fit's own rows without newdata).
gee_ord_newx <- function(object, newdata, fn) {
  if (is.null(newdata)) {
    X <- object$engine$X
    off <- if (object$offset) object$engine$off else 0
    back <- order(object$rows)
    return(list(X = X[back, , drop = FALSE], off = if (object$offset) off[back] else 0))
  }
  if (!is.data.frame(newdata)) arg_stop(fn, "newdata", "must be a data frame")
  tt <- stats::delete.response(object$terms)
  mf <- tryCatch(stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels),
                 error = function(e) arg_stop(fn, "newdata", sprintf("cannot be evaluated: %s", conditionMessage(e))))
  X <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
  X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
  list(X = X, off = front_new_offset(object, mf, newdata))
}

# type "prob": each level's probability (a matrix, a column a level);
# "cum.prob": P(Y <= k) for the thresholds; "class": the most probable level;
# "link": eta = x'beta (plus any offset), as MASS::polr's lp.
predict.vemo_ordinal <- function(object, newdata = NULL, type = "prob", ...) {
  fn <- "predict.vemo_ordinal"
  arg_dots(fn, ...)
  type <- arg_choice(fn, "type", type, c("prob", "cum.prob", "class", "link"))
  nx <- gee_ord_newx(object, newdata, fn)
  eta <- drop(nx$X %*% object$beta) + nx$off
  # the fit's own rows padded as na.exclude asks
  pad <- function(v) if (is.null(newdata)) stats::napredict(object$na.action, v) else v
  if (type == "link") return(pad(eta))
  if (type == "cum.prob") return(pad(gee_ord_probs(object, eta, cumulative = TRUE)))
  pr <- gee_ord_probs(object, eta)
  if (type == "prob") return(pad(pr))
  pad(factor(object$levels[max.col(pr, ties.method = "first")], levels = object$levels, ordered = object$ordered))
}

# Each level's probability at linear predictors eta (a row each), or P(Y <= k).
gee_ord_probs <- function(object, eta, cumulative = FALSE) {
  Fn <- switch(object$family$link, logit = stats::plogis, probit = stats::pnorm,
               cloglog = function(s) -expm1(-exp(s)))
  cum <- Fn(outer(-eta, object$zeta, "+"))
  dim(cum) <- c(length(eta), length(object$zeta))
  colnames(cum) <- names(object$zeta)
  if (cumulative) return(cum)
  pr <- cbind(cum, 1) - cbind(0, cum)
  colnames(pr) <- object$levels
  pr
}

fitted.vemo_ordinal <- function(object, ...) {
  arg_dots("fitted.vemo_ordinal", ...)
  predict.vemo_ordinal(object, type = "prob")
}

# Residuals of an ordered response have no one scale (nor does a plot of
# them): said in words rather than an empty result.
residuals.vemo_ordinal <- function(object, ...) {
  arg_fail("residuals.vemo_ordinal", paste0("an ordered response has no residuals on one scale; predict(fit, type = ",
                                            "\"prob\") gives each level's fitted probability"))
}

plot.vemo_ordinal <- function(x, ...) {
  arg_fail("plot.vemo_ordinal", paste0("there are no diagnostic plots of cumulative-link fits; plot the fitted ",
                                       "probabilities of predict(fit, type = \"prob\") instead"))
}

# broom: the data with the most probable level (.fitted), as augment does
# for MASS::polr; newdata gives other rows.
augment.vemo_ordinal <- function(x, data = NULL, newdata = NULL, ...) {
  fn <- "augment.vemo_ordinal"
  arg_dots(fn, ...)
  if (!is.null(newdata)) {
    if (!is.data.frame(newdata)) arg_stop(fn, "newdata", "must be a data frame")
    out <- newdata
    out$.fitted <- predict.vemo_ordinal(x, newdata, type = "class")
  } else {
    out <- if (is.null(data)) stats::model.frame(x) else data
    if (!is.data.frame(out)) arg_stop(fn, "data", "must be a data frame")
    fit <- predict.vemo_ordinal(x, type = "class")
    om <- x$na.action
    if (!is.null(data) && length(om) && nrow(out) == length(fit) + length(om)) {
      # the caller's data with the rows the fit left out: NA there
      full <- fit[rep(NA_integer_, nrow(out))]
      full[-as.integer(om)] <- fit
      fit <- full
    }
    if (length(fit) != nrow(out))
      arg_stop(fn, "data", sprintf("must have the fit's %d rows, not %d", length(fit), nrow(out)))
    out$.fitted <- fit
  }
  .eco_tibble(out)
}

# Wald tests of the terms of one fit (each term's slopes together), on the
# robust covariance or the naive one.
anova.vemo_ordinal <- function(object, ..., type = "robust") {
  fn <- "anova.vemo_ordinal"
  if (...length()) arg_fail(fn, "compares the terms of one fit; more fits are not available for ordinal fits")
  type <- arg_choice(fn, "type", type, gee_ord_vcov_types)
  V <- gee_ord_vcov(object, type, fn)
  X <- stats::model.matrix(object$terms, model.frame.vemo_ordinal(object), contrasts.arg = object$contrasts)
  asgn <- attr(X, "assign")[colnames(X) != "(Intercept)"]
  labs <- attr(object$terms, "term.labels")
  rows <- lapply(seq_along(labs), function(j) {
    i <- which(asgn == j)
    b <- object$beta[i]
    w <- drop(crossprod(b, solve(V[i, i, drop = FALSE], b)))
    c(Df = length(i), Chisq = w, "Pr(>Chisq)" = stats::pchisq(w, length(i), lower.tail = FALSE))
  })
  tab <- as.data.frame(do.call(rbind, rows))
  rownames(tab) <- labs
  structure(tab, heading = c(paste0(gee_front_anova_head(type, "Chisq", "of each term (all other terms in the model)"),
                                    "\n"), sprintf("Response: %s", deparse(object$formula[[2L]]))),
            class = c("anova", "data.frame"))
}

# Single term deletions: the same Wald tests, for the terms drop.scope allows
# (or those of scope).
drop1.vemo_ordinal <- function(object, scope, type = "robust", ...) {
  fn <- "drop1.vemo_ordinal"
  arg_dots(fn, ...)
  type <- arg_choice(fn, "type", type, gee_ord_vcov_types)
  scope <- .drop1_scope(fn, object, if (!missing(scope)) scope)
  w <- .drop1_wald(object, scope, gee_ord_vcov(object, type, fn))
  tab <- gee_front_anova_cols(w$df, w$chisq, "Chisq", NA)
  rownames(tab) <- scope
  .drop1_table(tab, paste0("Single term deletions: ", gee_front_anova_head(type, "Chisq", "of each term")), object)
}

# QIC of the fit: the multinomial log-likelihood as the quasi-likelihood
# (the independence model's), and the trace term with the independence
# model's information at the estimate; several fits give a table, as QIC()
# of vemo() fits does.
gee_ord_qic_one <- function(object) {
  e <- object$engine
  k <- e$k
  theta <- c(object$zeta, object$beta)
  pr <- gee_ord_probs(object, drop(e$X %*% object$beta) + e$off)  # engine order, as e$y
  ql <- sum(log(pr[cbind(seq_along(e$y), e$y)]))
  s <- gee_ordinal_pass(e, theta, 0)
  perm <- c(k + seq_len(e$p), seq_len(k))
  omega <- s$info[perm, perm, drop = FALSE]
  cic <- sum(diag(omega %*% object$vcov))
  q <- length(theta)
  Q <- solve(object$naive, object$vcov)
  rj <- sqrt((1 - sum(diag(Q)) / q)^2 + (1 - sum(diag(Q %*% Q)) / q)^2)
  c(QIC = -2 * ql + 2 * cic, QICu = -2 * ql + 2 * q, CIC = cic, RJ = rj, df = q)
}

QIC.vemo_ordinal <- function(object, ...) {
  fits <- c(list(object), list(...))
  if (!all(vapply(fits, inherits, logical(1), what = "vemo_ordinal")))
    arg_fail("QIC.vemo_ordinal", "all arguments must be ordinal fits of vemo()")
  if (length(fits) == 1L) return(gee_ord_qic_one(object)[c("QIC", "QICu", "CIC", "RJ")])
  labels <- make.unique(vapply(as.list(substitute(list(object, ...)))[-1L],
                               function(e) paste(deparse(e), collapse = ""), ""))
  if (length(unique(vapply(fits, nobs, 0))) != 1L)
    warning("QIC.vemo_ordinal: the fits use different numbers of observations; their criteria do not compare",
            call. = FALSE)
  tab <- t(vapply(fits, gee_ord_qic_one, numeric(5)))
  out <- data.frame(df = tab[, "df"], corstr = vapply(fits, `[[`, "", "corstr"), QIC = tab[, "QIC"],
                    QICu = tab[, "QICu"], CIC = tab[, "CIC"], RJ = tab[, "RJ"], row.names = labels,
                    stringsAsFactors = FALSE)
  class(out) <- c("vemo_qic", "data.frame")
  out
}

logLik.vemo_ordinal <- function(object, ...)
  arg_fail("logLik.vemo_ordinal", "an estimating-equations fit has no likelihood; QIC() gives its criteria")

# broom: the slopes ("coefficient") and the thresholds ("scale"), as broom
# labels those of MASS::polr.
tidy.vemo_ordinal <- function(x, conf.int = FALSE, conf.level = 0.95, type = "robust", exponentiate = FALSE, ...) {
  fn <- "tidy.vemo_ordinal"
  arg_dots(fn, ..., used = .eco_tidy_passed)
  conf.int <- arg_flag(fn, "conf.int", conf.int)
  conf.level <- .eco_level(fn, conf.level)
  exponentiate <- arg_flag(fn, "exponentiate", exponentiate)
  V <- gee_ord_vcov(x, type, fn)
  est <- x$coefficients
  out <- .eco_table(names(est), est, sqrt(pmax(diag(V), 0)), conf.int, conf.level, exponentiate = exponentiate)
  out$coef.type <- rep(c("coefficient", "scale"), c(length(x$beta), length(x$zeta)))
  .eco_tibble(out)
}

glance.vemo_ordinal <- function(x, ...) {
  arg_dots("glance.vemo_ordinal", ...)
  .eco_tibble(data.frame(nobs = x$nobs, n.clusters = x$n_clusters, levels = length(x$levels),
                         alpha = x$alpha, iterations = x$iterations, converged = x$converged))
}

# emmeans: the protocol of its cumulative-link models.  mode "latent" (the
# slopes' linear predictor, less the thresholds' mean), "linear.predictor"
# (zeta_k - eta for each threshold, by the pseudo-factor cut), and "cum.prob",
# "exc.prob", "prob", "mean.class", which emmeans forms from the linear
# predictors by its own hook for those models.
recover_data.vemo_ordinal <- function(object, ...) {
  emmeans::recover_data(object$call, stats::delete.response(object$terms), object$na.action,
                        frame = object$model, ...)
}

emm_basis.vemo_ordinal <- function(object, trms, xlev, grid, mode = "latent", rescale = c(0, 1), ...,
                                   vcov.type = NULL) {
  fn <- "emm_basis.vemo_ordinal"
  .eco_grid_args(fn, trms, xlev, grid)
  mode <- arg_choice(fn, "mode", mode, c("latent", "linear.predictor", "cum.prob", "exc.prob", "prob", "mean.class"))
  if (!is.numeric(rescale) || length(rescale) != 2L || !all(is.finite(rescale)) || rescale[2L] == 0)
    arg_stop(fn, "rescale", "must be two finite numbers, the second not 0")
  m <- stats::model.frame(trms, grid, na.action = stats::na.pass, xlev = xlev)
  X <- stats::model.matrix(trms, m, contrasts.arg = object$contrasts)
  X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
  V <- gee_ord_vcov(object, if (is.null(vcov.type)) "robust" else vcov.type, fn, "vcov.type")
  k <- length(object$zeta)
  bhat <- object$coefficients
  if (mode == "latent") {
    X <- rescale[2L] * cbind(X, matrix(-1 / k, nrow(X), k))
    bhat <- c(object$beta, object$zeta - rescale[1L] / rescale[2L])
    misc <- list(offset.mult = rescale[2L])
  } else {
    X <- cbind(kronecker(-matrix(1, k, 1), X), kronecker(diag(1, k), matrix(1, nrow(X), 1)))
    misc <- list(ylevs = list(cut = names(object$zeta)), tran = object$family$link, inv.lbl = "cumprob",
                 offset.mult = -1)
    if (mode != "linear.predictor") {
      misc$mode <- mode
      misc$postGridHook <- ".clm.postGrid"
    }
  }
  misc$respName <- as.character.default(object$terms)[2L]
  list(X = X, bhat = bhat, nbasis = estimability::all.estble, V = V, dffun = function(k, dfargs) Inf,
       dfargs = list(), misc = misc)
}
