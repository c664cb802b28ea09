# Methods for fits of vemo().  Tests and intervals use the robust (sandwich)
# covariance unless the caller asks otherwise.

# One line describing the working-correlation parameter, or NULL.
gee_front_alpha_lines <- function(x, digits) {
  held <- !is.null(x$alpha_held)
  f <- function(v) format(signif(v, digits))
  fa <- function(v) paste0(f(v), if (held) " (held)")
  code <- x$corstr_code
  if (code == corr_code[["independence"]]) return(NULL)
  unit <- x$time_unit
  if (corr_is_markov(code)) {
    out <- sprintf("Correlation alpha^|t_j - t_k|: alpha = %s per unit of time", fa(x$alpha))
    if (is.finite(unit) && unit != 1)
      out <- c(out, sprintf("  (%s as %s per %s units, the smallest time gap within clusters)",
                            if (held) "held" else "estimated", f(x$alpha_gap), format(unit)))
    return(out)
  }
  if (code == corr_code[["ar1"]]) {
    out <- sprintf("Correlation alpha^|w_j - w_k|: alpha = %s per wave", fa(x$alpha))
    if (isTRUE(is.finite(unit) && unit != 1))
      out <- c(out, sprintf("  (a wave is %s units of time: the times are taken in that unit)", format(unit)))
    return(out)
  }
  if (corr_is_matrix(code)) {
    R <- x$alpha
    ok <- all(is.finite(R)) && all(diag(R) > 0)
    out <- sprintf("Working correlation (%s, by time):",
                   switch(x$corstr, unstructured = "unstructured", fixed = "fixed, as given",
                          "unstructured correlation"))
    if (!ok) return(c(out, "  not available (non-finite or non-positive variances)"))
    if (nrow(R) > 8L) return(c(out, sprintf("  %d x %d matrix; see stats::cov2cor(fit$alpha)",
                                            nrow(R), ncol(R))))
    C <- format(round(stats::cov2cor(R), digits))
    lab <- format(c("", rownames(R)))
    head <- paste(format(colnames(R), width = max(nchar(C))), collapse = " ")
    body <- apply(C, 1L, paste, collapse = " ")
    return(c(out, paste0("  ", lab, " ", c(head, body))))
  }
  sprintf("Working correlation: alpha = %s", fa(x$alpha))
}

gee_front_notes <- function(x) {
  out <- character()
  if (x$n_clusters == 1L)
    out <- c(out, "Note: a single cluster; robust standard errors are not meaningful.")
  if (any(x$aliased))
    out <- c(out, sprintf("Note: %d coefficient(s) not defined because of singularities: %s.",
                          sum(x$aliased), paste(names(x$aliased)[x$aliased], collapse = ", ")))
  out
}

gee_front_conv_line <- function(x) {
  if (x$converged) sprintf("Converged after %d iterations.", x$iterations)
  else sprintf("Did NOT converge (%d iterations).", x$iterations)
}

gee_front_scale_line <- function(x, digits) {
  if (x$scale.fix || x$corstr_code == corr_code[["equicorrelation-raw"]]) "Scale: fixed at 1"
  else sprintf("Scale: %s", format(signif(x$scale, digits)))
}

gee_front_header <- function(x) {
  lab <- gee_corstr$label[x$corstr_code]
  v <- if (identical(x$family$family, "quasi")) paste0(", variance ", x$family$varfun) else ""
  c(sprintf("Family: %s (link %s%s)", x$family$family, x$family$link, v),
    sprintf("Working correlation model: %s", lab))
}

gee_front_size_line <- function(x) {
  s <- x$cluster_sizes
  c(sprintf("Observations: %d in %d clusters (sizes %d to %d)", x$nobs, x$n_clusters,
            min(s), max(s)), x$dropout_note)
}

print.vemo <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.vemo", ...)
  digits <- arg_digits("print.vemo", "digits", digits)
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(gee_front_header(x), sep = "\n")
  cat("\nCoefficients:\n")
  print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  cat("\n")
  cat(c(gee_front_alpha_lines(x, digits), gee_front_scale_line(x, digits),
        gee_front_size_line(x), front_units_line(x), gee_front_conv_line(x), gee_front_notes(x)),
      sep = "\n")
  cat("\n")
  invisible(x)
}

coef.vemo <- function(object, ...) {
  arg_dots("coef.vemo", ...)
  object$coefficients
}

vcov.vemo <- function(object, type = c("robust", "naive", "df", "md", "kc", "fg", "mbn", "jackknife", "jackknife1"),
                      complete = TRUE, b = 0.75, d = 2, r = 1, weights = c("estimated", "known"), ...) {
  fn <- "vcov.vemo"
  arg_dots(fn, ...)
  type <- arg_choice(fn, "type", type, gee_vcov_types)
  weights <- arg_choice(fn, "weights", weights, c("estimated", "known"))
  object <- gee_dropout_vcov_fit(object, type, weights, fn)
  complete <- arg_flag(fn, "complete", complete)
  b <- arg_number(fn, "b", b)
  if (b <= 0 || b >= 1) arg_stop(fn, "b", "must be a number inside (0, 1)")
  d <- arg_number(fn, "d", d, positive = TRUE)
  r <- arg_number(fn, "r", r)
  V <- gee_vcov_type(object, type, b, d, r, fn)
  if (!complete || !any(object$aliased)) return(V)
  nm <- names(object$coefficients)
  full <- matrix(NA_real_, length(nm), length(nm), dimnames = list(nm, nm))
  full[rownames(V), colnames(V)] <- V
  full
}

# The arguments of vcov.vemo() that the methods taking a covariance type
# hand on to it through their dots.
gee_vcov_dots <- function() setdiff(names(formals(vcov.vemo)), c("object", "type", "complete", "..."))

# vcov.vemo() of a type with those of the caller's dots that it takes (the
# caller has warned of the rest).
gee_vcov_with <- function(object, type, ...) {
  dots <- list(...)
  dots <- dots[names(dots) %in% gee_vcov_dots()]
  do.call(vcov.vemo, c(list(object, type = type, complete = FALSE), dots))
}

# use.fallback: what stats' model-selection functions pass to nobs()
nobs.vemo <- function(object, ...) {
  arg_dots("nobs.vemo", ..., used = "use.fallback")
  object$nobs
}

fitted.vemo <- function(object, ...) {
  arg_dots("fitted.vemo", ...)
  gee_need_rows(object, "fitted.vemo")
  stats::napredict(object$na.action, stats::setNames(object$fitted.values, gee_row_names(object)))
}

residuals.vemo <- function(object, type = c("response", "pearson", "working", "deviance"), ...) {
  arg_dots("residuals.vemo", ...)
  type <- arg_choice("residuals.vemo", "type", type, c("response", "pearson", "working", "deviance"))
  gee_need_rows(object, "residuals.vemo")
  y <- object$y
  mu <- object$fitted.values
  fam <- object$family
  r <- switch(type,
              response = y - mu,
              pearson = (y - mu) * sqrt(object$prior.weights) / sqrt(fam$variance(mu)),
              working = (y - mu) / fam$mu.eta(object$linear.predictors),
              deviance = .std_deviance_residuals(object))
  stats::naresid(object$na.action, stats::setNames(r, gee_row_names(object)))
}

gee_front_se <- function(object, type = "robust", V = vcov(object, type = type, complete = FALSE)) {
  se <- rep(NA_real_, length(object$coefficients))
  names(se) <- names(object$coefficients)
  d <- diag(V)
  se[rownames(V)] <- sqrt(ifelse(d >= 0, d, NA_real_))
  se
}

# The reference distribution of Wald statistics: "normal" (infinite degrees
# of freedom), "t" with K - p (clusters less estimable coefficients), t with
# a given positive number of degrees of freedom, or "satterthwaite": t with
# each coefficient's own (R/gee_df.R), a vector named by the estimable
# coefficients.  NULL follows the covariance: the normal for "robust" and
# "naive", K - p for the small-sample types (the normal when K <= p).
gee_front_ref <- function(object, df, fn, type = "robust", ...) {
  if (is.null(df))
    df <- if (type %in% c("robust", "naive") || object$n_clusters <= object$rank) "normal" else "t"
  if (is.character(df) && length(df) == 1L && !is.na(df) && df %in% c("normal", "t", "satterthwaite")) {
    if (df == "normal") return(Inf)
    if (df == "satterthwaite") {
      a <- utils::modifyList(list(b = 0.75, d = 2, r = 1), list(...)[intersect(names(list(...)), c("b", "d", "r"))])
      return(gee_df_coef(gee_df_pieces(object, type, a$b, a$d, a$r, fn)))
    }
    k <- object$n_clusters - object$rank
    if (k < 1) arg_stop(fn, "df", sprintf("\"t\" needs more clusters (%d) than coefficients (%d)",
                                          object$n_clusters, object$rank))
    return(k)
  }
  if (is.numeric(df) && length(df) == 1L && !is.na(df) && df > 0) return(as.double(df))
  arg_stop(fn, "df", "must be \"normal\", \"t\", \"satterthwaite\" or a positive number of degrees of freedom")
}

# A reference per coefficient of `nm` (NA for aliased ones under
# "satterthwaite").
gee_front_ref_of <- function(ref, nm) {
  if (length(ref) == 1L && is.null(names(ref))) return(rep(ref, length(nm)))
  unname(ref[nm])
}

# A covariance type by name, checked in the caller's name; the matrix of the
# estimable coefficients.
gee_front_vcov <- function(object, type, fn, ...) {
  type <- arg_choice(fn, "type", type, gee_vcov_types)
  V <- tryCatch(gee_vcov_with(object, type, ...),
                error = function(e) stop(sub("^vcov.vemo: ", paste0(fn, ": "), conditionMessage(e)),
                                         call. = FALSE))
  list(type = type, V = V)
}

# Words for the covariance and the reference, for print.
gee_front_ref_words <- function(type, df) {
  paste0(if (type == "robust") "robust" else gee_vcov_labels[[type]], " standard errors",
         if (length(df) > 1L || !is.null(names(df))) ", t with Satterthwaite df"
         else if (is.finite(df)) sprintf(", t with %s df", format(df)) else "")
}

confint.vemo <- function(object, parm, level = 0.95, type = "robust", df = NULL, ...) {
  arg_dots("confint.vemo", ..., used = gee_vcov_dots())
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    stop("confint.vemo: argument 'level' must be a single number between 0 and 1", call. = FALSE)
  cf <- object$coefficients
  nm <- names(cf)
  if (missing(parm)) parm <- nm
  else if (is.numeric(parm)) parm <- nm[parm]
  if (anyNA(parm) || !all(parm %in% nm))
    stop("confint.vemo: argument 'parm' names coefficients that the model does not have", call. = FALSE)
  cv <- gee_front_vcov(object, type, "confint.vemo", ...)
  ref <- gee_front_ref_of(gee_front_ref(object, df, "confint.vemo", cv$type, ...), parm)
  a <- (1 - level) / 2
  z <- stats::qt(1 - a, ref)
  se <- gee_front_se(object, V = cv$V)[parm]
  ci <- cbind(cf[parm] - z * se, cf[parm] + z * se)
  dimnames(ci) <- list(parm, paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                                          digits = 3), "%"))
  ci
}

summary.vemo <- function(object, type = "robust", df = NULL, ...) {
  arg_dots("summary.vemo", ..., used = gee_vcov_dots())
  cf <- object$coefficients
  cv <- gee_front_vcov(object, type, "summary.vemo", ...)
  ref <- gee_front_ref(object, df, "summary.vemo", cv$type, ...)
  satt <- !is.null(names(ref))
  se_n <- gee_front_se(object, "naive")
  se_r <- gee_front_se(object, V = cv$V)
  z <- cf / se_r
  tab <- if (cv$type == "robust" && !satt && !is.finite(ref))
    cbind(Estimate = cf, `Naive S.E.` = se_n, `Robust S.E.` = se_r,
          `Robust z` = z, `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  else if (satt) {
    dfs <- gee_front_ref_of(ref, names(cf))
    tab <- cbind(cf, se_n, se_r, z, dfs, 2 * stats::pt(-abs(z), dfs))
    colnames(tab) <- c("Estimate", "Naive S.E.", sprintf("S.E. (%s)", cv$type), "t value", "df", "Pr(>|t|)")
    tab
  } else {
    tab <- cbind(cf, se_n, se_r, z, if (is.finite(ref)) 2 * stats::pt(-abs(z), ref) else 2 * stats::pnorm(-abs(z)))
    colnames(tab) <- c("Estimate", "Naive S.E.", sprintf("S.E. (%s)", cv$type),
                       if (is.finite(ref)) "t value" else "z value",
                       if (is.finite(ref)) "Pr(>|t|)" else "Pr(>|z|)")
    tab
  }
  keep <- c("call", "family", "corstr", "corstr_code", "alpha", "alpha_gap", "time_unit",
            "scale", "scale.fix", "iterations", "converged", "aliased", "nobs", "n_clusters",
            "cluster_sizes", "criterion")
  out <- object[keep]
  out$alpha_held <- object$alpha_held
  out$coefficients <- tab
  # QIC() of the fit (a pass over its rows; none for a fit that keeps none,
  # nor for a failed one).  The engine's own criterion stays in $criterion,
  # unprinted.
  out$QIC <- if (is.null(object$held) && !gee_fit_failed(object)) gee_dropout_qic(object) else NA_real_
  out$time_units <- object$time_units
  out$dropout_note <- object$dropout_note
  out$vcov_type <- cv$type
  out$df <- ref
  class(out) <- "summary.vemo"
  out
}

print.summary.vemo <- function(x, digits = max(3L, getOption("digits") - 3L),
                               signif.stars = getOption("show.signif.stars"), ...) {
  arg_dots("print.summary.vemo", ...)
  digits <- arg_digits("print.summary.vemo", "digits", digits)
  signif.stars <- arg_flag("print.summary.vemo", "signif.stars", signif.stars)
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(gee_front_header(x), sep = "\n")
  type <- if (is.null(x$vcov_type)) "robust" else x$vcov_type
  ref <- if (is.null(x$df)) Inf else x$df
  satt <- !is.null(names(ref))
  if (type == "robust" && !satt && !is.finite(ref)) cat("\nCoefficients (z and p from the robust standard errors):\n")
  else cat(sprintf("\nCoefficients (%s and p from the %s):\n", if (satt || is.finite(ref)) "t" else "z",
               gee_front_ref_words(type, ref)))
  stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                      has.Pvalue = TRUE, P.values = TRUE, cs.ind = 1:3, tst.ind = 4L,
                      na.print = "NA")
  cat("\n")
  cat(c(gee_front_alpha_lines(x, digits), gee_front_scale_line(x, digits),
        gee_front_size_line(x), front_units_line(x),
        if (!is.null(x$QIC) && !is.na(x$QIC)) sprintf("QIC: %s", format(signif(x$QIC, digits))),
        gee_front_conv_line(x), gee_front_notes(x)), sep = "\n")
  cat("\n")
  invisible(x)
}

# Design, offset of new data, as the fit built them.
gee_front_newdesign <- function(object, newdata, na.action) {
  tt <- stats::delete.response(object$terms)
  m <- tryCatch(stats::model.frame(tt, newdata, na.action = na.action, xlev = object$xlevels),
                error = function(e)
                  stop(sprintf("predict.vemo: argument 'newdata' does not fit the model: %s",
                               conditionMessage(e)), call. = FALSE))
  X <- stats::model.matrix(tt, m, contrasts.arg = object$contrasts)
  list(X = X, offset = front_new_offset(object, m, newdata), na.action = attr(m, "na.action"))
}

predict.vemo <- function(object, newdata, type = c("link", "response"), se.fit = FALSE,
                         na.action = stats::na.pass, vcov.type = "robust", ...) {
  arg_dots("predict.vemo", ..., used = gee_vcov_dots())
  type <- arg_choice("predict.vemo", "type", type, c("link", "response"))
  se.fit <- arg_flag("predict.vemo", "se.fit", se.fit)
  vcov.type <- arg_choice("predict.vemo", "vcov.type", vcov.type, gee_vcov_types)
  na.action <- arg_na_action("predict.vemo", "na.action", na.action)
  keep <- !object$aliased
  if (missing(newdata) || is.null(newdata)) {
    gee_need_rows(object, "predict.vemo")
    X <- stats::model.matrix(object$terms, stats::model.frame(object), contrasts.arg = object$contrasts)
    eta <- stats::setNames(object$linear.predictors, gee_row_names(object))
    nas <- object$na.action
  } else {
    if (!is.data.frame(newdata) && !is.list(newdata))
      stop("predict.vemo: argument 'newdata' must be a data frame", call. = FALSE)
    nd <- gee_front_newdesign(object, newdata, na.action)
    X <- nd$X
    b <- object$coefficients
    b[!keep] <- 0
    eta <- drop(X %*% b) + nd$offset
    names(eta) <- rownames(X)
    nas <- nd$na.action
  }
  fit <- if (type == "link") eta else object$family$linkinv(eta)
  names(fit) <- names(eta)
  if (!se.fit) return(stats::napredict(nas, fit))
  Xk <- X[, keep, drop = FALSE]
  V <- if (vcov.type == "robust") object$vcov_robust else {
    cv <- tryCatch(gee_vcov_with(object, vcov.type, ...),
                   error = function(e) stop(sub("^vcov.vemo: argument 'type'", "predict.vemo: argument 'vcov.type'",
                                                conditionMessage(e)), call. = FALSE))
  }
  se <- sqrt(pmax(rowSums((Xk %*% V) * Xk), 0))
  if (type == "response") se <- abs(object$family$mu.eta(eta)) * se
  names(se) <- names(fit)
  list(fit = stats::napredict(nas, fit), se.fit = stats::napredict(nas, se))
}

# Robust Wald statistic of the coefficients `cols` (names) being zero.
gee_front_wald <- function(b, V, cols) {
  if (!length(cols)) return(c(df = 0, chisq = NA_real_))
  Vs <- V[cols, cols, drop = FALSE]
  bs <- b[cols]
  st <- tryCatch(drop(crossprod(bs, solve(Vs, bs))), error = function(e) NA_real_)
  c(df = length(cols), chisq = st)
}

anova.vemo <- function(object, ..., type = "robust", test = c("Chisq", "F"), df = NULL) {
  fits <- c(list(object), list(...))
  is_fit <- vapply(fits, inherits, logical(1), what = "vemo")
  if (!all(is_fit))
    stop("anova.vemo: all arguments must be fits of vemo()", call. = FALSE)
  for (f in fits) gee_need_rows(f, "anova.vemo")
  type <- arg_choice("anova.vemo", "type", type, gee_vcov_types)
  test <- arg_choice("anova.vemo", "test", test, c("Chisq", "F"))
  if (!is.null(df) && test == "Chisq")
    arg_stop("anova.vemo", "df", "sets the denominator of test = \"F\"; the chi-squared test takes none")
  if (is.null(df)) df <- "t"
  if (length(fits) == 1L) return(gee_front_anova_terms(object, type, test, df))
  gee_front_anova_nested(fits, vapply(as.list(substitute(list(object, ...)))[-1L],
                                      function(e) paste(deparse(e), collapse = ""), ""), type, test, df)
}

# The table's columns: chi-squared (the default) or F = W / q on (q, K - p)
# (or the denominator asked for); under "satterthwaite" F and its
# denominator are the Hotelling T^2 approximation's (`f`, `den`).
gee_front_anova_cols <- function(df, chi, test, den, f = chi / df) {
  if (test == "Chisq")
    return(data.frame(Df = df, Chisq = chi,
                      `Pr(>Chisq)` = ifelse(df > 0, stats::pchisq(chi, df, lower.tail = FALSE), NA),
                      check.names = FALSE))
  data.frame(Df = df, F = f, Den.Df = den,
             `Pr(>F)` = ifelse(df > 0, stats::pf(f, df, den, lower.tail = FALSE), NA), check.names = FALSE)
}

gee_front_anova_head <- function(type, test, what, df = "t") {
  if (type == "robust" && test == "Chisq") return(paste("Robust Wald tests", what))
  ref <- if (test != "F") "chi-squared"
         else if (identical(df, "satterthwaite")) "F on (q, Hotelling T^2 approximate) df"
         else if (identical(df, "t")) "F on (q, K - p) df"
         else if (identical(df, "normal")) "F on (q, Inf) df"
         else sprintf("F on (q, %s) df", format(df))
  sprintf("Wald tests %s: %s covariance, %s reference", what, gee_vcov_labels[[type]], ref)
}

# The F columns of Wald statistics `chi` on `q` coefficients each (`cols`,
# names of estimable ones) of one fit under the reference `df`.
gee_front_anova_f <- function(fit, type, df, cols, q, chi) {
  if (!identical(df, "satterthwaite")) {
    den <- gee_front_ref(fit, df, "anova.vemo", type)
    return(list(f = chi / q, den = rep(den, length(q))))
  }
  pc <- gee_df_pieces(fit, type, fn = "anova.vemo")
  out <- vapply(seq_along(cols), function(i) {
    if (!q[i] || is.na(chi[i])) return(c(F = NA_real_, den = NA_real_))
    C <- diag(pc$p)[match(cols[[i]], pc$names), , drop = FALSE]
    gee_df_wald(pc, C, chi[i])
  }, c(F = 0, den = 0))
  list(f = out["F", ], den = out["den", ])
}

gee_front_anova_terms <- function(object, type = "robust", test = "Chisq", df = "t") {
  labs <- attr(object$terms, "term.labels")
  X <- stats::model.matrix(object$terms, stats::model.frame(object), contrasts.arg = object$contrasts)
  asg <- attr(X, "assign")
  est <- names(object$coefficients)[!object$aliased]
  b <- object$coefficients
  V <- gee_front_vcov(object, type, "anova.vemo")$V
  cols <- lapply(seq_along(labs), function(i) intersect(colnames(X)[asg == i], est))
  rows <- lapply(cols, function(cl) gee_front_wald(b, V, cl))
  q <- vapply(rows, `[[`, 0, "df")
  chi <- vapply(rows, `[[`, 0, "chisq")
  tab <- if (test == "F") {
    fx <- gee_front_anova_f(object, type, df, cols, q, chi)
    gee_front_anova_cols(q, chi, test, fx$den, fx$f)
  } else gee_front_anova_cols(q, chi, test, NA)
  rownames(tab) <- labs
  structure(tab, heading = c(paste0(gee_front_anova_head(type, test, "of each term (all other terms in the model)",
                                                         df), "\n"),
                             sprintf("Response: %s", deparse(object$formula[[2L]]))),
            class = c("anova", "data.frame"))
}

gee_front_anova_nested <- function(fits, labels, type = "robust", test = "Chisq", df = "t") {
  est <- lapply(fits, function(f) names(f$coefficients)[!f$aliased])
  ord <- order(lengths(est))
  fits <- fits[ord]; est <- est[ord]; labels <- labels[ord]
  n <- vapply(fits, nobs, 0)
  if (length(unique(n)) != 1L)
    stop("anova.vemo: the fits use different numbers of observations", call. = FALSE)
  ys <- lapply(fits, `[[`, "y")
  if (!all(vapply(ys[-1L], function(y) isTRUE(all.equal(unname(y), unname(ys[[1L]]))), TRUE)))
    stop("anova.vemo: the fits have different responses", call. = FALSE)
  k <- length(fits)
  q <- chi <- den <- f <- rep(NA_real_, k)
  for (i in seq_len(k)[-1L]) {
    if (!all(est[[i - 1L]] %in% est[[i]]))
      stop(sprintf("anova.vemo: the fits are not nested: %s has coefficients that %s lacks",
                   labels[i - 1L], labels[i]), call. = FALSE)
    V <- gee_front_vcov(fits[[i]], type, "anova.vemo")$V
    cl <- setdiff(est[[i]], est[[i - 1L]])
    w <- gee_front_wald(fits[[i]]$coefficients, V, cl)
    q[i] <- w[["df"]]
    chi[i] <- w[["chisq"]]
    if (test == "F") {
      fx <- gee_front_anova_f(fits[[i]], type, df, list(cl), q[i], chi[i])
      f[i] <- fx$f
      den[i] <- fx$den
    }
  }
  tab <- cbind(Coefs = lengths(est), gee_front_anova_cols(q, chi, test, den, f))
  if (test == "Chisq") tab$`Pr(>Chisq)` <- stats::pchisq(chi, q, lower.tail = FALSE)
  forms <- vapply(fits, function(f) paste(deparse(f$formula), collapse = " "), "")
  rownames(tab) <- labels
  structure(tab, heading = c(paste0(gee_front_anova_head(type, test,
                                                         "between nested fits (covariance of the larger fit)", df),
                                    "\n"),
                             paste0(labels, ": ", forms, collapse = "\n"), ""),
            class = c("anova", "data.frame"))
}

# The estimating functions of the clusters, for the sandwich package's
# sandwich() and vcovCL(): one row per row of the fit, where cluster i's
# score U_i = D_i' V_i^-1 e_i sits on its first row and every other row is
# zero.  Cross-products of the rows and sums of them by cluster (or by any
# grouping of whole clusters) are then those of the clusters' scores.
estfun.vemo <- function(x, ...) {
  arg_dots("estfun.vemo", ...)
  gee_need_rows(x, "estfun.vemo")
  a <- gee_vcov_arrays(x)
  res <- gee_vcov_call(a, "robust", scores = TRUE)
  gee_vcov_check(res, a, "robust", "estfun.vemo")
  out <- matrix(0, length(x$y), ncol(a$X), dimnames = list(gee_row_names(x), colnames(a$X)))
  first <- a$rows[!duplicated(a$key)]
  out[first, ] <- res$scores
  out
}

# The inverse of the mean information, n M with n the rows of estfun().
bread.vemo <- function(x, ...) {
  arg_dots("bread.vemo", ...)
  gee_need_rows(x, "bread.vemo")
  a <- gee_vcov_arrays(x)
  res <- gee_vcov_call(a, "naive")
  gee_vcov_check(res, a, "naive", "bread.vemo")
  length(x$y) * res$naive
}
