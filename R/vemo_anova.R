# predict() and anova() of vemo() fits: new data's design, Wald tests of nested fits and of terms.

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
    X <- .std_design(object)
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
  V <- if (vcov.type == "robust") object$vcov_robust
       else tryCatch(gee_vcov_with(object, vcov.type, ...),
                     error = function(e) stop(sub("^vcov.vemo: argument 'type'", "predict.vemo: argument 'vcov.type'",
                                                  conditionMessage(e)), call. = FALSE))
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
  cols <- .std_term_cols(object, labs)
  b <- object$coefficients
  V <- gee_front_vcov(object, type, "anova.vemo")$V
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
