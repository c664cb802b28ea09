# Likelihood-ratio comparison of nested likelihood fits (vemo_gaussian,
# vemo_bivariate).  Nesting is checked, not assumed: the smaller mean model
# must lie in the span of the larger one, and the covariance models must be
# one of the nestings below.  A null value on the boundary of the larger
# model's range (theta = 0 for compound symmetry inside the damped
# exponential, gamma12 = 0 for two series without cross-correlation) makes
# the chi-squared reference wrong; a 50:50 mixture of chi-squares with k - 1
# and k degrees of freedom is used instead, as the literature on such tests
# gives.  Fits that are not nested get their AIC and BIC without a test;
# one fit gets a Wald test of each of its terms.

# df (one fit): F tests of the terms on that reference (R/lik_df.R).
anova.vemo_gaussian <- function(object, ..., df = NULL)
  .vl_anova(object, list(...), substitute(list(object, ...)), df)

anova.vemo_bivariate <- function(object, ...) .vl_anova(object, list(...), substitute(list(object, ...)))

.vl_anova <- function(object, more, labels_call, df = NULL) {
  fn <- paste0("anova.", class(object)[1L])
  if (!is.null(df) && length(more))
    arg_stop(fn, "df", "sets the denominator of the Wald F tests of one fit's terms; a comparison of fits takes none")
  fits <- c(list(object), more)
  ok <- vapply(fits, function(f) inherits(f, c("vemo_gaussian", "vemo_bivariate")), NA)
  if (!all(ok)) arg_fail(fn, "all arguments must be fits of vemo_gaussian() or vemo_bivariate()")
  # the arguments as written, when they are short expressions (not the
  # objects themselves, as do.call passes them)
  exprs <- as.list(labels_call)[-1L]
  labels <- vapply(seq_along(exprs), function(i) {
    e <- exprs[[i]]
    txt <- if (is.name(e) || is.call(e)) deparse(e, width.cutoff = 60L) else ""
    if (length(txt) == 1L && nzchar(txt) && nchar(txt) <= 40L) txt else sprintf("fit %d", i)
  }, "")
  labels <- make.unique(labels, sep = " ")
  if (length(fits) < 2L) return(.vl_anova_terms(fn, object, df))
  y <- lapply(fits, function(f) f$fitted.values + f$residuals)
  n <- vapply(y, length, 0L)
  if (any(n != n[1L])) arg_fail(fn, "the fits use different numbers of observations")
  sc <- max(abs(y[[1L]]), 1)
  if (any(vapply(y, function(v) max(abs(v - y[[1L]])) > 1e-8 * sc, NA)))
    arg_fail(fn, "the fits have different responses (or the same data in a different row order)")
  meth <- vapply(fits, function(f) if (identical(f$method, "REML")) "REML" else "ML", "")
  if (length(unique(meth)) > 1L) arg_fail(fn, "the fits mix ML and REML; compare fits of one method")
  X <- lapply(fits, .vl_fit_design)
  if (meth[1L] == "REML") {
    same <- vapply(X, function(x) .vl_spans(x, X[[1L]]) && .vl_spans(X[[1L]], x), NA)
    if (!all(same))
      arg_fail(fn, paste0("restricted likelihoods of fits with different fixed effects are not comparable; ",
                          "refit with method = \"ML\""))
  }
  ll <- vapply(fits, function(f) as.numeric(stats::logLik(f)), 0)
  df <- vapply(fits, function(f) as.numeric(attr(stats::logLik(f), "df")), 0)
  # BIC's number of observations as logLik gives it (N - p under REML, as gls)
  n_bic <- as.numeric(attr(stats::logLik(fits[[1L]]), "nobs"))
  o <- order(df, -ll)
  given <- list(ll = ll, df = df, labels = labels)
  fits <- fits[o]; X <- X[o]; ll <- ll[o]; df <- df[o]; labels <- labels[o]
  k <- length(fits)
  # fits that are not nested one in the next are compared by AIC and BIC alone
  why <- .vl_not_nested(fits, X, df, labels)
  if (!is.null(why)) return(.vl_anova_criteria(given$ll, given$df, n_bic, given$labels, meth[1L], why))
  stat <- pv <- rep(NA_real_, k)
  notes <- character(0)
  for (i in seq_len(k)[-1L]) {
    a <- fits[[i - 1L]]; b <- fits[[i]]
    nest <- .vl_cov_nested(a, b)
    d <- df[i] - df[i - 1L]
    stat[i] <- max(2 * (ll[i] - ll[i - 1L]), 0)
    test <- sprintf("%d vs %d", i - 1L, i)
    if (nest$boundary) {
      pv[i] <- 0.5 * stats::pchisq(stat[i], d, lower.tail = FALSE) +
        0.5 * (if (d > 1) stats::pchisq(stat[i], d - 1, lower.tail = FALSE) else as.numeric(stat[i] <= 0))
      notes <- c(notes, sprintf(paste0("%s: the null value (%s) is on the boundary of the parameter space; ",
                                       "the p-value uses a 50:50 mixture of chi-squares with %d and %d df%s"),
                                test, nest$what, d - 1L, d, nest$extra))
    } else {
      pv[i] <- stats::pchisq(stat[i], d, lower.tail = FALSE)
    }
  }
  tab <- data.frame(Model = seq_len(k), df = df, AIC = -2 * ll + 2 * df,
                    BIC = -2 * ll + log(n_bic) * df, logLik = ll, L.Ratio = stat,
                    `p-value` = pv, check.names = FALSE, row.names = labels)
  head <- paste0("Likelihood-ratio comparison of nested fits (", if (meth[1L] == "REML") "restricted " else "",
                 "likelihoods); each model is tested against the one above it\n")
  if (length(notes)) head <- c(head, paste0("Note: ", notes, "\n"))
  structure(tab, heading = head, class = c("anova", "data.frame"))
}

# Why the fits (in order of their parameters) are not nested each in the
# next one; NULL when they are.
.vl_not_nested <- function(fits, X, df, labels) {
  for (i in seq_along(fits)[-1L]) {
    if (df[i] <= df[i - 1L])
      return(sprintf("%s and %s have the same number of parameters", labels[i - 1L], labels[i]))
    if (!.vl_spans(X[[i - 1L]], X[[i]]))
      return(sprintf("the mean model of %s is not contained in that of %s", labels[i - 1L], labels[i]))
    if (is.null(.vl_cov_nested(fits[[i - 1L]], fits[[i]])))
      return(sprintf("the covariance model of %s is not a special case of that of %s", labels[i - 1L], labels[i]))
  }
  NULL
}

# The table of fits that are not nested: their criteria, in the order given,
# without a test (a likelihood ratio has no reference distribution there).
.vl_anova_criteria <- function(ll, df, n, labels, method, why) {
  tab <- data.frame(Model = seq_along(ll), df = df, AIC = -2 * ll + 2 * df, BIC = -2 * ll + log(n) * df,
                    logLik = ll, check.names = FALSE, row.names = labels)
  head <- c(sprintf("Comparison of fits that are not nested (%s), by AIC and BIC%s; no test\n", why,
                    if (method == "REML") " of the restricted likelihoods" else ""))
  structure(tab, heading = head, class = c("anova", "data.frame"))
}

# One fit: a Wald test of each term (its estimable columns of the design,
# all other terms in the model), on the fit's model-based covariance, with
# the chi-squared reference; with df, F tests on (q, the reference's
# denominator df) (Kenward-Roger's: its scaled F on its adjusted covariance).
.vl_anova_terms <- function(fn, object, df = NULL) {
  labs <- attr(object$terms, "term.labels")
  if (!length(labs)) arg_fail(fn, "the model has no terms to test; give two or more fits to compare")
  ref <- if (!is.null(df)) .vl_df_ref(object, df, NULL, fn)
  if (is.null(ref) || ref$kind == "none") {
    w <- .drop1_wald(object, labs, stats::vcov(object))
    tab <- gee_front_anova_cols(w$df, w$chisq, "Chisq", NA)
    what <- ""
  } else {
    X <- stats::model.matrix(object$terms, object$model, contrasts.arg = object$contrasts)
    asg <- attr(X, "assign")
    b <- object$coefficients[!object$aliased]
    fx <- vapply(labs, function(tt) {
      cols <- match(intersect(colnames(X)[asg == match(tt, labs)], names(b)), names(b))
      if (!length(cols)) return(c(q = 0, F = NA_real_, den = NA_real_))
      c(q = length(cols), .vl_df_wald(ref, diag(length(b))[cols, , drop = FALSE], b))
    }, c(q = 0, F = 0, den = 0))
    tab <- gee_front_anova_cols(fx["q", ], NA, "F", fx["den", ], fx["F", ])
    what <- if (is.null(ref$pieces)) sprintf("; F on (q, %s) df", format(ref$df))
            else if (ref$kind == "satterthwaite") "; F on (q, Satterthwaite) df"
            else "; Kenward-Roger adjusted, scaled F on (q, Kenward-Roger) df"
  }
  rownames(tab) <- labs
  cov <- if (identical(object$method, "REML")) "generalized least-squares" else "observed information"
  structure(tab, heading = c(sprintf("Wald tests of each term (all other terms in the model; %s covariance%s)\n",
                                     cov, what),
                             sprintf("Response: %s", paste(deparse(object$terms[[2L]]), collapse = " "))),
            class = c("anova", "data.frame"))
}

# Whether the columns of a lie in the span of those of b.
.vl_spans <- function(a, b) {
  if (nrow(a) != nrow(b)) return(FALSE)
  q <- qr(b)
  res <- a - qr.fitted(q, a)
  all(abs(res) <= 1e-8 * pmax(1, abs(a)))
}

# The variance group of each row of a Gaussian fit, in the caller's order:
# its variance groups, the visits for the unstructured covariance (a
# variance per visit), NULL for a common variance.
.vl_var_groups <- function(f) {
  if (identical(f$correlation, "unstructured")) return(f$visits$pos)
  if (is.null(f$visits$variance)) NULL else f$visits$grp
}

# How the covariance model of fit a is a special case of that of fit b:
# NULL when it is not; else whether the null value is on the boundary, and
# what it is.  For two Gaussian fits the covariance sigma2 D R D nests
# when both of its parts do:
# - the variances: a's groups join b's (a's variance constant within each
#   of b's groups; the unstructured covariance has a group per visit), and
#   a common variance lies in any groups;
# - the correlations: the same structure, where b holds no value a does
#   not take; cs in dec (theta = 0, on the boundary); cs in toeplitz and
#   unstructured (one rho for every lag, or pair), ar1 in toeplitz
#   (rho_m = rho^m) and unstructured, toeplitz in unstructured; dec in
#   unstructured on the same times (a correlation for each pair of times).
#   Structures over visits nest only on the same visits: each row at the
#   same position in both fits.
# Values b holds (its `fixed`) must hold in a, by name; the parameters a
# fit holds at 0 because no pair of rows informs them do not enter its
# likelihood and are no constraint.
.vl_cov_nested <- function(a, b) {
  held <- function(f) if (is.null(f$fixed)) numeric(0) else f$fixed
  if (inherits(a, "vemo_gaussian") && inherits(b, "vemo_gaussian")) {
    if (!identical(as.vector(a$cluster), as.vector(b$cluster))) return(NULL)
    ga <- .vl_var_groups(a); gb <- .vl_var_groups(b)
    if (!is.null(ga) && (is.null(gb) || any(tapply(ga, gb, function(v) length(unique(v))) != 1L)))
      return(NULL)
    ca <- a$correlation; cb <- b$correlation
    if (ca %in% .vg_visit_corrs && cb %in% .vg_visit_corrs &&
        !identical(as.integer(a$visits$pos), as.integer(b$visits$pos))) return(NULL)
    ha <- held(a); hb <- held(b)
    # b's held values must hold in a too
    if (length(hb)) {
      va <- c(a$corpar)[names(hb)]
      if (anyNA(va) || any(abs(va - hb) > 1e-10)) return(NULL)
    }
    if (ca == cb) {
      extra <- setdiff(names(ha), names(hb))
      if (!length(extra)) return(list(boundary = FALSE, what = "", extra = ""))
      bnd <- extra %in% "theta" & ha[extra] == 0
      return(list(boundary = any(bnd), what = paste(sprintf("%s = %s", extra, format(ha[extra])), collapse = ", "),
                  extra = ""))
    }
    if (ca == "cs" && cb == "dec") {
      if (!"theta" %in% names(hb) && !(length(ha) && "rho" %in% names(ha) && ha[["rho"]] < 0))
        return(list(boundary = TRUE, what = "theta = 0: compound symmetry", extra = ""))
      if ("theta" %in% names(hb) && hb[["theta"]] == 0) return(list(boundary = FALSE, what = "", extra = ""))
      return(NULL)
    }
    within <- list(toeplitz = c("cs", "ar1"), unstructured = c("cs", "ar1", "toeplitz", "dec"))
    if (!(ca %in% within[[cb]])) return(NULL)
    if (ca == "dec" && !(isTRUE(a$time_given) && isTRUE(b$time_given) && is.null(b$visits$time_levels) &&
                         isTRUE(all(as.numeric(a$time) == as.numeric(b$time))))) return(NULL)
    return(list(boundary = FALSE, what = "", extra = ""))
  }
  if (inherits(a, "vemo_gaussian") && inherits(b, "vemo_bivariate")) {
    # a's clusters must each lie within one subject and one series of b
    cell <- paste(b$cluster, as.integer(b$series))
    if (any(tapply(cell, a$cluster, function(v) length(unique(v))) != 1L)) return(NULL)
    return(list(boundary = TRUE,
                what = "gamma12 = 0 with equal parameters of the two series",
                extra = paste0("; theta12 and theta21 are not identified under the null, so the ",
                               "reference is approximate")))
  }
  if (inherits(a, "vemo_bivariate") && inherits(b, "vemo_bivariate")) {
    # the same covariance model on the same rows: the mean models decide
    same <- identical(as.vector(a$cluster), as.vector(b$cluster)) &&
      identical(as.integer(a$series), as.integer(b$series)) &&
      isTRUE(all(as.numeric(a$time) == as.numeric(b$time))) && identical(a$held, b$held)
    if (same) return(list(boundary = FALSE, what = "", extra = ""))
  }
  NULL
}
