# Pieces shared by the two likelihood fits (vemo_gaussian, vemo_bivariate):
# reading their data through the model-frame layer, the time patterns of
# the clusters, the inverse information and the print bodies.

# Shared front-end pieces (also used by vemo_bivariate).

# The distinct time patterns of the clusters (times minus the first), with
# the number of clusters of each: correlations depend on times only through
# their differences.
.vl_patterns <- function(t, cid) {
  if (is.unsorted(cid)) {
    tl <- lapply(split(t, cid), function(u) u - u[1])
    key <- vapply(tl, function(u) paste(format(u, digits = 17), collapse = ","), "")
    u <- !duplicated(key)
    return(structure(unname(tl[u]), count = as.vector(table(factor(key, levels = key[u])))))
  }
  # Sorted rows: clusters are runs.  The clusters are sorted on their size
  # and then their times position by position (a column of K values per
  # position), so that equal patterns are adjacent and a comparison of
  # neighbours groups them: no string per row or cluster.  Patterns are
  # numbered in the order of their first cluster.  Very uneven sizes (the
  # columns would hold far more than the rows) take the keys of times
  # written to 17 significant digits instead.
  n <- length(cid)
  first <- which(c(TRUE, cid[-1L] != cid[-n]))
  size <- diff(c(first, n + 1L))
  K <- length(first)
  d <- t - rep.int(t[first], size)
  if (max(size) * as.double(K) > 4 * n + 1e4) {
    run <- rep.int(seq_len(K), size)
    key <- vapply(split(sprintf("%.17g", d), run), paste, "", collapse = ",", USE.NAMES = FALSE)
    grp <- match(key, key)
  } else {
    pos <- sequence(size)
    run <- rep.int(seq_len(K), size)
    cols <- lapply(seq_len(max(size)), function(j) {
      v <- rep(NA_real_, K)
      at <- pos == j
      v[run[at]] <- d[at]
      v
    })
    o <- do.call(order, c(list(size), cols, list(method = "radix")))
    same <- if (K > 1L) size[o][-1L] == size[o][-K] else logical(0)
    for (v in cols) {
      vo <- v[o]
      e <- vo[-1L] == vo[-K]
      e[is.na(e)] <- TRUE  # past the end of both (their sizes are equal where it matters)
      same <- same & e
    }
    grp <- integer(K)
    grp[o] <- cumsum(c(TRUE, !same))
  }
  u <- which(!duplicated(grp))
  pats <- lapply(u, function(k) d[first[k] + seq_len(size[k]) - 1L])
  structure(pats, count = tabulate(match(grp, grp[u]), length(u)))
}


# Inverse of an information matrix restricted to the rows 'free'; NULL when
# it is not positive definite there.
.vl_inverse_info <- function(info, free) {
  k <- nrow(info)
  V <- matrix(NA_real_, k, k)
  if (!any(free)) return(V)
  ch <- tryCatch(chol(info[free, free, drop = FALSE]), error = function(e) NULL)
  if (is.null(ch)) return(NULL)
  V[free, free] <- chol2inv(ch)
  V
}

# The covariance of the estimated coefficients that a method's `type` (or
# `vcov.type`) asks for: NULL leaves vcov() of the fit its default; any other
# value is checked by vcov() itself, so that every type it takes is taken
# here, and a refusal is reported in the method's name and argument.
.vl_vcov <- function(object, type, fn, arg = "type") {
  if (is.null(type)) return(stats::vcov(object))
  own <- sprintf("vcov.%s: argument 'type'", class(object)[1L])
  tryCatch(stats::vcov(object, type = type), error = function(e) {
    msg <- conditionMessage(e)
    if (startsWith(msg, own)) msg <- paste0(fn, ": argument '", arg, "'", substring(msg, nchar(own) + 1L))
    stop(msg, call. = FALSE)
  })
}

# The words for a covariance type in a summary's heading (NULL: vcov()'s
# default, "model": the same; the caller then names the information).
.vl_vcov_words <- function(type) {
  if (is.null(type) || identical(type, "model")) return(NULL)
  if (identical(type, "robust")) "robust (cluster sandwich) standard errors"
  else if (identical(type, "kenward-roger")) "Kenward-Roger adjusted standard errors"
  else sprintf("standard errors of covariance type \"%s\"", type)
}

# confint() of the likelihood fits: Wald intervals from the covariance of
# the type asked for, on the normal, as confint.default() gives them, or on
# the t of the reference `df` (R/lik_df.R; Kenward-Roger's with its
# adjusted covariance).
.vl_confint <- function(object, parm, level, type, fn, df = NULL) {
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    arg_stop(fn, "level", "must be a single number between 0 and 1")
  cf <- object$coefficients
  nm <- names(cf)
  if (is.null(parm)) parm <- nm
  else if (is.numeric(parm)) parm <- nm[parm]
  if (anyNA(parm) || !all(parm %in% nm)) arg_stop(fn, "parm", "names coefficients that the model does not have")
  ref <- .vl_df_ref(object, df, type, fn)
  V <- ref$V
  se <- stats::setNames(rep(NA_real_, length(nm)), nm)
  se[rownames(V)] <- sqrt(diag(V))
  a <- (1 - level) / 2
  z <- stats::qt(1 - a, .vl_df_of(ref, parm))
  ci <- cbind(cf[parm] - z * se[parm], cf[parm] + z * se[parm])
  dimnames(ci) <- list(parm, paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%"))
  ci
}

# The coefficients' table: z tests on the normal (df Inf), t tests on one
# df, or on each coefficient's own (named df: with a df column).
.vl_coef_table <- function(est, se, df = Inf) {
  z <- est / se
  if (is.null(names(df)) && !is.finite(df))
    return(cbind(Estimate = est, `Std. Error` = se, `z value` = z, `Pr(>|z|)` = 2 * stats::pnorm(-abs(z))))
  if (is.null(names(df)))
    return(cbind(Estimate = est, `Std. Error` = se, `t value` = z, `Pr(>|t|)` = 2 * stats::pt(-abs(z), df)))
  d <- unname(df[names(est)])
  cbind(Estimate = est, `Std. Error` = se, `t value` = z, df = d, `Pr(>|t|)` = 2 * stats::pt(-abs(z), d))
}

.vl_print_notes <- function(x) {
  if (!isTRUE(x$converged)) cat("Warning: the fit did not converge (", x$message, ")\n", sep = "")
  for (nt in x$notes) cat("Note: ", nt, "\n", sep = "")
}

# The print methods of the two likelihood fits: the header and the call, the
# estimates, a line of counts with the log-likelihood, and the notes.
.vl_print_fit <- function(x, header, counts, digits) {
  cat(header, "\n\nCall: ", sep = "")
  print(x$call)
  cat("\nCoefficients:\n")
  print(x$coefficients, digits = digits)
  cat("\nCovariance parameters:\n")
  print(x$covpar[, "Estimate"], digits = digits)
  cat(sprintf("\n%s; %s %s (df = %d)\n", counts, .vl_ll_label(x),
              format(-x$m2ll / 2, digits = digits + 3), x$df))
  .vl_print_notes(x)
  invisible(x)
}

# Their summaries' print methods: info names the information the standard
# errors come from, steps what an iteration is.
.vl_print_summary <- function(x, header, counts, info, covpar_title, steps, digits) {
  cat(header, "\n\nCall: ", sep = "")
  print(x$call)
  cat(sprintf("\n%s\n", counts))
  words <- .vl_vcov_words(x$vcov_type)
  dfw <- if (!is.null(x$df_words)) paste0(", ", x$df_words) else ""
  if (identical(x$df_kind, "kenward-roger")) cat("\nCoefficients (Kenward-Roger adjusted standard errors and df):\n")
  else if (is.null(words)) cat(sprintf("\nCoefficients (standard errors from the %s information%s):\n", info, dfw))
  else cat(sprintf("\nCoefficients (%s%s):\n", words, dfw))
  stats::printCoefmat(x$coefficients, digits = digits, cs.ind = 1:2, tst.ind = 3L)
  if (any(x$aliased)) cat("Aliased (not estimated):", paste(names(which(x$aliased)), collapse = ", "), "\n")
  cat("\n", covpar_title, "\n", sep = "")
  print(x$covpar, digits = digits)
  cat(sprintf("\n%s %s (df = %d), AIC %s, BIC %s\n", .vl_ll_label(x),
              format(as.numeric(x$logLik), digits = digits + 3), attr(x$logLik, "df"),
              format(x$AIC, digits = digits + 3), format(x$BIC, digits = digits + 3)))
  cat(sprintf("%s after %d %s%s\n", if (x$converged) "Converged" else "Not converged",
              x$iterations, steps, if (x$iterations == 1L) "" else "s"))
  .vl_print_notes(x)
  invisible(x)
}


# The data of a likelihood fit through the model-frame layer: the frame and
# its terms, the response (one numeric variable, finite) with the offset
# taken off, the identifiers, times (numeric, with their units), series.
.vl_read <- function(fn, cl, caller, formula, data, na.action, rows, required, time_factor = FALSE) {
  fr <- front_frame(fn, cl, caller, formula, data, na.action, rows = rows, required = required,
                    time_factor = time_factor)
  y <- front_response(fr$frame)
  if (is.null(y)) arg_stop(fn, "formula", "has no response")
  if (!is.numeric(y) || !is.null(dim(y)) && NCOL(y) != 1L)
    arg_stop(fn, "formula", "must have one numeric variable as its response")
  y <- as.double(y)
  if (!arg_all_finite(y)) arg_stop(fn, "formula", "has a response with values that are not finite")
  front_check_response(fn, y)
  fr$y <- y
  fr
}

# Design with aliased columns dropped (as lm does), with a warning.
# With the response y (less any offset), a response the design fits exactly
# is refused.
.vl_design <- function(mt, mf, fn, y = NULL) {
  X <- front_model_matrix(mt, mf, fn)
  if (ncol(X) == 0L) arg_stop(fn, "formula", "gives no regression coefficients")
  if (!arg_all_finite(X)) arg_stop(fn, "formula", "gives a design with values that are not finite")
  # The QR of the numbers alone: a data frame's row names are made strings
  # one by one at their first copy, which qr.resid() would make.
  Xn <- X
  dimnames(Xn) <- NULL
  qx <- qr(Xn)
  if (!is.null(y)) front_check_exact(fn, qr.resid(qx, y), y)
  keep <- rep(TRUE, ncol(X))
  if (qx$rank < ncol(X)) {
    keep[qx$pivot[-seq_len(qx$rank)]] <- FALSE
    warning(sprintf("%s: the design is singular; coefficient(s) %s are aliased and not estimated",
                    fn, paste(colnames(X)[!keep], collapse = ", ")), call. = FALSE)
  }
  list(X = X, keep = keep)
}

# The intercept column of a likelihood fit's design (aliased columns
# dropped), known from its terms; 0: none.
.vl_icpt <- function(mt, X) if (attr(mt, "intercept") == 1L) match("(Intercept)", colnames(X), 0L) else 0L

# What the frame layer read that a likelihood fit keeps beside its results.
.vl_finish <- function(fit, fr) {
  fit$offset <- fr$offset
  fit$time_units <- fr$time_units
  fit$model <- fr$frame
  fit
}

# The counts line's note on the unit of the times, for print.
.vl_counts <- function(x, counts) {
  u <- front_units_line(x)
  if (is.null(u)) counts else paste0(counts, "\n", u)
}

# theta inside one of the engine's bands is reported as the point the band
# stands for (dec_snap_theta, R/codes.R).
.vl_snap_theta <- function(th) dec_snap_theta(th)

# What the printed likelihood is: the restricted one of a REML fit.
.vl_ll_label <- function(x) if (identical(x$method, "REML")) "restricted log-likelihood" else "log-likelihood"

# residuals() of the likelihood fits, nlme's three types: "response", y
# minus the fitted mean; "pearson", divided by the model's standard
# deviation of each row; "normalized", each cluster's (its rows in the
# order of pieces()) premultiplied by the inverse of the lower Cholesky
# factor of its fitted covariance, uncorrelated with variance 1 under the
# model (nlme takes another square-root factor for compound symmetry).
# "deviance" and "working", which glm's methods and the packages built on
# them ask for, are the response residuals of a Gaussian identity-link
# model.  pieces: the fit's clusters with their covariances (.vg_pieces,
# .vb_pieces).
.vl_residuals <- function(object, type, fn, pieces) {
  type <- arg_choice(fn, "type", type, c("response", "pearson", "normalized", "deviance", "working"))
  r <- object$residuals
  if (type %in% c("pearson", "normalized")) {
    for (pc in pieces(object))
      r[pc$rows] <- if (type == "pearson") pc$r / sqrt(diag(pc$V))
                    else backsolve(chol(pc$V), pc$r, transpose = TRUE)
  }
  stats::naresid(object$na.action, r)
}

# The unit in which the likelihood fits see the response: its spread (the
# standard deviation of divisor n), so that their tolerances and steps are
# free of y's units (k y gives k times the fit of y); 1 for a constant y.
# Where the squares of y's deviations would leave the range of doubles
# (units of 1e-150 or 1e150, say) the deviations are scaled by the largest
# of them first.
.vl_spread <- function(y) {
  n <- length(y)
  s <- sqrt(sum((y - sum(y) / n)^2) / n)
  if (is.finite(s) && s > 1e-140 && s < 1e140) return(s)
  d <- y - sum(y / n)
  a <- max(abs(d))
  if (!is.finite(a) || a <= 0) return(1)
  a * sqrt(sum((d / a)^2) / n)
}

# The design as the likelihood fits see it: centred and scaled as vemo()
# standardizes it (gee_front_std: each non-constant column scaled by its
# spread, centred when there is an intercept), Z = X M, so that the fit on
# Z is the same model with coefficients M^-1 beta, and the searches,
# tolerances and solves are free of the covariates' units.  The spread is
# rounded to a power of two and the centre to a grid of it: each element
# of Z is then a function of that element of X alone (no rounding in the
# scaling, no sum of the rows' order in the centre), so the fit on rows in
# another order differs by no more than before.  icpt: the intercept
# column, if known (0: looked for).
.vl_standardize <- function(X, icpt = 0L) {
  n <- nrow(X)
  p <- ncol(X)
  icpt <- gee_front_icpt(X, icpt)
  cols <- setdiff(seq_len(p), icpt)
  ctr <- if (icpt) .colMeans(X, n, p) else numeric(p)
  # The spreads from the cross-products, which take no copy of the design:
  # they only choose the power of two, and where the mean dwarfs the spread
  # (its square would cancel) the column's deviations are summed instead.
  v <- diag(crossprod(X)) / n - ctr^2
  for (j in cols[!(v[cols] > 1e-8 * ctr[cols]^2)]) v[j] <- sum((X[, j] - ctr[j])^2) / n
  ok <- seq_len(p) %in% cols & is.finite(v) & v > 0
  scl <- rep(1, p)
  # a power of two, so that the scaling is exact, and the centre on a grid
  # of 2^-8 of it: the same numbers whatever the rows' order
  scl[ok] <- 2^round(log2(v[ok]) / 2)
  q <- scl / 256
  ctr <- ifelse(ok & icpt > 0, round(ctr / q) * q, 0)
  M <- gee_front_m(ctr, scl, icpt)
  # X M is (x - centre) / scale to the last bit: two terms, one of them exact
  if (p <= 8L) {
    Z <- X %*% M
  } else {
    Z <- X
    for (j in which(ok)) Z[, j] <- (Z[, j] - ctr[j]) / scl[j]
  }
  dimnames(Z) <- list(NULL, colnames(X))
  list(Z = Z, M = M)
}

# A covariance of (beta, other parameters) of a fit on the standardized
# design and response brought back to the caller's units: beta = Ms beta_z
# (Ms: M times the response's unit), each other parameter times its
# factor d.  Block by block, so that a parameter without a covariance (NA)
# leaves the others' as they are.
.vl_back_vcov <- function(V, Ms, d) {
  p <- nrow(Ms)
  ib <- seq_len(p)
  io <- p + seq_along(d)
  B <- Ms %*% V[ib, ib, drop = FALSE] %*% t(Ms)
  V[ib, ib] <- (B + t(B)) / 2
  if (length(d)) {
    C <- (Ms %*% V[ib, io, drop = FALSE]) * rep(d, each = p)
    V[ib, io] <- C
    V[io, ib] <- t(C)
    V[io, io] <- V[io, io, drop = FALSE] * outer(d, d)
  }
  V
}

# logLik of a likelihood fit: the restricted likelihood is that of N - p
# error contrasts, which BIC counts as its observations (as gls).
.vl_logLik <- function(object) {
  n_eff <- object$nobs - if (identical(object$method, "REML")) sum(!is.na(object$coefficients)) else 0L
  structure(-object$m2ll / 2, df = object$df, nobs = n_eff, class = "logLik")
}
