# The bivariate damped-exponential fit (R/vemo_bivariate.R): the bounds of its parameters, the
# validity of a covariance, its derivatives and the expected information.

# Bounds of (beta, parm).  The cross-correlation gamma12^x is defined for
# gamma12 in (0, 1); variances are kept above a tiny fraction of the data's.
.vb_bounds <- function(p, vscale, ctrl) {
  lo <- c(1e-6, 0, 1e-10 * vscale, 1e-6, 0, 1e-10 * vscale, 1e-6, 0, 0)
  hi <- c(1 - 1e-6, ctrl$theta_max, Inf, 1 - 1e-6, ctrl$theta_max, Inf, 1 - 1e-6,
          ctrl$theta_max, ctrl$theta_max)
  list(lower = c(rep(-Inf, p), lo), upper = c(rep(Inf, p), hi))
}

# Sigma must be positive definite for every subject.  It depends on a subject
# only through the differences of its times, so the fit works on the distinct
# time patterns (.vl_patterns), each with its number of subjects.
.vb_valid <- function(parm, patterns) {
  if (inherits(patterns, "vb_rows")) {
    for (pt in patterns) {
      S <- .vb_pat_sigma(parm, pt)
      if (!all(is.finite(S)) || is.null(tryCatch(chol(S), error = function(e) NULL))) return(FALSE)
    }
    return(TRUE)
  }
  for (tp in patterns) {
    S <- .vb_eng_sigma(parm, c(tp, tp))
    if (!all(is.finite(S)) || is.null(tryCatch(chol(S), error = function(e) NULL))) return(FALSE)
  }
  TRUE
}

# First derivatives of one subject's Sigma with respect to the nine
# parameters, in parameter order (the engine's blocks, written out here
# because the engine's expected Hessian leaves pairs out; see below).
.vb_dsigma <- function(parm, t) {
  m <- length(t)
  d <- abs(outer(t, t, "-"))
  dg <- row(d) == col(d)
  up <- row(d) < col(d)
  within <- function(g, th) {
    e <- dec_exponent(th, d)
    R <- g^e; dR_g <- e * g^(e - 1); dR_t <- e * g^e * log(d) * log(g)
    R[dg] <- 1; dR_g[dg] <- 0; dR_t[dg] <- 0
    list(R = R, g = dR_g, t = dR_t)
  }
  w1 <- within(parm[1], parm[2]); w2 <- within(parm[4], parm[5])
  v1 <- parm[3]; v2 <- parm[6]; g12 <- parm[7]
  D <- 1 + d
  x <- D^parm[9]
  x[up] <- (D^parm[8])[up]
  x[dg] <- 1
  C0 <- g12^x
  s <- sqrt(v1) * sqrt(v2)
  G <- x * g12^(x - 1)
  Tx <- g12^x * x * log(D) * log(g12)
  Tx[dg] <- 0
  T12 <- Tx
  T12[!up] <- 0
  T21 <- Tx
  T21[up | dg] <- 0
  # the blocks in place (NULL: a block of zeros)
  i1 <- seq_len(m)
  i2 <- m + i1
  blk <- function(UL, K, LR) {
    B <- matrix(0, 2L * m, 2L * m)
    if (!is.null(UL)) B[i1, i1] <- UL
    if (!is.null(K)) {
      B[i1, i2] <- K
      B[i2, i1] <- t(K)
    }
    if (!is.null(LR)) B[i2, i2] <- LR
    B
  }
  list(blk(v1 * w1$g, NULL, NULL), blk(v1 * w1$t, NULL, NULL), blk(w1$R, 0.5 * sqrt(v2 / v1) * C0, NULL),
       blk(NULL, NULL, v2 * w2$g), blk(NULL, NULL, v2 * w2$t), blk(NULL, 0.5 * sqrt(v1 / v2) * C0, w2$R),
       blk(NULL, s * G, NULL), blk(NULL, s * T12, NULL), blk(NULL, s * T21, NULL))
}

# The covariance block of the expected Hessian of F (twice the Fisher
# information): the sum over subjects of tr(Sigma^-1 D_j Sigma^-1 D_k), for
# the pairs the engine's expected Hessian leaves out (.vb_engine_pairs), the
# other entries 0; all = TRUE: every pair.
.vb_expected_cc <- function(parm, patterns, all = FALSE) {
  cnt <- attr(patterns, "count")
  pairs <- if (all) which(upper.tri(.vb_engine_pairs, diag = TRUE), arr.ind = TRUE) else .vb_cc_pairs
  E <- matrix(0, 9, 9)
  for (k in seq_along(patterns)) {
    t <- patterns[[k]]
    Si <- chol2inv(chol(.vb_eng_sigma(parm, c(t, t))))
    A <- lapply(.vb_dsigma(parm, t), function(Dj) Si %*% Dj)
    tA <- lapply(A, t)
    for (q in seq_len(nrow(pairs))) {
      i <- pairs[q, 1L]
      j <- pairs[q, 2L]
      v <- cnt[k] * sum(A[[i]] * tA[[j]])
      E[i, j] <- E[i, j] + v
      if (i != j) E[j, i] <- E[j, i] + v
    }
  }
  E
}

# The pairs of covariance parameters that the engine's expected Hessian
# fills; it leaves the other 21 pairs at 0 although their terms are not 0
# (parameters of different blocks of Sigma, and v1 with v2).
.vb_engine_pairs <- local({
  P <- matrix(FALSE, 9, 9)
  idx <- rbind(c(1, 1), c(1, 2), c(1, 3), c(2, 2), c(2, 3), c(3, 3), c(3, 7), c(3, 8), c(3, 9),
               c(4, 4), c(4, 5), c(4, 6), c(5, 5), c(5, 6), c(6, 6), c(6, 7), c(6, 8), c(6, 9),
               c(7, 7), c(7, 8), c(7, 9), c(8, 8), c(8, 9), c(9, 9))
  P[idx] <- TRUE
  P | t(P)
})
# the pairs i < j that .vb_expected_cc forms (every diagonal pair is the engine's)
.vb_cc_pairs <- which(upper.tri(.vb_engine_pairs) & !.vb_engine_pairs, arr.ind = TRUE)

# Expected Hessian of F in (beta, parm): the engine's, with the pairs it
# leaves out filled in.
.vb_expected <- function(X, y, cid, time, beta, parm, patterns) {
  if (inherits(patterns, "vb_rows")) return(.vb_r_expected(X, parm, patterns))
  p <- ncol(X)
  E <- .vb_eng_exphess(X, y, cid, time, beta, parm)
  ic <- p + 1:9
  E[ic, ic][!.vb_engine_pairs] <- .vb_expected_cc(parm, patterns)[!.vb_engine_pairs]
  E
}
