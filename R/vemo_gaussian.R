# Gaussian maximum likelihood for clustered responses: covariance sigma2 * R
# per cluster, R compound symmetry ("cs", one parameter rho) or damped
# exponential ("dec", gamma^(d^theta) at time distance d).  beta and sigma2
# are profiled out in closed form (generalized least squares), the
# correlation parameters are maximised with the engine's scores, and the
# standard errors come from the engine's observed Hessian.
#
# The helpers named .vl_* are shared with vemo_bivariate().

# ---------------------------------------------------------------------------
# Engine calls.  Every call of the compiled Gaussian code goes through these
# few functions, so the fitting code below does not depend on the wrappers'
# argument lists.  The data are checked once by .vg_fit_core (double X, y,
# id and time, finite), so the compound-symmetry calls, which a fit makes
# dozens of times, go to the engine directly rather than through the
# checking wrappers.  The fit handles non-finite values itself, so the
# wrappers' warnings about degenerate results are muffled here.

.vg_eng_gls_cs <- function(X, y, id, rho) {
  p <- ncol(X)
  g <- .C("glsbeta_sig2_intf", x = X, n = length(y), p = p, y = y, id = id, rho = rho,
          beta = double(p), sigma2 = double(1), PACKAGE = "vemo")
  list(beta = g$beta, sigma2 = g$sigma2)
}

.vg_eng_logdet_cs <- function(id, rho) {
  .C("eval_det_bdmat_cs_intf", n = length(id), id = id, rho = rho, logdet = double(1),
     PACKAGE = "vemo")$logdet
}

# [X y]' R^-1 [X y] in one pass.
.vg_eng_quadform_cs <- function(Z, id, rho) {
  p <- ncol(Z)
  matrix(.C("eval_quadform_bdmat_cs_intf", x = Z, n = nrow(Z), p = p, id = id, rho = rho,
            result = double(p * p), PACKAGE = "vemo")$result, p, p)
}

.vg_eng_m2ll <- function(X, y, id, time, beta, sigma2, corpar, correlation) {
  if (correlation == "cs")
    .C("mvgl_intf", x = X, n = length(y), p = ncol(X), y = y, id = id, beta = as.double(beta),
       sigma2 = sigma2, rho = corpar, value = double(1), PACKAGE = "vemo")$value
  else arg_quiet_degenerate(tesk_mvgl(X, y, id, time, beta, sigma2, corpar))
}

.vg_eng_score_cs <- function(X, y, id, beta, sigma2, rho) {
  p <- ncol(X)
  .C("score_mvg_cs_intf", rho = rho, beta = as.double(beta), sigma2 = sigma2, x = X, y = y,
     id = id, n = length(y), p = p, score_beta = double(p), score_sigma2 = double(1),
     score_rho = double(1), PACKAGE = "vemo")
}

# Score of the log-likelihood with respect to the correlation parameters.
.vg_eng_score_corr <- function(X, y, id, time, beta, sigma2, corpar, correlation) {
  if (correlation == "cs") .vg_eng_score_cs(X, y, id, beta, sigma2, corpar)$score_rho
  else as.vector(arg_quiet_degenerate(score_mvg_dec(corpar, beta, sigma2, X, y, id, time)))
}

.vg_eng_quadform_dec <- function(X, id, time, par) {
  p <- ncol(X)
  matrix(.C("eval_quadform_bdmat_dec_intf", x = X, n = nrow(X), p = p, id = id, time = time,
            params = as.double(par), result = double(p * p), PACKAGE = "vemo")$result, p, p)
}
.vg_eng_logdet_dec <- function(id, time, par) {
  .C("eval_det_bdmat_dec_intf", n = length(id), id = id, time = time, params = as.double(par),
     logdet = double(1), PACKAGE = "vemo")$logdet
}
.vg_eng_inrprod_dec <- function(X, Z, id, time, par) {
  p <- ncol(X); q <- ncol(Z)
  matrix(.C("eval_wtd_inrprod_dec_intf", x = X, n = nrow(X), p = p, z = Z, q = q, id = id,
            params = as.double(par), time = time, result = double(p * q),
            PACKAGE = "vemo")$result, p, q)
}

# Full Hessian of the log-likelihood in the order (beta, sigma2, correlation
# parameters).  The engine leaves out a few blocks that follow in closed form:
# d2l/dbeta dsigma2 = -X' V^-1 r / sigma2 for both models and, for dec,
# d2l/dbeta dbeta' = -X' R^-1 X / sigma2.
.vg_eng_hessian <- function(X, y, id, time, beta, sigma2, corpar, correlation, xr = NULL) {
  p <- ncol(X)
  q <- length(corpar)
  H <- matrix(0, p + 1 + q, p + 1 + q)
  ib <- seq_len(p); is <- p + 1L; ic <- p + 1L + seq_len(q)
  if (correlation == "cs") {
    h <- .C("hess_mvg_cs_intf", rho = corpar, beta = as.double(beta), sigma2 = sigma2, x = X,
            y = y, id = id, n = length(y), p = p, hess_beta = double(p * p),
            hess_beta_rho = double(p), hess_sigma2 = double(1), hess_sigma2_rho = double(1),
            hess_rho = double(1), PACKAGE = "vemo")
    # X' V^-1 r, from the profile's pass when it is at hand.
    sb <- if (is.null(xr)) .vg_eng_score_cs(X, y, id, beta, sigma2, corpar)$score_beta else xr / sigma2
    H[ib, ib] <- h$hess_beta
    H[ib, ic] <- h$hess_beta_rho
    H[ib, is] <- -as.vector(sb) / sigma2
    H[is, is] <- h$hess_sigma2
    H[is, ic] <- h$hess_sigma2_rho
    H[ic, ic] <- h$hess_rho
  } else {
    h <- arg_quiet_degenerate(hess_mvg_dec(corpar, beta, sigma2, X, y, id, time))
    r <- y - as.vector(X %*% beta)
    H[ib, ib] <- -.vg_eng_quadform_dec(X, id, time, corpar) / sigma2
    H[ib, ic] <- cbind(h$hess_beta_gamma, h$hess_beta_theta)
    H[ib, is] <- -as.vector(.vg_eng_inrprod_dec(X, matrix(r), id, time, corpar)) / sigma2^2
    H[is, is] <- h$hess_sigma2
    H[is, ic] <- c(h$hess_sigma2_gamma, h$hess_sigma2_theta)
    H[ic, ic] <- h$hess_corr
  }
  H[lower.tri(H)] <- t(H)[lower.tri(H)]
  H
}

# Profile: beta and sigma2 maximising the likelihood at fixed correlation
# parameters, and minus twice the log-likelihood there.  NULL when the
# correlation block is numerically unusable at these parameters.
#
# For compound symmetry one pass gives Z' R^-1 Z with Z = [X y]; at the GLS
# sigma2, r' V^-1 r = n, so -2 log L = n (log 2 pi + log sigma2 + 1) +
# log det R.  When the residuals are tiny against y (cancellation in
# y' R^-1 y - b' beta), the residuals are formed and the engine's own
# likelihood is used.
.vg_profile <- function(corpar, X, y, id, time, correlation, patterns = NULL, Z = NULL) {
  n <- length(y)
  if (correlation == "dec" && !.vg_dec_pd(corpar, patterns)) return(NULL)
  pr <- tryCatch({
    if (correlation == "cs" && !is.null(Z)) {
      p <- ncol(X)
      A <- .vg_eng_quadform_cs(Z, id, corpar)
      ib <- seq_len(p)
      beta <- as.vector(solve(A[ib, ib, drop = FALSE], A[ib, p + 1L]))
      rss <- A[p + 1L, p + 1L] - sum(A[p + 1L, ib] * beta)
      if (is.finite(rss) && rss > 1e-6 * A[p + 1L, p + 1L]) {
        # xr = X' R^-1 r, for the Hessian's beta-sigma2 block.
        g <- list(beta = beta, sigma2 = rss / n,
                  xr = A[ib, p + 1L] - as.vector(A[ib, ib, drop = FALSE] %*% beta))
        g$m2ll <- n * (log(2 * pi) + log(g$sigma2) + 1) + .vg_eng_logdet_cs(id, corpar)
        g
      } else {
        g <- .vg_eng_gls_cs(X, y, id, corpar)
        g$m2ll <- .vg_eng_m2ll(X, y, id, time, g$beta, g$sigma2, corpar, correlation)
        g
      }
    } else if (correlation == "cs") {
      g <- .vg_eng_gls_cs(X, y, id, corpar)
      g$m2ll <- .vg_eng_m2ll(X, y, id, time, g$beta, g$sigma2, corpar, correlation)
      g
    } else {
      # Damped exponential: likewise Z' R^-1 Z and log det R in two passes.
      g <- NULL
      if (!is.null(Z)) {
        p <- ncol(X)
        A <- .vg_eng_inrprod_dec(Z, Z, id, time, corpar)
        ib <- seq_len(p)
        beta <- as.vector(solve(A[ib, ib, drop = FALSE], A[ib, p + 1L]))
        rss <- A[p + 1L, p + 1L] - sum(A[p + 1L, ib] * beta)
        if (is.finite(rss) && rss > 1e-6 * A[p + 1L, p + 1L]) {
          g <- list(beta = beta, sigma2 = rss / n)
          g$m2ll <- n * (log(2 * pi) + log(g$sigma2) + 1) + .vg_eng_logdet_dec(id, time, corpar)
        }
      }
      if (is.null(g)) {
        A <- .vg_eng_quadform_dec(X, id, time, corpar)
        b <- .vg_eng_inrprod_dec(X, matrix(y), id, time, corpar)
        beta <- as.vector(solve(A, b))
        e <- y - as.vector(X %*% beta)
        g <- list(beta = beta,
                  sigma2 = as.vector(.vg_eng_inrprod_dec(matrix(e), matrix(e), id, time, corpar)) / n)
        g$m2ll <- .vg_eng_m2ll(X, y, id, time, g$beta, g$sigma2, corpar, correlation)
      }
      g
    }
  }, error = function(e) NULL)
  if (is.null(pr) || !all(is.finite(c(pr$beta, pr$sigma2, pr$m2ll))) || pr$sigma2 <= 0) return(NULL)
  pr
}

# gamma^(d^theta) is a correlation for any times when theta <= 2; above, it
# can fail to be positive definite, which the engine does not notice (its
# log-determinant is then that of an indefinite matrix), so each distinct
# time pattern is checked.
.vg_dec_pd <- function(par, patterns) {
  if (par[2] <= 2) return(TRUE)
  for (t in patterns) {
    if (length(t) < 2L) next
    R <- .vemo_dec_corr(par[1], par[2], abs(outer(t, t, "-")))
    if (is.null(tryCatch(chol(R), error = function(e) NULL))) return(FALSE)
  }
  TRUE
}

# ---------------------------------------------------------------------------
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
  # Sorted rows: clusters are runs, and the keys (17 significant digits, so
  # equal keys mean equal times) are built for all rows at once.
  n <- length(cid)
  start <- c(TRUE, cid[-1L] != cid[-n])
  run <- cumsum(start)
  d <- t - t[start][run]
  key <- vapply(split(sprintf("%.17g", d), run), paste, "", collapse = ",", USE.NAMES = FALSE)
  u <- which(!duplicated(key))
  structure(unname(split(d, run)[u]), count = tabulate(match(key, key[u]), length(u)))
}

.vl_stop <- function(fn, ...) stop(paste0(fn, ": ", sprintf(...)), call. = FALSE)

.vl_choice <- function(x, choices, fn, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || is.na(x))
    .vl_stop(fn, "argument '%s' must be one of %s", arg, paste0('"', choices, '"', collapse = ", "))
  hit <- pmatch(x, choices)
  if (is.na(hit))
    .vl_stop(fn, "argument '%s' must be one of %s, not \"%s\"", arg,
             paste0('"', choices, '"', collapse = ", "), x)
  choices[hit]
}

.vl_control <- function(control, defaults, fn) {
  if (is.null(control)) control <- list()
  if (!is.list(control)) .vl_stop(fn, "argument 'control' must be a list")
  nm <- names(control)
  if (length(control) && (is.null(nm) || any(nm == "")))
    .vl_stop(fn, "argument 'control' must be a named list")
  bad <- setdiff(nm, names(defaults))
  if (length(bad))
    .vl_stop(fn, "argument 'control' has unknown element(s) %s; known: %s",
             paste(bad, collapse = ", "), paste(names(defaults), collapse = ", "))
  out <- utils::modifyList(defaults, control)
  for (k in names(defaults)) {
    v <- out[[k]]
    if (is.logical(defaults[[k]])) {
      if (!is.logical(v) || length(v) != 1L || is.na(v))
        .vl_stop(fn, "argument 'control': element '%s' must be TRUE or FALSE", k)
    } else if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0) {
      .vl_stop(fn, "argument 'control': element '%s' must be one positive number", k)
    }
  }
  out
}

# Model frame with the cluster identifier (and other per-row variables)
# evaluated like weights in lm(): as columns of 'data' or as vectors.
.vl_frame <- function(cl, env, fn, extras) {
  if (is.null(cl$formula)) .vl_stop(fn, "argument 'formula' is required")
  mf <- cl[c(1L, match(c("formula", "data", "subset", "na.action", extras), names(cl), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  # a string names a function, which must exist
  if (!is.null(cl$na.action)) {
    na <- tryCatch(eval(cl$na.action, env), error = function(e) NULL)
    if (is.character(na) || is.null(na)) mf$na.action <- arg_na_action(fn, "na.action", na)
  }
  mf <- tryCatch(eval(mf, env), error = function(e) {
    msg <- conditionMessage(e)
    hit <- regmatches(msg, regexpr("'\\(([a-z]+)\\)'", msg))
    if (length(hit)) .vl_stop(fn, "argument '%s' does not fit the data: %s", gsub("[()']", "", hit), msg)
    # a variable found nowhere: blame the per-row argument that uses it
    miss <- sub("^object '(.*)' not found$", "\\1", msg)
    for (a in intersect(c(extras, "subset"), names(cl)))
      if (!identical(miss, msg) && miss %in% all.vars(cl[[a]]))
        .vl_stop(fn, "argument '%s' refers to '%s', which is neither in 'data' nor defined: %s", a, miss, msg)
    if (grepl("missing values", msg)) .vl_stop(fn, "the data have missing values (argument 'na.action'): %s", msg)
    .vl_stop(fn, "cannot build the model frame from 'formula' and 'data': %s", msg)
  })
  if (nrow(mf) == 0L) .vl_stop(fn, "argument 'data' has no complete observations")
  mf
}

.vl_check_formula_data <- function(formula, data, fn) {
  if (!inherits(formula, "formula")) .vl_stop(fn, "argument 'formula' must be a formula")
  if (!is.null(data) && !is.data.frame(data) && !is.list(data) && !is.environment(data))
    .vl_stop(fn, "argument 'data' must be a data frame")
}

.vl_response <- function(mf, fn) {
  y <- stats::model.response(mf)
  if (is.null(y)) .vl_stop(fn, "argument 'formula' has no response")
  if (!is.numeric(y) || !is.null(dim(y)) && NCOL(y) != 1L)
    .vl_stop(fn, "argument 'formula': the response must be one numeric variable")
  y <- as.double(y)
  if (!arg_all_finite(y)) .vl_stop(fn, "argument 'formula': the response has values that are not finite")
  y
}

.vl_cluster_id <- function(mf, fn, name = "id") {
  id <- mf[[paste0("(", name, ")")]]
  if (is.null(id)) .vl_stop(fn, "argument '%s' is required", name)
  if (!is.null(dim(id)) || !is.atomic(id)) .vl_stop(fn, "argument '%s' must be a vector", name)
  if (anyNA(id)) .vl_stop(fn, "argument '%s' has missing values", name)
  id
}

.vl_time <- function(mf, fn) {
  tm <- mf[["(time)"]]
  if (is.null(tm)) return(NULL)
  if (!is.numeric(tm) || !is.null(dim(tm))) .vl_stop(fn, "argument 'time' must be a numeric vector")
  if (!arg_all_finite(tm)) .vl_stop(fn, "argument 'time' has values that are missing or not finite")
  as.double(tm)
}

# Design with aliased columns dropped (as lm does), with a warning.
.vl_design <- function(mt, mf, fn) {
  X <- stats::model.matrix(mt, mf)
  if (ncol(X) == 0L) .vl_stop(fn, "argument 'formula' gives no regression coefficients")
  if (!arg_all_finite(X)) .vl_stop(fn, "argument 'formula': the design has values that are not finite")
  qx <- qr(X)
  keep <- rep(TRUE, ncol(X))
  if (qx$rank < ncol(X)) {
    keep[qx$pivot[-seq_len(qx$rank)]] <- FALSE
    warning(sprintf("%s: the design is singular; coefficient(s) %s are aliased and not estimated",
                    fn, paste(colnames(X)[!keep], collapse = ", ")), call. = FALSE)
  }
  list(X = X, keep = keep)
}

# Clusters by identifier whatever the row order (in the order of their first
# rows), rows ordered by time within a cluster; 'cid' numbers the clusters
# 1..K along the sorted rows.
.vl_order <- function(id, time) {
  key <- match(id, unique(id))
  # Rows usually come grouped by cluster already (then order() is the identity).
  ord <- if (is.null(time)) { if (is.unsorted(key)) order(key, seq_along(key)) else seq_along(key) }
         else order(key, time, seq_along(key))
  list(ord = ord, cid = as.double(key[ord]))
}

# Position of each row within its cluster; 'cid' is sorted (.vl_order).
.vl_position <- function(cid) as.double(sequence(tabulate(cid)))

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

.vl_coef_table <- function(est, se) {
  z <- est / se
  cbind(Estimate = est, `Std. Error` = se, `z value` = z, `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
}

.vl_print_notes <- function(x) {
  if (!isTRUE(x$converged)) cat("Warning: the fit did not converge (", x$message, ")\n", sep = "")
  for (nt in x$notes) cat("Note: ", nt, "\n", sep = "")
}

# ---------------------------------------------------------------------------
# Fitting.

# The engine's damped exponential takes the exponent 1 for theta < 0.001 and
# the distance itself for theta in (0.999, 1.001): inside these bands the
# model is exactly that of theta = 0 or theta = 1, which are the points
# reported for them.
# The print methods of the two likelihood fits: the header and the call, the
# estimates, a line of counts with the log-likelihood, and the notes.
.vl_print_fit <- function(x, header, counts, digits) {
  cat(header, "\n\nCall: ", sep = "")
  print(x$call)
  cat("\nCoefficients:\n")
  print(x$coefficients, digits = digits)
  cat("\nCovariance parameters:\n")
  print(x$covpar[, "Estimate"], digits = digits)
  cat(sprintf("\n%s; log-likelihood %s (df = %d)\n", counts,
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
  cat(sprintf("\nCoefficients (standard errors from the %s information):\n", info))
  stats::printCoefmat(x$coefficients, digits = digits)
  if (any(x$aliased)) cat("Aliased (not estimated):", paste(names(which(x$aliased)), collapse = ", "), "\n")
  cat("\n", covpar_title, "\n", sep = "")
  print(x$covpar, digits = digits)
  cat(sprintf("\nlog-likelihood %s (df = %d), AIC %s, BIC %s\n",
              format(as.numeric(x$logLik), digits = digits + 3), attr(x$logLik, "df"),
              format(x$AIC, digits = digits + 3), format(x$BIC, digits = digits + 3)))
  cat(sprintf("%s after %d %s%s\n", if (x$converged) "Converged" else "Not converged",
              x$iterations, steps, if (x$iterations == 1L) "" else "s"))
  .vl_print_notes(x)
  invisible(x)
}

.vl_snap_theta <- function(th) ifelse(th < 0.001, 0, ifelse(th > 0.999 & th < 1.001, 1, th))

.vg_control_defaults <- list(maxit = 200, tol = 1e-9, rel.tol = 1e-10, theta.max = 10, trace = FALSE)

.vg_corr_names <- function(correlation) if (correlation == "cs") "rho" else c("gamma", "theta")

# Lower and upper bounds of the correlation parameters.  Compound symmetry is
# positive definite for rho in (-1/(m - 1), 1), m the largest cluster.
.vg_bounds <- function(correlation, sizes, ctrl) {
  if (correlation == "cs") {
    lo <- if (max(sizes) > 1) -1 / (max(sizes) - 1) else -1
    eps <- 1e-7 * (1 - lo)
    list(lower = lo + eps, upper = 1 - eps)
  } else {
    list(lower = c(1e-8, 0), upper = c(1 - 1e-8, ctrl$theta.max))
  }
}

# Moment estimate of the within-cluster correlation from residuals.
.vg_moment_rho <- function(r, cid) {
  s <- rowsum(r, cid)[, 1]
  ss <- rowsum(r^2, cid)[, 1]
  m <- tabulate(cid)
  pairs <- sum(m * (m - 1))
  if (pairs == 0) return(0)
  (sum(s^2 - ss) / pairs) / mean(r^2)
}

# The distinct positive within-cluster time distances (to a relative
# rounding of 1e-10), which decide whether theta is identified.
.vg_lags <- function(cid, time) {
  if (is.unsorted(cid)) {
    o <- order(cid)
    cid <- cid[o]; time <- time[o]
  }
  # Rows sorted by cluster: the pairs k rows apart within a cluster, for
  # every k below the largest cluster size.
  n <- length(cid)
  out <- numeric(0)
  k <- 1L
  while (k < n) {
    same <- cid[-seq_len(k)] == cid[seq_len(n - k)]
    if (!any(same)) break
    i <- which(same)
    out <- unique(c(out, signif(abs(time[i + k] - time[i]), 10)))
    k <- k + 1L
  }
  out[out > 0]
}

# Fit on rows sorted by cluster and time (cid = 1..K).  'fixed' marks the
# correlation parameters held at 'start'.
.vg_fit_core <- function(X, y, cid, time, correlation, start, ctrl, fn) {
  # The engine is called without its wrappers' checks from here on: the
  # callers pass finite data, which only need the engine's storage types.
  storage.mode(X) <- "double"
  dimnames(X) <- NULL  # 40 000 row names make every X %*% b slower
  y <- as.double(y)
  cid <- as.double(cid)
  time <- as.double(time)
  n <- length(y)
  sizes <- tabulate(cid)
  cnames <- .vg_corr_names(correlation)
  q <- length(cnames)
  notes <- character(0)
  fixed <- rep(FALSE, q)
  names(fixed) <- cnames

  if (max(sizes) < 2) {
    # No two observations share a cluster: the correlation does not enter the
    # likelihood, which is that of ordinary least squares.
    notes <- c(notes, "every cluster has a single observation: the correlation parameters are not identified (NA); the fit is ordinary least squares")
    warning(sprintf("%s: every cluster has a single observation, so the correlation is not identified", fn), call. = FALSE)
    beta <- as.vector(qr.coef(qr(X), y))
    r <- y - as.vector(X %*% beta)
    sigma2 <- sum(r^2) / n
    return(list(beta = beta, sigma2 = sigma2, corpar = stats::setNames(rep(NA_real_, q), cnames),
                m2ll = n * (log(2 * pi * sigma2) + 1), converged = TRUE, iterations = 0L,
                message = "closed form", notes = notes, fixed = !logical(q), held = !logical(q),
                H = NULL))
  }
  if (length(sizes) == 1L) {
    notes <- c(notes, "only one cluster: the covariance parameters rest on a single cluster and their standard errors are not reliable")
    warning(sprintf("%s: only one cluster; the covariance parameters are poorly determined", fn), call. = FALSE)
  }

  bd <- .vg_bounds(correlation, sizes, ctrl)
  if (correlation == "dec" && length(.vg_lags(cid, time)) < 2L) {
    fixed["theta"] <- TRUE
    notes <- c(notes, "all within-cluster time distances are equal: theta is not identified and is held at 1 (exponential correlation)")
    warning(sprintf("%s: only one distinct time distance within clusters; theta is held at 1", fn), call. = FALSE)
  }

  pats <- if (correlation == "dec") .vl_patterns(time, cid) else NULL
  Z <- cbind(X, y, deparse.level = 0L)
  prof <- function(par) .vg_profile(par, X, y, cid, time, correlation, pats, Z)
  memo <- new.env(parent = emptyenv())
  eval_at <- function(par) {
    key <- paste(format(par, digits = 17), collapse = ",")
    # Every point is kept: the searches come back to points already seen
    # (the start, the optimum), and a profile is a full pass over the data.
    hit <- memo[[key]]
    if (is.null(hit)) { hit <- list(prof(par)); assign(key, hit, envir = memo) }
    hit[[1L]]
  }
  obj <- function(par) { pr <- eval_at(par); if (is.null(pr)) Inf else pr$m2ll / 2 }
  gmemo <- new.env(parent = emptyenv())
  grd <- function(par) {
    key <- paste(format(par, digits = 17), collapse = ",")
    if (!is.null(gmemo[[key]])) return(gmemo[[key]])
    pr <- eval_at(par)
    if (is.null(pr)) return(rep(NA_real_, length(par)))
    g <- -.vg_eng_score_corr(X, y, cid, time, pr$beta, pr$sigma2, par, correlation)
    assign(key, g, envir = gmemo)
    g
  }

  # Starting values: the caller's, or the best point of a small grid (the
  # profile is cheap), which keeps the search away from poor local optima.
  if (!is.null(start)) {
    par0 <- start
  } else if (correlation == "cs") {
    # The profile at rho = 0 is ordinary least squares, whose residuals give
    # the moment estimate; the best of it, rho = 0 and a point near each end
    # of the range starts the search.
    v0 <- obj(0)
    pr0 <- eval_at(0)
    r0 <- if (is.null(pr0)) y - as.vector(X %*% qr.coef(qr(X), y)) else y - as.vector(X %*% pr0$beta)
    grid <- c(min(max(.vg_moment_rho(r0, cid), bd$lower + 0.01), 0.95),
              bd$lower + 0.05 * (bd$upper - bd$lower), 0.95)
    vals <- c(vapply(grid, obj, 0), v0)
    par0 <- c(grid, 0)[which.min(vals)]
  } else {
    th_grid <- if (fixed["theta"]) 1 else c(0, 0.5, 1, 2)
    grid <- as.matrix(expand.grid(gamma = c(0.1, 0.3, 0.5, 0.7, 0.9, 0.97), theta = th_grid))
    vals <- apply(grid, 1, obj)
    par0 <- grid[which.min(vals), ]
    if (!fixed["theta"]) {
      # Best exponential correlation (theta = 1) first: the damped exponential
      # contains it, and the search below only improves on its start.
      g1 <- grid[grid[, 2] == 1, , drop = FALSE]
      gs <- g1[which.min(apply(g1, 1, obj)), 1]
      line <- stats::nlminb(gs, function(g) obj(c(g, 1)), function(g) grd(c(g, 1))[1],
                            lower = bd$lower[1], upper = bd$upper[1],
                            control = list(iter.max = ctrl$maxit, eval.max = 2 * ctrl$maxit,
                                           rel.tol = ctrl$rel.tol))
      if (line$objective <= min(vals)) par0 <- c(line$par, 1)
    }
  }
  par0 <- as.double(par0)
  if (correlation == "dec" && fixed["theta"]) par0[2] <- 1
  if (!is.finite(obj(par0)))
    .vl_stop(fn, "the likelihood cannot be evaluated at the starting values%s",
             if (is.null(start)) "" else " (argument 'start')")

  free <- !fixed
  full <- function(z) { p <- par0; p[free] <- z; p }
  # For compound symmetry the search is scaled by the root of the expected
  # information of rho (beta and sigma2 profiled out), so that its first
  # steps are close to Newton steps instead of unit steps cut back.
  sc <- if (correlation == "cs") {
    r <- par0[1]
    sqrt(max(sum(sizes * (sizes - 1) / (2 * (1 + (sizes - 1) * r)^2 * (1 - r)^2)), 1))
  } else 1
  opt <- stats::nlminb(par0[free], function(z) obj(full(z)), function(z) grd(full(z))[free],
                       scale = sc, lower = bd$lower[free], upper = bd$upper[free],
                       control = list(iter.max = ctrl$maxit, eval.max = 2 * ctrl$maxit,
                                      rel.tol = ctrl$rel.tol, trace = as.integer(ctrl$trace)))
  par <- full(opt$par)
  if (correlation == "dec") par[2] <- .vl_snap_theta(par[2])
  iterations <- opt$iterations
  message <- opt$message

  # Newton steps on the profile likelihood, within the bounds, polish the
  # optimum and test it.  The profile Hessian is the Schur complement of the
  # observed Hessian; the fit has converged when the Newton decrement of the
  # parameters not pressed against a bound is below 'tol'.  A theta at the
  # point of one of the engine's bands stays there while the step would
  # keep it inside the band (the likelihood is flat there).
  p <- ncol(X)
  ipsi <- seq_len(p + 1L)
  ith <- if (correlation == "dec" && free[2]) sum(free[1:2]) else 0L
  newton <- function(Hp, g, act) {
    st <- numeric(length(g))
    if (all(act)) return(st)
    ch <- tryCatch(chol(Hp[!act, !act, drop = FALSE]), error = function(e) NULL)
    if (is.null(ch)) return(NULL)
    st[!act] <- -chol2inv(ch) %*% g[!act]
    st
  }
  converged <- FALSE
  band <- FALSE
  for (it in 0:30) {
    pr <- eval_at(par)
    H <- .vg_eng_hessian(X, y, cid, time, pr$beta, pr$sigma2, par, correlation, pr$xr)
    H_par <- par
    ic <- p + 1L + which(free)
    Hp <- -(H[ic, ic, drop = FALSE] - H[ic, ipsi, drop = FALSE] %*%
              solve(H[ipsi, ipsi, drop = FALSE], H[ipsi, ic, drop = FALSE]))
    g <- grd(par)[free]
    if (!all(is.finite(g)) || !all(is.finite(Hp))) { message <- "score or Hessian not finite"; break }
    z <- par[free]; lo <- bd$lower[free]; hi <- bd$upper[free]
    act <- (z <= lo & g > 0) | (z >= hi & g < 0)
    step <- newton(Hp, g, act)
    band <- FALSE
    if (!is.null(step) && ith > 0L && z[ith] %in% c(0, 1) &&
        .vl_snap_theta(z[ith] + step[ith]) == z[ith] && !act[ith]) {
      act[ith] <- TRUE
      band <- z[ith] == 1
      step <- newton(Hp, g, act)
    }
    if (is.null(step)) { message <- "the profile likelihood is not concave at the estimate"; break }
    if (-sum(g * step) < ctrl$tol) { converged <- TRUE; message <- "converged"; break }
    f0 <- obj(par)
    accepted <- FALSE
    for (h in 0:30) {
      cand <- pmin(pmax(z + step / 2^h, lo), hi)
      if (ith > 0L) cand[ith] <- .vl_snap_theta(cand[ith])
      pc <- par; pc[free] <- cand
      if (obj(pc) <= f0 + 1e-4 * sum(g * (cand - z))) { accepted <- TRUE; break }
    }
    if (!accepted) { message <- "no further decrease along the Newton step"; break }
    par <- pc
    iterations <- iterations + 1L
  }

  pr <- eval_at(par)
  # The Hessian of the last Newton check is that at the estimate unless a
  # step was taken after it.
  if (!identical(par, H_par)) H <- .vg_eng_hessian(X, y, cid, time, pr$beta, pr$sigma2, par, correlation, pr$xr)
  names(par) <- cnames
  if (band)
    notes <- c(notes, "theta is within 0.001 of 1, where the damped exponential is exactly the exponential correlation gamma^d: it is reported as 1")
  at_bound <- free & (par <= bd$lower + 1e-6 | par >= bd$upper - 1e-6)
  if (any(at_bound)) {
    notes <- c(notes, sprintf("%s at the boundary of its range (%s): its standard error is not given",
                              cnames[at_bound], format(par[at_bound], digits = 4)))
  }
  list(beta = pr$beta, sigma2 = pr$sigma2, corpar = par, m2ll = pr$m2ll,
       converged = converged, iterations = iterations, message = message, notes = notes,
       fixed = fixed | at_bound, held = fixed, H = H)
}

# Standard errors from the observed information.
.vg_vcov <- function(core, p, fn) {
  q <- length(core$corpar)
  k <- p + 1L + q
  if (is.null(core$H)) {
    # Closed-form least-squares fit: the information of beta and sigma2.
    return(NULL)
  }
  free <- c(rep(TRUE, p + 1L), !core$fixed)
  V <- .vl_inverse_info(-core$H, free)
  if (is.null(V)) {
    warning(sprintf("%s: the observed information is not positive definite; standard errors of the covariance parameters are not available", fn), call. = FALSE)
    V <- matrix(NA_real_, k, k)
    ib <- seq_len(p)
    Vb <- .vl_inverse_info(-core$H[ib, ib, drop = FALSE], rep(TRUE, p))
    if (!is.null(Vb)) V[ib, ib] <- Vb
    attr(V, "note") <- "the observed information is not positive definite: standard errors of the covariance parameters are not available"
  }
  V
}

vemo_gaussian <- function(formula, data, id, time = NULL, correlation = c("cs", "dec"),
                          subset, na.action, start = NULL, control = list()) {
  fn <- "vemo_gaussian"
  cl <- match.call()
  if (missing(formula)) .vl_stop(fn, "argument 'formula' is required")
  .vl_check_formula_data(formula, if (missing(data)) NULL else data, fn)
  if (missing(id)) .vl_stop(fn, "argument 'id' is required (the cluster identifier)")
  correlation <- .vl_choice(correlation, c("cs", "dec"), fn, "correlation")
  ctrl <- .vl_control(control, .vg_control_defaults, fn)

  mf <- .vl_frame(cl, parent.frame(), fn, c("id", "time"))
  mt <- attr(mf, "terms")
  y <- .vl_response(mf, fn)
  idv <- .vl_cluster_id(mf, fn)
  tm <- .vl_time(mf, fn)
  des <- .vl_design(mt, mf, fn)
  X <- des$X[, des$keep, drop = FALSE]

  o <- .vl_order(idv, tm)
  cid <- o$cid
  time_s <- if (is.null(tm)) .vl_position(cid) else tm[o$ord]
  if (correlation == "dec" && !is.null(tm)) {
    dup <- duplicated(cbind(cid, time_s))
    if (any(dup))
      .vl_stop(fn, "argument 'time' repeats a value within a cluster (cluster %s, time %s): the damped-exponential correlation needs distinct times",
               format(unique(idv)[cid[dup][1]]), format(time_s[dup][1]))
  }

  cnames <- .vg_corr_names(correlation)
  if (!is.null(start)) {
    if (!is.numeric(start) || length(start) != length(cnames) || !all(is.finite(start)))
      .vl_stop(fn, "argument 'start' must be %s", if (correlation == "cs") "one number (rho)" else "two numbers (gamma, theta)")
    if (!is.null(names(start)) && all(names(start) %in% cnames)) start <- start[cnames]
    bd <- .vg_bounds(correlation, tabulate(cid), ctrl)
    if (any(start < bd$lower | start > bd$upper))
      .vl_stop(fn, "argument 'start' is outside the valid range (%s)",
               paste(sprintf("%s in [%s, %s]", cnames, format(bd$lower, digits = 4), format(bd$upper, digits = 4)), collapse = ", "))
    start <- as.double(start)
  }

  Xs <- X[o$ord, , drop = FALSE]
  ys <- y[o$ord]
  core <- .vg_fit_core(Xs, ys, cid, time_s, correlation, start, ctrl, fn)
  if (!core$converged)
    warning(sprintf("%s: the optimiser did not converge (%s)", fn, core$message), call. = FALSE)

  p <- ncol(X)
  V <- .vg_vcov(core, p, fn)
  if (is.null(V)) {
    V <- matrix(NA_real_, p + 1L + length(cnames), p + 1L + length(cnames))
    V[seq_len(p), seq_len(p)] <- core$sigma2 * chol2inv(qr.R(qr(Xs)))
    V[p + 1L, p + 1L] <- 2 * core$sigma2^2 / length(ys)
  }
  notes <- c(core$notes, attr(V, "note"))
  pn <- colnames(X)
  allnames <- c(pn, "sigma2", cnames)
  dimnames(V) <- list(allnames, allnames)

  beta_full <- stats::setNames(rep(NA_real_, length(des$keep)), colnames(des$X))
  beta_full[des$keep] <- core$beta
  est <- c(core$sigma2, core$corpar)
  se <- sqrt(pmax(diag(V)[p + 1L + seq_along(est) - 1L], 0))
  cp <- cbind(Estimate = est, `Std. Error` = se)
  rownames(cp) <- c("sigma2", cnames)

  fitted <- as.vector(X %*% core$beta)
  # Degrees of freedom: coefficients, sigma2 and the correlation parameters
  # that were estimated (not those held because they are not identified).
  df <- p + 1L + sum(!core$held)

  structure(list(
    coefficients = beta_full, sigma2 = core$sigma2, corpar = core$corpar, covpar = cp,
    vcov_all = V, m2ll = core$m2ll, df = df, nobs = length(y), nclusters = length(unique(cid)),
    cluster_sizes = tabulate(cid), correlation = correlation,
    fitted.values = fitted, residuals = y - fitted,
    id = idv, time = if (is.null(tm)) time_s[order(o$ord)] else tm, time_given = !is.null(tm),
    cluster = cid[order(o$ord)], converged = core$converged, iterations = core$iterations,
    message = core$message, notes = notes, aliased = !des$keep,
    call = cl, terms = mt, contrasts = attr(des$X, "contrasts"),
    xlevels = stats::.getXlevels(mt, mf), na.action = attr(mf, "na.action"), control = ctrl),
    class = "vemo_gaussian")
}

# ---------------------------------------------------------------------------
# Methods.

covpar <- function(object, ...) UseMethod("covpar")

covpar.vemo_gaussian <- function(object, ...) object$covpar

coef.vemo_gaussian <- function(object, ...) object$coefficients

vcov.vemo_gaussian <- function(object, ...) {
  keep <- !object$aliased
  nm <- names(object$coefficients)[keep]
  object$vcov_all[nm, nm, drop = FALSE]
}

logLik.vemo_gaussian <- function(object, ...) {
  structure(-object$m2ll / 2, df = object$df, nobs = object$nobs, class = "logLik")
}

nobs.vemo_gaussian <- function(object, ...) object$nobs

fitted.vemo_gaussian <- function(object, ...) stats::naresid(object$na.action, object$fitted.values)

residuals.vemo_gaussian <- function(object, ...) stats::naresid(object$na.action, object$residuals)

formula.vemo_gaussian <- function(x, ...) stats::formula(x$terms)

predict.vemo_gaussian <- function(object, newdata = NULL, se.fit = FALSE, ...) {
  se.fit <- arg_flag("predict.vemo_gaussian", "se.fit", se.fit)
  if (is.null(newdata)) {
    fit <- stats::fitted(object)
    if (!se.fit) return(fit)
    X <- stats::model.matrix(object$terms, stats::model.frame(object))
  } else {
    if (!is.data.frame(newdata)) .vl_stop("predict", "argument 'newdata' must be a data frame")
    tt <- stats::delete.response(object$terms)
    mf <- tryCatch(stats::model.frame(tt, newdata, xlev = object$xlevels, na.action = stats::na.pass),
                   error = function(e) .vl_stop("predict", "argument 'newdata' does not fit the model: %s",
                                                conditionMessage(e)))
    X <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
    fit <- as.vector(X[, !object$aliased, drop = FALSE] %*% object$coefficients[!object$aliased])
    names(fit) <- rownames(X)
    if (!se.fit) return(fit)
  }
  X <- X[, !object$aliased, drop = FALSE]
  se <- sqrt(rowSums((X %*% stats::vcov(object)) * X))
  list(fit = fit, se.fit = se)
}

model.frame.vemo_gaussian <- function(formula, ...) {
  cl <- formula$call
  mf <- cl[c(1L, match(c("formula", "data", "subset", "na.action", "id", "time"), names(cl), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  eval(mf, environment(formula$terms))
}

.vg_corr_label <- function(x) {
  if (x$correlation == "cs") "compound-symmetry correlation (rho for every pair)"
  else "damped-exponential correlation gamma^(d^theta) at time distance d"
}

print.vemo_gaussian <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- arg_digits("print.vemo_gaussian", "digits", digits)
  .vl_print_fit(x, paste0("Gaussian maximum likelihood with ", .vg_corr_label(x)),
                sprintf("%d observations in %d clusters (sizes %d to %d)", x$nobs, x$nclusters,
                        min(x$cluster_sizes), max(x$cluster_sizes)), digits)
}

summary.vemo_gaussian <- function(object, ...) {
  keep <- !object$aliased
  V <- stats::vcov(object)
  ct <- .vl_coef_table(object$coefficients[keep], sqrt(diag(V)))
  ll <- stats::logLik(object)
  structure(list(call = object$call, correlation = object$correlation, label = .vg_corr_label(object),
                 coefficients = ct, aliased = object$aliased, covpar = object$covpar,
                 logLik = ll, AIC = stats::AIC(ll), BIC = stats::BIC(ll),
                 nobs = object$nobs, nclusters = object$nclusters, cluster_sizes = object$cluster_sizes,
                 converged = object$converged, iterations = object$iterations, message = object$message,
                 notes = object$notes),
            class = "summary.vemo_gaussian")
}

print.summary.vemo_gaussian <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- arg_digits("print.summary.vemo_gaussian", "digits", digits)
  .vl_print_summary(x, paste0("Gaussian maximum likelihood with ", x$label),
                    sprintf("%d observations in %d clusters (sizes %d to %d)", x$nobs, x$nclusters,
                            min(x$cluster_sizes), max(x$cluster_sizes)),
                    "observed", "Covariance parameters:", "iteration", digits)
}
