# The Gaussian likelihood at given correlation parameters: the profile
# (beta and sigma2 in closed form), the full Hessian, the parameters'
# ranges and the checks the fit makes of the data.

# Full Hessian of the log-likelihood in the order (beta, sigma2, correlation
# parameters).  The engine leaves out a few blocks that follow in closed form:
# d2l/dbeta dsigma2 = -X' V^-1 r / sigma2 for both models and, for dec,
# d2l/dbeta dbeta' = -X' R^-1 X / sigma2.  h: the blocks as the restricted
# fit's fused pass gives them (.vg_eng_reml_hess), or NULL for the engine's
# Hessian routines.
.vg_eng_hessian <- function(X, y, id, time, beta, sigma2, corpar, correlation, xr = NULL, h = NULL) {
  p <- ncol(X)
  q <- length(corpar)
  H <- matrix(0, p + 1 + q, p + 1 + q)
  ib <- seq_len(p); is <- p + 1L; ic <- p + 1L + seq_len(q)
  if (is.list(time)) {
    if (is.null(h)) {
      h <- .vg_eng_visit(X, y, id, time, corpar, beta, sigma2, 2L)
      h$hess_beta <- h$zwz[ib, ib, drop = FALSE]
    }
    H[ib, ib] <- -h$hess_beta / sigma2
    H[ib, is] <- -as.vector(h$xwr) / sigma2^2
  } else if (correlation == "cs") {
    if (is.null(h)) {
      e <- .vg_eng_hess_cs(X, y, id, beta, sigma2, corpar)
      h <- list(hess_beta = e$hess_beta, hess_beta_corr = e$hess_beta_rho, hess_sigma2 = e$hess_sigma2,
                hess_sigma2_corr = e$hess_sigma2_rho, hess_corr = e$hess_rho)
    }
    # X' V^-1 r, from the profile's pass when it is at hand.
    sb <- if (is.null(xr)) .vg_eng_score_cs(X, y, id, beta, sigma2, corpar)$score_beta else xr / sigma2
    H[ib, ib] <- h$hess_beta
    H[ib, is] <- -as.vector(sb) / sigma2
  } else {
    if (is.null(h)) {
      e <- .vg_eng_hess_dec(X, y, id, time, beta, sigma2, corpar)
      r <- y - as.vector(X %*% beta)
      h <- list(hess_beta = .vg_eng_quadform_dec(X, id, time, corpar),
                hess_beta_corr = cbind(e$hess_beta_gamma, e$hess_beta_theta),
                xwr = .vg_eng_inrprod_dec(X, matrix(r), id, time, corpar), hess_sigma2 = e$hess_sigma2,
                hess_sigma2_corr = c(e$hess_sigma2_gamma, e$hess_sigma2_theta), hess_corr = e$hess_corr)
    }
    H[ib, ib] <- -h$hess_beta / sigma2
    H[ib, is] <- -as.vector(h$xwr) / sigma2^2
  }
  H[ib, ic] <- h$hess_beta_corr
  H[is, is] <- h$hess_sigma2
  H[is, ic] <- h$hess_sigma2_corr
  H[ic, ic] <- h$hess_corr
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
  if (is.list(time)) return(.vg_visit_profile(corpar, X, y, id, time))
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
        # A: X' R^-1 X, for the restricted term.
        g <- list(beta = beta, sigma2 = rss / n,
                  xr = A[ib, p + 1L] - as.vector(A[ib, ib, drop = FALSE] %*% beta), A = A[ib, ib, drop = FALSE])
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
          g <- list(beta = beta, sigma2 = rss / n, A = A[ib, ib, drop = FALSE])
          g$m2ll <- n * (log(2 * pi) + log(g$sigma2) + 1) + .vg_eng_logdet_dec(id, time, corpar)
        }
      }
      if (is.null(g)) {
        A <- .vg_eng_quadform_dec(X, id, time, corpar)
        b <- .vg_eng_inrprod_dec(X, matrix(y), id, time, corpar)
        beta <- as.vector(solve(A, b))
        e <- y - as.vector(X %*% beta)
        g <- list(beta = beta, A = A,
                  sigma2 = as.vector(.vg_eng_inrprod_dec(matrix(e), matrix(e), id, time, corpar)) / n)
        g$m2ll <- .vg_eng_m2ll(X, y, id, time, g$beta, g$sigma2, corpar, correlation)
      }
      g
    }
  }, error = front_fallback(NULL))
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

.vg_corr_names <- function(correlation, vis = NULL) {
  if (!is.null(vis)) vis$names else if (correlation == "cs") "rho" else c("gamma", "theta")
}

# Lower and upper bounds of the correlation parameters.  Compound symmetry is
# positive definite for rho in (-1/(m - 1), 1), m the largest cluster.
.vg_bounds <- function(correlation, sizes, ctrl, vis = NULL) {
  if (!is.null(vis)) return(.vg_visit_bounds(vis, sizes))
  if (correlation == "cs") {
    lo <- if (max(sizes) > 1) -1 / (max(sizes) - 1) else -1
    eps <- 1e-7 * (1 - lo)
    list(lower = lo + eps, upper = 1 - eps)
  } else {
    list(lower = c(1e-8, 0), upper = c(1 - 1e-8, ctrl$theta_max))
  }
}

# Moment estimate of the within-cluster correlation from residuals.
.vg_moment_rho <- function(r, cid) {
  # one pass for both sums: rowsum() names its rows by the groups as strings
  S <- rowsum(cbind(r, r^2, deparse.level = 0L), cid)
  s <- S[, 1L]
  ss <- S[, 2L]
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

# The restricted profile from the full one: sigma2 divides the residual
# sum of squares by n - p, and -2 log L_R = (n - p)(log 2 pi + log sigma2 + 1)
# + log det R + log det(X' R^-1 X).  log det R is read off the full
# profile, whose r' V^-1 r is n, and X' R^-1 X (kept as xrx$A) is the
# profile's own; the derivatives of log det(X' R^-1 X) come with the
# score's and the Hessian's passes (.vg_eng_reml_score, .vg_eng_reml_hess).
.vg_reml_profile <- function(pr, corpar, X, id, time, correlation) {
  n <- length(id); p <- ncol(X)
  if (n <= p) return(NULL)
  ldr <- pr$m2ll - n * (log(2 * pi) + log(pr$sigma2) + 1)
  A <- pr$A
  if (is.null(A))
    A <- tryCatch(if (is.list(time)) .vg_eng_visit(X, double(n), id, time, corpar)$zwz[seq_len(p), seq_len(p)]
                  else if (correlation == "cs") .vg_eng_quadform_cs(X, id, corpar)
                  else .vg_eng_quadform_dec(X, id, time, corpar), error = front_fallback(NULL))
  ch <- if (!is.null(A) && all(is.finite(A))) tryCatch(chol(A), error = function(e) NULL)
  if (is.null(ch)) return(NULL)
  s2 <- pr$sigma2 * n / (n - p)
  ld <- 2 * sum(log(diag(ch)))
  pr$m2ll <- (n - p) * (log(2 * pi) + log(s2) + 1) + ldr + ld
  pr$sigma2 <- s2
  pr$xrx <- list(logdet = ld, A = A)
  pr
}

# ---------------------------------------------------------------------------
# Covariance structures over visits (ar1, toeplitz, unstructured; any
# structure with variances by group): the rows' visit positions and
# variance groups, the parameters' names, and the profile through
# .vg_eng_visit.  A fit's `time` is this list in place of the times.

.vg_visit_corrs <- c("ar1", "toeplitz", "unstructured")
.vg_visit_codes <- c(ar1 = 1L, toeplitz = 2L, unstructured = 3L, cs = 4L)

# cid, time: the rows sorted by cluster and time; grp: the variance groups
# in that order (a factor, or NULL).
# time_levels: the levels of a factor time (time then holds level indices),
# which name the visits.
.vg_visits <- function(fn, correlation, cid, time, grp, time_given, time_levels = NULL) {
  if (time_given && correlation %in% .vg_visit_corrs && any(time != round(time)))
    arg_stop(fn, "time", sprintf("must hold whole numbers (visits) for correlation = \"%s\"", correlation))
  if (time_given && correlation != "cs") {
    dup <- front_sorted_repeats(cid, time)
    if (any(dup))
      arg_stop(fn, "time", sprintf(paste0("repeats a visit within a cluster (time %s): correlation = \"%s\" ",
                                          "needs distinct visits"), format(time[dup][1]), correlation))
  }
  # compound symmetry reads no times: a row's place in its cluster
  if (correlation == "cs") time <- front_position(cid)
  labels <- sort(unique(time))
  pos <- match(time, labels) - 1L
  nv <- length(labels)
  lab <- if (is.null(time_levels)) format(labels, trim = TRUE) else time_levels[labels]
  if (correlation == "unstructured") {
    if (!is.null(grp))
      arg_stop(fn, "variance", "is not available with correlation = \"unstructured\", which has a variance per visit")
    grp <- factor(lab[pos + 1L], levels = lab)
  }
  glev <- if (is.null(grp)) character(0) else levels(grp)
  cn <- switch(correlation,
               ar1 = "rho", cs = "rho",
               toeplitz = if (nv > 1L) paste0("rho", seq_len(nv - 1L)) else character(0),
               unstructured = {
                 ij <- which(upper.tri(diag(nv)), arr.ind = TRUE)
                 ij <- ij[order(ij[, 1L], ij[, 2L]), , drop = FALSE]
                 sprintf("rho(%s,%s)", lab[ij[, 1L]], lab[ij[, 2L]])
               })
  vn <- if (length(glev) > 1L) sprintf("sd[%s]/sd[%s]", glev[-1L], glev[1L]) else character(0)
  list(code = .vg_visit_codes[[correlation]], correlation = correlation, nvisit = nv,
       ngroup = max(1L, length(glev)), pos = as.integer(pos),
       grp = if (is.null(grp)) integer(length(pos)) else as.integer(grp) - 1L,
       labels = labels, time_levels = time_levels, groups = glev, ncorr = length(cn), names = c(cn, vn))
}

# The variance groups of variance = ~ 1 | g, in the frame's rows.
.vg_variance_groups <- function(fn, variance, data, fr, caller) {
  bad <- function() arg_stop(fn, "variance", "must be a formula ~ 1 | g, g a variable of the data")
  if (!inherits(variance, "formula") || length(variance) != 2L) bad()
  rhs <- variance[[2L]]
  if (!is.call(rhs) || !identical(rhs[[1L]], as.name("|")) || !identical(rhs[[2L]], 1) &&
      !identical(rhs[[2L]], 1L)) bad()
  env <- environment(variance)
  if (is.null(env)) env <- caller
  g <- tryCatch(eval(rhs[[3L]], if (is.data.frame(data)) data, env),
                error = function(e) arg_stop(fn, "variance", sprintf("cannot be evaluated: %s", conditionMessage(e))))
  rn <- rownames(fr$frame)
  if (is.data.frame(data)) {
    if (length(g) != nrow(data)) arg_stop(fn, "variance", "must give one group per row of data")
    g <- g[match(rn, rownames(data))]
  } else if (length(g) != length(fr$y)) {
    arg_stop(fn, "variance", "must give one group per row")
  }
  if (anyNA(g)) arg_stop(fn, "variance", "must not have missing groups")
  droplevels(as.factor(g))
}

# The full correlation over the visits, and the standard-deviation ratios
# (1 first).
.vg_visit_corr <- function(vis, corpar) {
  nv <- vis$nvisit
  cp <- corpar[seq_len(vis$ncorr)]
  cp[is.na(cp)] <- 0
  lag <- abs(outer(seq_len(nv), seq_len(nv), "-"))
  R <- switch(vis$correlation,
              ar1 = cp[1]^lag,
              cs = ifelse(lag == 0, 1, cp[1]),
              toeplitz = { R <- diag(nv); R[lag > 0] <- cp[lag[lag > 0]]; R },
              unstructured = {
                R <- diag(nv)
                ij <- which(upper.tri(R), arr.ind = TRUE)
                ij <- ij[order(ij[, 1L], ij[, 2L]), , drop = FALSE]
                R[ij] <- cp; R[ij[, 2:1, drop = FALSE]] <- cp; R
              })
  list(R = R, sd = c(1, corpar[vis$ncorr + seq_len(vis$ngroup - 1L)]))
}

# The relative covariance S of rows at positions pos and groups grp (from 0).
.vg_visit_block <- function(vis, corpar, pos, grp) {
  cs <- .vg_visit_corr(vis, corpar)
  d <- cs$sd[grp + 1L]
  cs$R[pos + 1L, pos + 1L, drop = FALSE] * outer(d, d)
}

# The correlation over all visits must be positive definite (compound
# symmetry and ar1 are within their bounds).
.vg_visit_pd <- function(vis, corpar) {
  if (!(vis$correlation %in% c("toeplitz", "unstructured"))) return(TRUE)
  !is.null(tryCatch(chol(.vg_visit_corr(vis, corpar)$R), error = function(e) NULL))
}

.vg_visit_bounds <- function(vis, sizes) {
  lo <- if (vis$correlation == "cs" && max(sizes) > 1) -1 / (max(sizes) - 1) else -1
  eps <- 1e-7 * (1 - lo)
  nc <- vis$ncorr; nr <- vis$ngroup - 1L
  list(lower = c(rep(lo + eps, nc), rep(1e-4, nr)), upper = c(rep(1 - eps, nc), rep(1e4, nr)))
}

# The correlation parameters no pair of rows informs (a pair of visits, or
# a lag, never seen within a cluster).
.vg_visit_unseen <- function(vis, cid) {
  if (!(vis$correlation %in% c("toeplitz", "unstructured"))) return(character(0))
  nv <- vis$nvisit
  seen <- matrix(FALSE, nv, nv)
  pos <- vis$pos + 1L
  n <- length(cid)
  k <- 1L
  while (k < n) {
    same <- which(cid[-seq_len(k)] == cid[seq_len(n - k)])
    if (!length(same)) break
    seen[cbind(pos[same], pos[same + k])] <- TRUE
    k <- k + 1L
  }
  seen <- seen | t(seen)
  cn <- vis$names[seq_len(vis$ncorr)]
  if (vis$correlation == "toeplitz") {
    lag <- abs(outer(seq_len(nv), seq_len(nv), "-"))
    return(cn[!vapply(seq_len(nv - 1L), function(m) any(seen[lag == m]), logical(1))])
  }
  ij <- which(upper.tri(seen), arr.ind = TRUE)
  ij <- ij[order(ij[, 1L], ij[, 2L]), , drop = FALSE]
  cn[!seen[ij]]
}

# The profile over visits, as compound symmetry's: one pass gives
# [X y]' S^-1 [X y] and log det S.
.vg_visit_profile <- function(corpar, X, y, id, vis) {
  if (!.vg_visit_pd(vis, corpar)) return(NULL)
  n <- length(y); p <- ncol(X); ib <- seq_len(p)
  pr <- tryCatch({
    e <- .vg_eng_visit(X, y, id, vis, corpar)
    A <- e$zwz
    beta <- as.vector(solve(A[ib, ib, drop = FALSE], A[ib, p + 1L]))
    rss <- A[p + 1L, p + 1L] - sum(A[p + 1L, ib] * beta)
    if (!(is.finite(rss) && rss > 1e-6 * A[p + 1L, p + 1L])) {
      # the residuals formed, against cancellation
      r <- y - as.vector(X %*% beta)
      rss <- .vg_eng_visit(X, r, id, vis, corpar)$zwz[p + 1L, p + 1L]
    }
    list(beta = beta, sigma2 = rss / n, A = A[ib, ib, drop = FALSE],
         xr = A[ib, p + 1L] - as.vector(A[ib, ib, drop = FALSE] %*% beta),
         m2ll = n * (log(2 * pi) + log(rss / n) + 1) + e$logdet)
  }, error = front_fallback(NULL))
  if (is.null(pr) || !all(is.finite(c(pr$beta, pr$sigma2, pr$m2ll))) || pr$sigma2 <= 0) return(NULL)
  pr
}

# Moment starting values from least-squares residuals r: the groups'
# standard-deviation ratios and the correlations by pair of visits (or
# their means by lag, or over all pairs), drawn toward 0 until the
# correlation over the visits is positive definite.
.vg_visit_start <- function(vis, r, cid, bd) {
  nv <- vis$nvisit; pos <- vis$pos + 1L
  sdg <- sqrt(pmax(tapply(r^2, factor(vis$grp, levels = seq_len(vis$ngroup) - 1L), mean), 1e-12))
  sdg[is.na(sdg)] <- sdg[1]
  z <- r / sdg[vis$grp + 1L]
  S <- matrix(0, nv, nv); N <- matrix(0, nv, nv)
  n <- length(cid); k <- 1L
  while (k < n) {
    same <- which(cid[-seq_len(k)] == cid[seq_len(n - k)])
    if (!length(same)) break
    cell <- pos[same] + nv * (pos[same + k] - 1L)
    add <- rowsum(cbind(z[same] * z[same + k], 1), cell)
    at <- as.integer(rownames(add))
    S[at] <- S[at] + add[, 1L]; N[at] <- N[at] + add[, 2L]
    k <- k + 1L
  }
  S <- S + t(S); N <- N + t(N)
  v <- tapply(z^2, factor(pos, levels = seq_len(nv)), mean); v[is.na(v)] <- 1
  C <- S / pmax(N, 1) / sqrt(outer(v, v))
  lag <- abs(outer(seq_len(nv), seq_len(nv), "-"))
  cp <- switch(vis$correlation,
               ar1 = sum(S[lag == 1]) / max(sum(N[lag == 1]), 1),
               cs = sum(S[lag > 0]) / max(sum(N[lag > 0]), 1),
               toeplitz = vapply(seq_len(nv - 1L), function(m) sum(S[lag == m]) / max(sum(N[lag == m]), 1), 0),
               unstructured = {
                 ij <- which(upper.tri(C), arr.ind = TRUE)
                 C[ij[order(ij[, 1L], ij[, 2L]), , drop = FALSE]]
               })
  nc <- vis$ncorr
  par <- c(cp, sdg[-1] / sdg[1])
  par <- pmin(pmax(par, bd$lower + 1e-3), bd$upper - 1e-3)
  for (i in 0:20) {
    if (.vg_visit_pd(vis, par)) break
    par[seq_len(nc)] <- par[seq_len(nc)] * 0.8
  }
  as.double(par)
}

# Conditional prediction under a structure over visits: each new row's
# visit (its time among the fit's visits; compound symmetry reads none) and
# variance group (the variance formula read in newdata).
.vg_visit_cov_of <- function(object, nd, newdata, fn) {
  v <- object$visits
  pos <- if (v$correlation == "cs") stats::ave(seq_along(nd$y), nd$id, FUN = seq_along) - 1L
         else match(nd$time, v$labels) - 1L
  if (v$correlation != "cs" && anyNA(pos[!is.na(nd$id)]))
    arg_stop(fn, "newdata", sprintf("has times that are not visits of the fit (%s)",
                                    paste(if (is.null(v$time_levels)) format(v$labels)
                                          else v$time_levels[v$labels], collapse = ", ")))
  if (v$correlation == "cs" && any(pos >= v$nvisit, na.rm = TRUE))
    arg_stop(fn, "newdata", "has a subject with more rows than the fit's largest cluster")
  grp <- if (v$correlation == "unstructured") pos else integer(length(pos))
  if (v$correlation != "unstructured" && v$ngroup > 1L) {
    g <- tryCatch(eval(v$variance[[2L]][[3L]], newdata, environment(v$variance)),
                  error = function(e) arg_stop(fn, "newdata", sprintf("lacks the variance groups: %s",
                                                                       conditionMessage(e))))
    grp <- match(as.character(g), v$groups) - 1L
    if (anyNA(grp[!is.na(nd$id)]))
      arg_stop(fn, "newdata", sprintf("has variance groups that are not the fit's (%s)",
                                      paste(v$groups, collapse = ", ")))
  }
  function(ix) object$sigma2 * .vg_visit_block(v, object$corpar, pos[ix], grp[ix])
}

# The semivariogram by lag of visits, for the stationary structures over
# visits (ar1 and Toeplitz without variance groups; compound symmetry with
# groups is not stationary either).
.vg_visit_variogram <- function(object, bins, breaks, fn) {
  v <- object$visits
  if (!(v$correlation %in% c("ar1", "toeplitz")) || v$ngroup > 1L)
    arg_fail(fn, "the semivariogram applies to stationary correlations: not to %s",
             if (v$correlation == "unstructured") "the unstructured covariance" else "variances by group")
  cp <- object$corpar
  fitted_at <- function(d) {
    d <- round(d)
    corr <- if (v$correlation == "ar1") cp[["rho"]]^d else c(1, cp)[pmin(d, length(cp)) + 1L]
    object$sigma2 * (1 - corr)
  }
  out <- .vl_sample_variogram(object$residuals, object$cluster, as.numeric(v$pos), bins, breaks)
  out$fitted <- fitted_at(out$lag)
  structure(out, fitted_at = fitted_at, sill = object$sigma2, class = c("vemo_variogram", "data.frame"),
            label = if (v$correlation == "ar1") "ar1 (lag in visits)" else "Toeplitz (lag in visits)",
            time_given = TRUE)
}
