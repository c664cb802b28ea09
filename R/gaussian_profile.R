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
