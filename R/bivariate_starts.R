# The bivariate damped-exponential fit (R/vemo_bivariate.R): its start values (the least-squares
# residuals, the start stage on part of the subjects, the marginal fits) and
# the choice among the ends of the starts.

# Starting values of the covariance parameters from the least-squares
# residuals: a damped-exponential fit of each series on its own, then the
# cross-correlation at lag 0 and the best cross decay on a small grid.
.vb_start <- function(r, cid, time, s2row, held, patterns, eval_F, ctrl) {
  one <- function(s) {
    ix <- which(s2row == s)
    fb <- c(0.5, 1, mean(r[ix]^2))
    if (held[1]) return(fb)
    fit <- tryCatch(suppressWarnings(
      .vg_fit_core(matrix(1, length(ix), 1), r[ix], cid[ix], time[ix], "dec", NULL,
                   vemo_gaussian_control(theta_max = ctrl$theta_max), "vemo_bivariate")),
      error = front_fallback(NULL))
    if (is.null(fit) || anyNA(fit$corpar)) return(fb)
    th <- if (held[2]) 1 else min(fit$corpar[["theta"]], 2)
    c(min(max(fit$corpar[["gamma"]], 0.05), 0.95), th, fit$sigma2)
  }
  p1 <- one(1L); p2 <- one(2L)
  c12 <- .vb_pair_corr(r, cid, time, s2row)
  g12 <- min(max(c12, 0.05), 0.9)
  best <- NULL
  for (k in 0:8) {
    for (th in c(1, 0, 0.5, 2)) {
      parm <- c(p1, p2, g12, th, th)
      if (!.vb_valid(parm, patterns)) next
      f <- eval_F(parm)
      if (is.finite(f) && (is.null(best) || f < best$f)) best <- list(parm = parm, f = f)
    }
    if (!is.null(best)) break
    g12 <- g12 / 2
  }
  list(parm = if (is.null(best)) NULL else best$parm, c12 = c12)
}

# F at the GLS beta of 'parm' (the profile over beta) on rows stacked by
# subject, cid = 1..K; rows_r: the patterns of subjects with times observed
# in one series only (NULL: none).  One pass gives [X y]' Sigma^-1 [X y],
# whose Schur complement is r' Sigma^-1 r; when the residuals are tiny
# against y (cancellation) the residuals are formed and weighted instead.
.vb_profile_F <- function(Xs, ys, cid, ts, rows_r) {
  p <- ncol(Xs)
  Zs <- cbind(Xs, ys, deparse.level = 0L)
  function(parm) {
    if (!is.null(rows_r)) {
      b <- tryCatch(.vb_r_gls(Xs, ys, parm, rows_r), error = front_fallback(NULL))
      if (is.null(b)) return(Inf)
      return(.vb_r_F(Xs, ys, b, parm, rows_r))
    }
    A <- tryCatch(.vb_eng_inrprod(Zs, Zs, cid, ts, parm), error = front_fallback(NULL))
    if (is.null(A) || !all(is.finite(A))) return(Inf)
    ib <- seq_len(p)
    b <- tryCatch(as.vector(solve(A[ib, ib, drop = FALSE], A[ib, p + 1L])), error = function(e) NULL)
    if (is.null(b)) return(Inf)
    rss <- A[p + 1L, p + 1L] - sum(A[p + 1L, ib] * b)
    if (!(rss > 1e-6 * A[p + 1L, p + 1L])) return(.vb_eng_F(Xs, ys, cid, ts, b, parm))
    .vb_eng_logdet(cid, ts, parm) + rss
  }
}

# Subjects the start stage takes when there are more than twice as many.
.vb_start_subjects <- 2000L

# The start stage's data on evenly spread subjects of the K (rows stacked
# by subject, cid = 1..K): their rows renumbered 1.., their time patterns
# and profile F.
.vb_start_part <- function(K, cid, ts, ss, Xs, ys, r0, incomplete) {
  keep <- unique(as.integer(round(seq(1, K, length.out = .vb_start_subjects))))
  at <- which(cid %in% keep)
  c2 <- as.double(match(cid[at], keep))
  t2 <- ts[at]; s2 <- ss[at]; X2 <- Xs[at, , drop = FALSE]; y2 <- ys[at]
  pats <- if (incomplete) .vb_row_patterns(c2, t2, s2) else .vl_patterns(t2[s2 == 1L], c2[s2 == 1L])
  list(cid = c2, ts = t2, ss = s2, X = X2, y = y2, r = r0[at], patterns = pats, rows_r = if (incomplete) pats,
       eval_F = .vb_profile_F(X2, y2, c2, t2, if (incomplete) pats))
}

# Further starts from the marginal univariate fits: each series' own
# damped-exponential fit with the whole mean model, with theta estimated and
# held at 0.5 and 0.25 (slower decay leaves room for a stronger
# cross-correlation), and the cross parameters that give the best profile
# likelihood on a small grid among those with a positive-definite
# covariance.  The likelihood of this model has several maxima (the
# README's example has two within 0.01 of each other), which one start does
# not find.
.vb_more_starts <- function(X, y, cid, time, s2row, held, patterns, eval_F, ctrl) {
  if (any(held)) return(list())
  uni <- function(k, theta) {
    ix <- which(s2row == k)
    Xk <- X[ix, , drop = FALSE]
    q <- qr(Xk)
    Xk <- Xk[, q$pivot[seq_len(q$rank)], drop = FALSE]
    f <- tryCatch(suppressWarnings(
      .vg_fit_core(Xk, y[ix], cid[ix], time[ix], "dec", NULL, vemo_gaussian_control(theta_max = ctrl$theta_max),
                   "vemo_bivariate", "ML", if (!is.na(theta)) c(theta = theta))),
      error = front_fallback(NULL))
    if (is.null(f) || anyNA(f$corpar)) return(NULL)
    list(parm = c(min(max(f$corpar[["gamma"]], 0.05), 0.99), f$corpar[["theta"]], f$sigma2),
         r = y[ix] - as.vector(Xk %*% f$beta), ix = ix)
  }
  out <- list()
  for (theta in c(NA, 0.5, 0.25)) {
    u1 <- uni(1L, theta); u2 <- uni(2L, theta)
    if (is.null(u1) || is.null(u2)) next
    r <- numeric(length(y)); r[u1$ix] <- u1$r; r[u2$ix] <- u2$r
    c12 <- .vb_pair_corr(r, cid, time, s2row)
    best <- NULL
    for (g12 in unique(c(min(max(c12, 0.05), 0.95), 0.5, 0.8)))
      for (tx in c(1, 0.5, 0) * min(u1$parm[2], u2$parm[2])) {
        parm <- c(u1$parm, u2$parm, g12, tx, tx)
        if (!.vb_valid(parm, patterns)) next
        f <- eval_F(parm)
        if (is.finite(f) && (is.null(best) || f < best$f)) best <- list(parm = parm, f = f)
      }
    if (!is.null(best)) out <- c(out, list(best$parm))
  }
  out
}

# The end to report among the runs from several starts (shift: -2 log L of
# the response in the caller's units less that in the fit's): the highest
# likelihood among those that converged with a covariance that is not
# numerically singular (else the highest of all), with a table of the ends
# and the notes that say how many starts agreed.
.vb_pick <- function(runs, n, shift = 0) {
  ll <- vapply(runs, function(f) -(f$F + shift + n * log(2 * pi)) / 2, 0)
  conv <- vapply(runs, function(f) isTRUE(f$converged), NA)
  singular <- !vapply(runs, function(f) isTRUE(f$cond > 1e-10), NA)
  proper <- conv & !singular
  cand <- if (any(proper)) which(proper) else seq_along(runs)
  best <- cand[which.max(ll[cand])]
  agree <- abs(ll - ll[best]) <= 1e-6 * max(1, abs(ll[best]))
  tab <- data.frame(logLik = ll, converged = conv, singular = singular, agrees = agree)
  notes <- character(0)
  k <- length(runs)
  if (k > 1L && sum(agree) < k) {
    lower <- which(!agree & ll < ll[best])
    higher <- which(!agree & ll > ll[best])
    notes <- c(notes, sprintf("%d of %d starts reached this maximum%s", sum(agree), k,
                              if (length(lower))
                                sprintf("; %d ended at lower log-likelihoods (%s)", length(lower),
                                        paste(format(ll[lower], nsmall = 2, digits = 7), collapse = ", "))
                              else ""))
    if (length(higher))
      notes <- c(notes, sprintf(paste0("%d start(s) reached a higher log-likelihood (%s) where the fit did not ",
                                       "converge or the covariance of some subjects is numerically singular: ",
                                       "not a proper maximum, so not reported"), length(higher),
                                paste(format(ll[higher], nsmall = 2, digits = 7), collapse = ", ")))
  }
  list(best = best, notes = notes, table = tab)
}
