# Criteria for choosing the working correlation (and the mean model) of
# vemo fits: QIC and QICu (Pan 2001), CIC (Hin and Wang 2009) and the
# Rotnitzky-Jewell criterion.  Every term is free of the units of y: the
# quasi-likelihood of the families with a free scale is divided by a scale
# estimate, and the penalty's independence information carries the same
# scale, so that it cancels against the robust covariance's units.

# Quasi-likelihood terms per observation, by the variance function, each up
# to a function of y alone; Gamma's and the inverse Gaussian's are -d(y, mu) / 2
# so that a change of units leaves them alone.  (Terms are zeroed by index
# rather than with ifelse(), which costs several passes over the rows; the
# numbers are the same.)
qic_quasi <- function(variance, y, mu) {
  when <- function(keep, v) {
    v[!keep] <- 0
    v
  }
  switch(gee_family_table$name[match(variance, gee_family_table$code)],
         gaussian = -(y - mu)^2 / 2,
         binomial = when(y > 0, y * log(mu)) + when(y < 1, (1 - y) * log1p(-mu)),
         poisson = when(y > 0, y * log(mu)) - mu,
         Gamma = log(y / mu) - (y - mu) / mu,
         # the integral of (y - t) / t^3 up to mu, -y / (2 mu^2) + 1 / mu, less 1 / (2 y)
         inverse.gaussian = -(y - mu)^2 / (2 * y * mu^2))
}

# The four criteria of one fit, with the pieces they are made of.
qic_one <- function(object, phi = NULL) {
  fam <- object$family
  a <- gee_vcov_arrays(object)
  p <- ncol(a$X)
  mu <- fam$linkinv(drop(a$X %*% a$beta) + a$off)
  # the scale: 1 for binomial and Poisson (and fixed scales); else the
  # Pearson moment estimate at the fit's coefficients under independence
  # (quasipoisson and quasibinomial fits are the poisson and binomial fits, and take their criteria)
  v <- a$fam$variance
  free <- !(v %in% family_code[c("binomial", "poisson")]) && !object$scale.fix
  if (!free) phi <- 1
  else if (is.null(phi)) phi <- sum(a$w * (a$y - mu)^2 / fam$variance(mu)) / (length(mu) - p)
  ql <- sum(a$w * qic_quasi(v, a$y, mu)) / phi
  # the independence information at the fit's coefficients, sum D' A^-1 D / phi
  ind <- a
  ind$code <- corr_code[["independence"]]
  ind$alpha <- 0
  ind$scale <- 1
  res <- gee_vcov_call(ind, "naive")
  if (res$failure != 0L) return(c(QIC = NA, QICu = NA, CIC = NA, RJ = NA, quasi = ql, scale = phi, p = p))
  omega <- solve(res$naive) / phi
  Vr <- object$vcov_robust
  cic <- sum(diag(omega %*% Vr))
  Q <- solve(object$vcov_naive, Vr)
  rj <- sqrt((1 - sum(diag(Q)) / p)^2 + (1 - sum(diag(Q %*% Q)) / p)^2)
  c(QIC = -2 * ql + 2 * cic, QICu = -2 * ql + 2 * p, CIC = cic, RJ = rj, quasi = ql, scale = phi, p = p)
}

# Whether a fit's estimates or covariances are not finite (a failed fit).
gee_fit_failed <- function(f) !all(is.finite(c(f$coefficients[!f$aliased], f$vcov_robust, f$vcov_naive)))

QIC.vemo <- function(object, ...) {
  fits <- c(list(object), list(...))
  if (!all(vapply(fits, inherits, logical(1), what = "vemo")))
    stop("QIC.vemo: all arguments must be fits of vemo()", call. = FALSE)
  for (f in fits) gee_need_rows(f, "QIC.vemo")
  for (f in fits) gee_dropout_refuse(f, "QIC.vemo", "QIC is")
  # a failed fit has no criterion: its estimates would reach the covariance pass
  for (i in seq_along(fits)) {
    if (gee_fit_failed(fits[[i]]))
      stop(sprintf(paste0("QIC.vemo: fit %d failed (its coefficients or their covariances ",
                          "are not finite): it has no criterion"), i), call. = FALSE)
  }
  if (length(fits) == 1L) return(qic_one(object)[c("QIC", "QICu", "CIC", "RJ")])
  labels <- vapply(as.list(substitute(list(object, ...)))[-1L],
                   function(e) paste(deparse(e), collapse = ""), "")
  labels <- make.unique(labels)  # the same fit twice, or long calls cut alike
  n <- vapply(fits, nobs, 0)
  if (length(unique(n)) != 1L)
    warning("QIC.vemo: the fits use different numbers of observations; their criteria do not compare",
            call. = FALSE)
  # fits with a free scale share that of the fit with the most coefficients,
  # so that the quasi-likelihoods of different mean models compare
  big <- fits[[which.max(vapply(fits, function(f) f$rank, 0))]]
  phi <- qic_one(big)[["scale"]]
  tab <- t(vapply(fits, qic_one, numeric(7), phi = phi))
  out <- data.frame(df = vapply(fits, function(f) f$rank, 0),
                    corstr = vapply(fits, `[[`, "", "corstr"),
                    QIC = tab[, "QIC"], QICu = tab[, "QICu"], CIC = tab[, "CIC"], RJ = tab[, "RJ"],
                    row.names = labels, stringsAsFactors = FALSE)
  class(out) <- c("vemo_qic", "data.frame")
  out
}

print.vemo_qic <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.vemo_qic", ...)
  digits <- arg_digits("print.vemo_qic", "digits", digits)
  cat("Working-correlation and mean-model criteria (smaller is better; RJ near 0 fits)\n\n")
  best <- function(v) ifelse(is.finite(v) & v == min(v, na.rm = TRUE), "*", "")
  y <- x
  class(y) <- "data.frame"
  for (v in c("QIC", "QICu", "CIC", "RJ")) y[[v]] <- paste0(format(signif(x[[v]], digits)), best(x[[v]]))
  print.data.frame(y, right = TRUE)
  cat("\n* smallest of its column\n")
  invisible(x)
}

# A fit of estimating equations has no likelihood: logLik(), and with it
# AIC() and BIC(), which call it, say what to use instead.
logLik.vemo <- function(object, ...) {
  arg_fail("logLik.vemo", paste0("a vemo() fit solves estimating equations and has no likelihood ",
                                 "(nor AIC or BIC); compare fits with QIC()"))
}
