# drop1() of the three fits: each term that can be left out (the
# marginality of drop.scope(), or the terms of `scope`) tested on its own.
# A vemo() fit has no likelihood, so its terms take Wald tests on the
# covariance of `type`.  The likelihood fits take likelihood-ratio tests by
# refitting without the term under ML; a REML fit takes Wald tests, since
# restricted likelihoods of different fixed effects are not comparable.

drop1.vemo <- function(object, scope, type = "robust", test = c("Chisq", "F"), ...) {
  fn <- "drop1.vemo"
  gee_need_rows(object, fn)
  type <- arg_choice(fn, "type", type, gee_vcov_types)
  test <- arg_choice(fn, "test", test, c("Chisq", "F"))
  scope <- .drop1_scope(fn, object, if (!missing(scope)) scope)
  V <- gee_front_vcov(object, type, fn)$V
  w <- .drop1_wald(object, scope, V)
  den <- if (test == "F") gee_front_ref(object, "t", fn) else NA
  tab <- gee_front_anova_cols(w$df, w$chisq, test, den)
  rownames(tab) <- scope
  .drop1_table(tab, paste0("Single term deletions: ", gee_front_anova_head(type, test, "of each term")), object)
}

drop1.vemo_gaussian <- function(object, scope, test = c("LRT", "Wald"), ...)
  .drop1_lik("drop1.vemo_gaussian", object, if (!missing(scope)) scope, if (!missing(test)) test)

drop1.vemo_bivariate <- function(object, scope, test = c("LRT", "Wald"), ...)
  .drop1_lik("drop1.vemo_bivariate", object, if (!missing(scope)) scope, if (!missing(test)) test)

.drop1_lik <- function(fn, object, scope, test) {
  reml <- identical(object$method, "REML")
  # "Chisq" is the likelihood-ratio test's other name, as in drop1.glm
  test <- if (is.null(test)) { if (reml) "Wald" else "LRT" }
          else arg_choice(fn, "test", test, c("LRT", "Chisq", "Wald"))
  if (test == "Chisq") test <- "LRT"
  if (test == "LRT" && reml)
    arg_stop(fn, "test", paste0("\"LRT\" compares likelihoods of different fixed effects, which restricted ",
                                "likelihoods are not: refit with method = \"ML\" (or take test = \"Wald\")"))
  scope <- .drop1_scope(fn, object, scope)
  if (test == "Wald") {
    w <- .drop1_wald(object, scope, stats::vcov(object))
    tab <- gee_front_anova_cols(w$df, w$chisq, "Chisq", NA)
    rownames(tab) <- scope
    cov <- if (reml) "generalized least-squares" else "observed information"
    return(.drop1_table(tab, sprintf("Single term deletions: Wald tests of each term (%s covariance), chi-squared",
                                     cov), object))
  }
  ll0 <- stats::logLik(object)
  env <- environment(object$terms)
  if (is.null(env)) env <- parent.frame(2L)
  fits <- lapply(scope, function(tt) {
    cl <- stats::update(object, stats::as.formula(paste("~ . -", tt)), evaluate = FALSE)
    f <- tryCatch(eval(cl, env), error = function(e)
      arg_fail(fn, "the fit without %s failed: %s", tt, conditionMessage(e)))
    if (stats::nobs(f) != stats::nobs(object))
      arg_fail(fn, paste0("the fit without %s uses %d observations, not %d (missing values in a variable of ",
                          "the term?): refit on the complete rows first"), tt, stats::nobs(f), stats::nobs(object))
    f
  })
  ll <- vapply(fits, function(f) as.numeric(stats::logLik(f)), 0)
  df <- vapply(fits, function(f) as.numeric(attr(stats::logLik(f), "df")), 0)
  d <- as.numeric(attr(ll0, "df")) - df
  lrt <- 2 * (as.numeric(ll0) - ll)
  # a smaller model cannot fit better: where it seems to, one of the two
  # fits is not at its maximum, and the ratio has no meaning
  above <- lrt < -1e-6 * max(1, abs(as.numeric(ll0)))
  lrt <- ifelse(above, NA_real_, pmax(lrt, 0))
  tab <- data.frame(Df = c(NA, d), AIC = -2 * c(as.numeric(ll0), ll) + 2 * c(as.numeric(attr(ll0, "df")), df),
                    LRT = c(NA, lrt), `Pr(>Chi)` = c(NA, stats::pchisq(lrt, d, lower.tail = FALSE)),
                    check.names = FALSE, row.names = c("<none>", scope))
  out <- .drop1_table(tab, "Single term deletions: likelihood-ratio tests, the model refitted without each term (ML)",
                      object)
  if (any(above))
    attr(out, "heading") <- c(attr(out, "heading"),
                              sprintf(paste0("Note: the fit without %s has a higher likelihood than the model's ",
                                             "own fit, which is then not at its maximum (or the smaller fit is ",
                                             "degenerate): no test\n"), paste(scope[above], collapse = " or ")))
  out
}

# The terms to test: drop.scope()'s, or those of `scope` (a formula or
# term labels), which must be terms of the model.
.drop1_scope <- function(fn, object, scope) {
  tt <- object$terms
  labs <- attr(tt, "term.labels")
  if (is.null(scope)) {
    scope <- stats::drop.scope(tt)
  } else {
    if (!is.character(scope))
      scope <- tryCatch(attr(stats::terms(stats::update.formula(stats::formula(tt), scope)), "term.labels"),
                        error = function(e)
                          arg_stop(fn, "scope", "must be a formula or the labels of terms of the model"))
    out <- setdiff(scope, labs)
    if (length(out))
      arg_stop(fn, "scope", sprintf("names %s, which %s not a term of the model (%s)",
                                    paste(out, collapse = ", "), if (length(out) > 1L) "are" else "is",
                                    paste(labs, collapse = ", ")))
  }
  if (!length(scope)) arg_fail(fn, "the model has no term to drop")
  scope
}

# Wald statistic of each term's estimable columns being zero.
.drop1_wald <- function(object, scope, V) {
  rows <- lapply(.std_term_cols(object, scope), function(cl) gee_front_wald(object$coefficients, V, cl))
  list(df = vapply(rows, `[[`, 0, "df"), chisq = vapply(rows, `[[`, 0, "chisq"))
}

.drop1_table <- function(tab, head, object) {
  structure(tab, heading = c(paste0(head, "\n"), sprintf("Model: %s", paste(deparse(stats::formula(object$terms)),
                                                                           collapse = " "))),
            class = c("anova", "data.frame"))
}
