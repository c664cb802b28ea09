# Methods for fits of vemo(): print, the accessors, vcov() and residuals
# (summary() and confint() in R/vemo_summary.R, predict() and anova() in
# R/vemo_anova.R).  Tests and intervals use the robust (sandwich)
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
