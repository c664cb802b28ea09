# Maximum likelihood for the bivariate damped-exponential model: two series
# observed at common times on each subject, covariance of a subject's 2m
# stacked observations (series 1, then series 2, each in time order) built by
# the engine from nine parameters.  Fisher scoring with the engine's expected
# Hessian, within the parameters' ranges; standard errors from the expected
# information.

.vb_names <- c("gamma1", "theta1", "v1", "gamma2", "theta2", "v2", "gamma12", "theta12", "theta21")

# ---------------------------------------------------------------------------
# Engine calls (the only places that know the entry points' arguments).  The
# fit checks its data once (finite doubles, each subject's rows stacked, an
# even number of them), so these call the unchecked halves of
# R/bivariate_intf.R; only beta and the nine parameters, which change at
# every step, are checked here, as the wrappers check them.  Non-finite
# results are returned as they are: the fit handles them itself.

# The entry points read doubles: the fit's arrays are, and these keep any
# other (integer times, say) from reaching them as they are.
.vb_dbl <- function(x) {
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}
.vb_eng_F <- function(X, y, id, time, beta, parm, rows = NULL) {
  if (!is.null(rows)) return(.vb_r_F(X, y, beta, parm, rows))
  r <- matrix(y - as.vector(X %*% beta))
  .vb_eng_logdet(id, time, parm) + as.vector(.vb_eng_inrprod(r, r, id, time, parm))
}
.vb_eng_score <- function(X, y, id, time, beta, parm, rows = NULL) {
  if (!is.null(rows)) return(.vb_r_score(X, y, beta, parm, rows))
  .vb_eng_tesk("score_abvtesk", X, y, id, time, beta, parm)
}
.vb_eng_exphess <- function(X, y, id, time, beta, parm) {
  k <- ncol(X) + 9L
  nm <- c(abv_coef_names(X, beta), abv_parm_names)
  matrix(.vb_eng_tesk("exphess_abvtesk", X, y, id, time, beta, parm), k, k, dimnames = list(nm, nm))
}
.vb_eng_tesk <- function(fn, X, y, id, time, beta, parm) {
  beta <- abv_vector(fn, "beta", beta, ncol(X))
  parm <- abv_parm(fn, parm)
  abv_c_tesk(paste0(fn, "_intf"), .vb_dbl(X), nrow(X), ncol(X), .vb_dbl(y), .vb_dbl(id), .vb_dbl(time), beta,
             parm)
}
# X' Sigma^-1 Z (p x q).
.vb_eng_inrprod <- function(X, Z, id, time, parm) {
  parm <- abv_parm("wtd_inrprod_abvdec", parm)
  matrix(abv_c_inrprod(.vb_dbl(X), nrow(X), ncol(X), .vb_dbl(Z), ncol(Z), .vb_dbl(id), .vb_dbl(time), parm),
         ncol(X), ncol(Z))
}
.vb_eng_logdet <- function(id, time, parm) abv_c_logdet(.vb_dbl(id), .vb_dbl(time), abv_parm("log_det_abvdec", parm))
.vb_eng_gls <- function(X, y, id, time, parm, rows = NULL) {
  if (!is.null(rows)) return(.vb_r_gls(X, y, parm, rows))
  A <- .vb_eng_inrprod(X, X, id, time, parm)
  b <- .vb_eng_inrprod(X, matrix(y), id, time, parm)
  as.vector(solve(A, b))
}
.vb_eng_sigma <- function(parm, time) abvdecmat(parm, time)

# ---------------------------------------------------------------------------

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

# Scoring step on the free coordinates 'fr'.  beta and the covariance
# parameters are orthogonal in the expected information, so the two blocks
# are solved apart.  The covariance block is solved on the scale (gammas,
# thetas, log variances), where its entries are comparable, and directions
# that the data do not inform (eigenvalues below 1e-10 of the largest: a
# theta so large that its correlations vanish, say) are left out.  The
# change of each covariance parameter is capped so that one step cannot run
# across its whole range.
.vb_direction <- function(E, g, x, p, fr) {
  step <- numeric(length(x))
  ib <- intersect(seq_len(p), fr)
  if (length(ib)) {
    s_b <- tryCatch(solve(E[ib, ib, drop = FALSE], g[ib]), error = function(e) NULL)
    if (is.null(s_b)) return(NULL)
    step[ib] <- -s_b
  }
  ic <- setdiff(fr, seq_len(p))
  if (length(ic)) {
    sc <- rep(1, 9); sc[c(3, 6)] <- x[p + c(3, 6)]
    sc <- sc[ic - p]
    Es <- sc * E[ic, ic, drop = FALSE] * rep(sc, each = length(ic))
    es <- eigen(Es, symmetric = TRUE)
    if (!all(is.finite(es$values)) || max(es$values) <= 0) return(NULL)
    keep <- es$values > 1e-10 * max(es$values)
    U <- es$vectors[, keep, drop = FALSE]
    s_c <- -sc * as.vector(U %*% (crossprod(U, sc * g[ic]) / es$values[keep]))
    j <- ic - p
    cap <- c(0.2, 1, NA, 0.2, 1, NA, 0.2, 1, 1)[j]
    cap[j %in% c(3, 6)] <- 0.9 * x[ic][j %in% c(3, 6)]
    step[ic] <- s_c * min(1, min(cap / abs(s_c)))
  }
  step
}

# Fisher scoring on (beta, parm) with projection onto the bounds: parameters
# at a bound whose score pushes them outwards stay there for the step, and a
# step is halved until it lowers F and keeps Sigma positive definite.
# shift: -2 log L in the caller's units less that in the fit's (for the
# printed progress).
.vb_scoring <- function(X, y, cid, time, beta, parm, held, bd, patterns, ctrl, shift = 0) {
  p <- ncol(X)
  x <- c(beta, parm)
  rows <- if (inherits(patterns, "vb_rows")) patterns
  Fx <- .vb_eng_F(X, y, cid, time, beta, parm, rows)
  fixed <- c(rep(FALSE, p), held)
  ith <- p + c(2L, 5L)
  converged <- FALSE
  pinned <- integer(0)
  msg <- "iteration limit reached"
  it <- 0L
  # Sufficient decrease along the projected step (Armijo), so that steps
  # that gain nothing do not count as progress.  F must also fall: once
  # 1e-4 of the predicted decrease is below F's rounding, the Armijo bound
  # rounds to F itself and would pass a step that leaves F where it was.
  line_search <- function(step, g) {
    blocked <- FALSE
    for (h in 0:30) {
      cand <- pmin(pmax(x + step / 2^h, bd$lower), bd$upper)
      cand[ith] <- .vl_snap_theta(cand[ith])
      if (!.vb_valid(cand[p + 1:9], patterns)) { blocked <- TRUE; next }
      Fc <- tryCatch(.vb_eng_F(X, y, cid, time, cand[seq_len(p)], cand[p + 1:9], rows), error = front_fallback(NA))
      if (is.finite(Fc) && Fc < Fx && Fc <= Fx + 1e-4 * sum(g * (cand - x))) return(list(x = cand, F = Fc))
    }
    list(blocked = blocked)
  }
  # A decrement below F's rounding (many subjects make F large) promises a
  # fall of F that no evaluation can show: there the fit has converged as
  # far as F can tell.
  tol_at <- function(f) if (is.finite(f)) max(ctrl$tol, 100 * .Machine$double.eps * abs(f)) else ctrl$tol
  t0 <- prog_clock()
  for (it in seq_len(ctrl$maxit)) {
    g <- .vb_eng_score(X, y, cid, time, x[seq_len(p)], x[p + 1:9], rows)
    E <- .vb_expected(X, y, cid, time, x[seq_len(p)], x[p + 1:9], patterns)
    if (!all(is.finite(g)) || !all(is.finite(E))) { msg <- "score or information not finite"; break }
    act <- fixed | (x <= bd$lower & g > 0) | (x >= bd$upper & g < 0)
    fr <- which(!act)
    step <- .vb_direction(E, g, x, p, fr)
    # A within-series theta at the point of one of the engine's bands (see
    # .vl_snap_theta) stays there while the step would keep it inside.
    if (!is.null(step)) {
      hold <- intersect(fr, ith)
      hold <- hold[x[hold] %in% c(0, 1) & .vl_snap_theta(x[hold] + step[hold]) == x[hold]]
      if (length(hold)) {
        fr <- setdiff(fr, hold)
        step <- .vb_direction(E, g, x, p, fr)
      }
    }
    if (is.null(step)) { msg <- "information not positive definite"; break }
    decrement <- -sum(g * step)
    if (prog_verbose(ctrl))
      .vb_trace_line(ctrl, it, t0, Fx + 2 * length(y) * log(ctrl$y_scale %||% 1) + length(y) * log(2 * pi),
                     decrement, tol_at(Fx), x[p + 1:9])
    pinned <- integer(0)
    if (decrement < tol_at(Fx)) { converged <- TRUE; msg <- "converged"; break }
    ls <- line_search(step, g)
    if (is.null(ls$x)) {
      # Next to a band the likelihood jumps by a little where theta enters
      # it; a theta that is about to enter stays where it is, and the
      # others go on.
      pinned <- intersect(fr, ith)
      pinned <- pinned[abs(step[pinned]) < 0.003 &
                         (abs(x[pinned] - 1) < dec_theta_near + 1e-12 | x[pinned] < dec_theta_near + 1e-12)]
      if (length(pinned)) {
        fr <- setdiff(fr, pinned)
        step <- .vb_direction(E, g, x, p, fr)
        decrement <- if (is.null(step)) Inf else -sum(g * step)
        if (decrement < tol_at(Fx)) { converged <- TRUE; msg <- "converged"; break }
        if (!is.null(step)) ls <- line_search(step, g)
      }
    }
    if (is.null(ls$x)) {
      converged <- decrement < 1e3 * ctrl$tol
      msg <- if (converged) "converged (no further decrease)"
             else if (isTRUE(ls$blocked)) paste0("the estimate approaches covariance parameters at ",
                                                 "which Sigma is no longer positive definite")
             else "step halving failed"
      break
    }
    x <- ls$x
    Fx <- ls$F
  }
  list(beta = x[seq_len(p)], parm = stats::setNames(x[p + 1:9], .vb_names), F = Fx,
       converged = converged, iterations = it, message = msg, pinned = .vb_names[pinned - p])
}

# The verbose line of a scoring step, labelled with its start and stage
# (ctrl$label, set by .vb_labelled); the nine parameters are in y's units.
.vb_labelled <- function(ctrl, label) { ctrl$label <- label; ctrl }
.vb_trace_line <- function(ctrl, it, t0, m2ll, decrement, tol, parm) {
  # the variances in the caller's units of y
  parm[c(3L, 6L)] <- parm[c(3L, 6L)] * (ctrl$y_scale %||% 1)^2
  prog_line("vemo_bivariate", "iteration", it, t0, c(decrement = decrement), c(tol = tol),
            c(`-2 log-likelihood` = m2ll, stats::setNames(parm, .vb_names)), label = ctrl$label,
            digits = c(10L, rep(6L, 9L)))
}

# The smallest ratio of the extreme eigenvalues of the subjects' covariances.
.vb_condition <- function(parm, patterns) {
  rows <- inherits(patterns, "vb_rows")
  min(vapply(patterns, function(t) {
    S <- if (rows) .vb_pat_sigma(parm, t) else .vb_eng_sigma(parm, c(t, t))
    ev <- eigen(S, symmetric = TRUE, only.values = TRUE)$values
    min(ev) / max(ev)
  }, 0))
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

# The fit's end on the standardized design Z = X M and the response y / s
# in the caller's units: beta = s M beta_z, the variances v1 and v2 times
# s^2; d: the factors of the nine parameters.
.vb_back <- function(fit, M, s) {
  d <- c(1, 1, s^2, 1, 1, s^2, 1, 1, 1)
  list(beta = as.vector((s * M) %*% fit$beta), parm = stats::setNames(fit$parm * d, .vb_names), d = d)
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

vemo_bivariate <- function(formula, data, id, series, time, subset, na.action,
                           start = NULL, control = vemo_bivariate_control(), offset = NULL) {
  fn <- "vemo_bivariate"
  cl <- match.call()
  caller <- parent.frame()
  if (missing(formula)) arg_stop(fn, "formula", "is missing")
  # a formula given as a string is refused here, as it always was
  formula <- front_formula(fn, formula, caller, strings = FALSE)
  for (a in c("id", "series", "time"))
    if (eval(call("missing", as.name(a)))) arg_stop(fn, a, sprintf("is missing: %s", front_required[[a]]))
  ctrl <- arg_control(fn, control, vemo_bivariate_control, "vemo_bivariate_control")
  threads_before <- .vg_eng_threads(ctrl$threads)
  on.exit(.vg_eng_threads(threads_before), add = TRUE)

  fr <- front_step(fn, "model frame", .vl_read(fn, cl, caller, formula, if (!missing(data)) data,
                                                if (!missing(na.action)) na.action,
                                                rows = c("id", "series", "time", "offset"),
                                                required = c("id", "series", "time")))
  mf <- fr$frame
  mt <- fr$terms
  y <- fr$y
  off <- fr$offset
  idv <- fr$id
  tm <- fr$time
  sf <- droplevels(as.factor(fr$series))
  if (nlevels(sf) != 2L)
    arg_stop(fn, "series", sprintf("must have exactly two levels, not %d (%s)", nlevels(sf),
                                   paste(utils::head(levels(sf), 5L), collapse = ", ")))
  s2row <- as.integer(sf)
  des <- front_step(fn, "design", .vl_design(mt, mf, fn, if (is.null(off)) y else y - off))
  X <- des$X[, des$keep, drop = FALSE]
  p <- ncol(X)

  # Stack each subject: its series-1 rows in time order, then its series-2
  # rows in time order; both series must share the same times.
  key <- match(idv, unique(idv))
  ord0 <- order(key, s2row, tm, seq_along(key))
  # in that order a repeated (subject, series, time) follows its first
  # occurrence; the first row (of the caller's) that repeats one is named
  dup <- front_sorted_repeats(key[ord0], s2row[ord0], tm[ord0])
  if (any(dup)) {
    j <- min(ord0[dup])
    arg_stop(fn, "time", sprintf("repeats the value %s for subject %s in series %s",
                                 format(tm[j]), format(idv[j]), levels(sf)[s2row[j]]))
  }
  rows <- front_step(fn, "subject order", split(ord0, key[ord0]))
  # Subjects with a time at which only one series was observed contribute
  # the rows and columns of their covariance that were observed; the
  # likelihood is then evaluated subject by subject in R (.vb_r_*), the
  # engine's evaluators needing both series at every time.
  incomplete <- vapply(rows, function(ix) {
    t1 <- tm[ix[s2row[ix] == 1L]]; t2 <- tm[ix[s2row[ix] == 2L]]
    length(t1) != length(t2) || any(t1 != t2)
  }, NA)
  if (any(incomplete) && !isTRUE(ctrl$incomplete)) {
    bad <- vapply(rows[incomplete], function(ix) format(idv[ix[1]]), "")
    arg_fail(fn, paste0("the two series are not observed at the same times for %d subject(s): %s%s ",
                        "(arguments 'id', 'series', 'time'; control = list(incomplete = TRUE) fits them)"),
             length(bad), paste(utils::head(bad, 10L), collapse = ", "), if (length(bad) > 10L) ", ..." else "")
  }
  ord <- unlist(rows, use.names = FALSE)
  cid <- as.double(key[ord])
  ts <- tm[ord]
  Xs <- front_step(fn, "subject order", X[ord, , drop = FALSE])
  # an offset is taken off the response: the model of y - offset on X
  ys <- if (is.null(off)) y[ord] else (y - off)[ord]
  # The fit sees the design standardized (Z = X M) and the response in units
  # of its spread (.vl_standardize, .vl_spread), as vemo_gaussian() does: its
  # starts, steps and tolerances are then free of the units of both.  The
  # results are brought back to the caller's units at the end (.vb_back).
  std <- front_step(fn, "design", .vl_standardize(Xs, .vl_icpt(mt, Xs)))
  y_scale <- .vl_spread(ys)
  Xs <- std$Z
  ys <- ys / y_scale
  # -2 log L of y from that of y / y_scale
  m2ll_shift <- 2 * length(ys) * log(y_scale)
  ctrl$y_scale <- y_scale  # for the verbose lines, in the caller's units
  ss <- s2row[ord]
  if (any(incomplete)) {
    patterns <- .vb_row_patterns(cid, ts, ss)
    m <- vapply(split(ts, cid), function(t) length(unique(t)), 0L)
    lag_sets <- lapply(patterns, function(pt) pt$u)
  } else {
    patterns <- .vl_patterns(ts[ss == 1L], cid[ss == 1L])
    m <- tabulate(cid) / 2
    lag_sets <- patterns
  }
  rows_r <- if (any(incomplete)) patterns
  K <- length(m)

  # Which parameters the data can identify.
  notes <- character(0)
  held <- stats::setNames(rep(FALSE, 9), .vb_names)
  lags <- unique(signif(unlist(lapply(lag_sets, function(t) { d <- abs(outer(t, t, "-")); d[upper.tri(d)] })), 10))
  if (max(m) < 2) {
    held[c("gamma1", "theta1", "gamma2", "theta2", "theta12", "theta21")] <- TRUE
    notes <- c(notes, paste0("every subject is observed at a single time: only v1, v2 and gamma12 ",
                             "are identified; the other covariance parameters are held at their ",
                             "starting values"))
    warning(sprintf(paste0("%s: every subject is observed at a single time; only v1, v2 and ",
                           "gamma12 are estimated"), fn), call. = FALSE)
  } else if (length(lags) < 2L) {
    held[c("theta1", "theta2")] <- TRUE
    notes <- c(notes, paste0("all within-subject time distances are equal: theta1 and theta2 are ",
                             "not identified and are held at 1"))
    warning(sprintf(paste0("%s: only one distinct time distance within subjects; theta1 and theta2 ",
                           "are held at 1"), fn), call. = FALSE)
  }
  if (K == 1L) {
    notes <- c(notes, paste0("only one subject: the covariance parameters rest on a single subject ",
                             "and their standard errors are not reliable"))
    warning(sprintf("%s: only one subject; the covariance parameters are poorly determined", fn), call. = FALSE)
  }

  beta_ols <- as.vector(qr.coef(qr(Xs), ys))
  r0 <- ys - as.vector(Xs %*% beta_ols)
  vscale <- max(mean(r0^2), .Machine$double.xmin)
  bd <- .vb_bounds(p, vscale, ctrl)
  eval_F <- .vb_profile_F(Xs, ys, cid, ts, rows_r)

  starts <- list()
  part <- NULL  # the part of the subjects the starts came from, if any
  # (the block assigns in this frame, where it is evaluated)
  front_step(fn, "start values", if (is.null(start)) {
    # Many subjects: the start stage on an evenly spread part of them (its
    # searches then cost the same at any number of subjects); Fisher scoring
    # from its starts, on all subjects, finds the maximum.  Starts that are
    # not valid for every subject's times, or no start, send it to all.
    st <- NULL
    if (K > 2L * .vb_start_subjects) {
      sub <- .vb_start_part(K, cid, ts, ss, Xs, ys, r0, any(incomplete))
      part <- sub
      st <- .vb_start(sub$r, sub$cid, sub$ts, sub$ss, held[c("gamma1", "theta1")], sub$patterns, sub$eval_F, ctrl)
      if (!is.null(st$parm)) {
        starts <- c(list(st$parm), .vb_more_starts(sub$X, sub$y, sub$cid, sub$ts, sub$ss, held, sub$patterns,
                                                   sub$eval_F, ctrl))
        starts <- Filter(function(parm) .vb_valid(parm, patterns), starts)
        if (!length(starts)) { st <- NULL; part <- NULL }
        else st$c12 <- .vb_pair_corr(r0, cid, ts, ss)  # the note below speaks of all subjects
      }
    }
    if (is.null(st$parm)) {
      part <- NULL
      st <- .vb_start(r0, cid, ts, ss, held[c("gamma1", "theta1")], patterns, eval_F, ctrl)
      if (is.null(st$parm))
        arg_fail(fn, "found no starting values with a positive-definite covariance; give them in argument 'start'")
      starts <- c(list(st$parm), .vb_more_starts(Xs, ys, cid, ts, ss, held, patterns, eval_F, ctrl))
    }
    if (st$c12 <= 0)
      notes <- c(notes, sprintf(paste0("the residuals of the two series correlate negatively at ",
                                       "equal times (%.3g); the model's cross-correlation gamma12 ",
                                       "is positive"), st$c12))
  } else {
    if (!is.numeric(start) || length(start) != 9L || !all(is.finite(start)))
      arg_stop(fn, "start", sprintf("must be nine finite numbers (%s)", paste(.vb_names, collapse = ", ")))
    if (!is.null(names(start))) {
      if (!setequal(names(start), .vb_names))
        arg_stop(fn, "start", sprintf("must be named %s", paste(.vb_names, collapse = ", ")))
      start <- start[.vb_names]
    }
    parm0 <- as.double(start)
    parm0[c(3, 6)] <- parm0[c(3, 6)] / y_scale^2  # the variances in the fit's units
    if (any(parm0 < bd$lower[p + 1:9] | parm0 > bd$upper[p + 1:9]))
      arg_stop(fn, "start", sprintf(paste0("is outside the valid range (gammas in (0, 1), thetas ",
                                           "in [0, %g], variances positive)"), ctrl$theta_max))
    if (!.vb_valid(parm0, patterns))
      arg_stop(fn, "start", "gives a covariance that is not positive definite")
    starts <- list(parm0)
  })
  # Fisher scoring from every start; the estimate is the best end at which
  # the fit converged with a well-conditioned covariance (else the best end).
  if (prog_verbose(ctrl))
    cat(sprintf("vemo_bivariate: start values: %d start(s)%s\n", length(starts),
                if (is.null(part)) "" else sprintf(", found on %d of the %d subjects", max(part$cid), K)))
  tick <- prog_steps(length(starts), "starts of Fisher scoring")
  runs <- front_step(fn, "Fisher scoring", lapply(seq_along(starts), function(k) {
    parm0 <- starts[[k]]
    lab <- sprintf("start %d of %d", k, length(starts))
    parm0[c(2, 5)] <- if (held[["theta1"]]) 1 else .vl_snap_theta(parm0[c(2, 5)])
    if (!is.null(part)) {
      # Fisher scoring on the part of the subjects first: its end lies
      # within the part's sampling error of the maximum of all, so that
      # scoring on all subjects takes a few steps from there instead of
      # many from the start (whose distance does not shrink with more
      # subjects).
      fp <- tryCatch({
        b_p <- .vb_eng_gls(part$X, part$y, part$cid, part$ts, parm0, part$rows_r)
        .vb_scoring(part$X, part$y, part$cid, part$ts, b_p, parm0, held, bd, part$patterns,
                    .vb_labelled(ctrl, sprintf("%s, on %d of the subjects", lab, max(part$cid))), m2ll_shift)
      }, error = front_fallback(NULL))
      if (!is.null(fp) && fp$converged && .vb_valid(fp$parm, patterns)) parm0 <- unname(fp$parm)
    }
    beta0 <- .vb_eng_gls(Xs, ys, cid, ts, parm0, rows_r)
    f <- .vb_scoring(Xs, ys, cid, ts, beta0, parm0, held, bd, patterns,
                     .vb_labelled(ctrl, paste0(lab, if (!is.null(part)) ", on all subjects")), m2ll_shift)
    f$cond <- .vb_condition(f$parm, patterns)
    tick()
    f
  }))
  pick <- .vb_pick(runs, length(ys), m2ll_shift)
  fit <- runs[[pick$best]]
  notes <- c(notes, pick$notes)
  if (!fit$converged)
    warning(sprintf("%s: Fisher scoring did not converge (%s)", fn, fit$message), call. = FALSE)
  if (length(fit$pinned))
    notes <- c(notes, sprintf(paste0("%s is at the edge of the interval (%s, %s) or [0, %s) in ",
                                     "which the engine takes the exponential or the ",
                                     "compound-symmetry correlation; it was held there"),
                              fit$pinned, dec_theta_band[["one_lo"]], dec_theta_band[["one_hi"]],
                              dec_theta_band[["zero"]]))
  rc <- fit$cond
  if (!(rc > 1e-10)) {
    notes <- c(notes, sprintf(paste0("the fitted covariance of some subjects is numerically ",
                                     "singular (ratio of its extreme eigenvalues %.2g): the ",
                                     "covariance model is too rich for these data"), rc))
    warning(sprintf("%s: the fitted covariance is numerically singular for some subjects", fn), call. = FALSE)
  }

  # Standard errors from the expected information (half the expected
  # Hessian of F), for the parameters that are neither held nor on a bound.
  xh <- c(fit$beta, fit$parm)
  near <- function(a, b) is.finite(b) & abs(a - b) <= 1e-6 * pmax(1, abs(b))
  at_bound <- (near(xh, bd$lower) | near(xh, bd$upper)) & !c(rep(FALSE, p), held)
  free <- !(c(rep(FALSE, p), held) | at_bound)
  back <- .vb_back(fit, std$M, y_scale)
  if (any(at_bound))
    notes <- c(notes, sprintf("%s at the boundary of its range (%s): its standard error is not given",
                              .vb_names[at_bound[p + 1:9]], format(back$parm[at_bound[p + 1:9]], digits = 4)))
  E <- front_step(fn, "standard errors", tryCatch(.vb_expected(Xs, ys, cid, ts, fit$beta, fit$parm, patterns),
                                                  error = front_fallback(NULL)))
  V <- if (is.null(E) || !all(is.finite(E))) NULL else .vl_inverse_info(E / 2, free)
  if (is.null(V)) {
    warning(sprintf(paste0("%s: the information is not positive definite; standard errors are not ",
                           "available"), fn), call. = FALSE)
    notes <- c(notes, "the information is not positive definite: standard errors are not available")
    V <- matrix(NA_real_, p + 9L, p + 9L)
  }
  V <- .vl_back_vcov(V, y_scale * std$M, back$d)
  fit$beta <- back$beta
  fit$parm <- back$parm
  pn <- colnames(X)
  dimnames(V) <- list(c(pn, .vb_names), c(pn, .vb_names))

  beta_full <- stats::setNames(rep(NA_real_, length(des$keep)), colnames(des$X))
  beta_full[des$keep] <- fit$beta
  cp <- cbind(Estimate = fit$parm, `Std. Error` = sqrt(pmax(diag(V)[p + 1:9], 0)))
  rownames(cp) <- .vb_names
  fitted <- as.vector(X %*% fit$beta)
  if (!is.null(off)) fitted <- fitted + off
  n <- length(y)

  out <- structure(list(
    coefficients = beta_full, parm = fit$parm, covpar = cp, vcov_all = V,
    m2ll = fit$F + m2ll_shift + n * log(2 * pi), df = p + sum(!held), nobs = n, nsubjects = K,
    times_per_subject = m, series_levels = levels(sf), incomplete = sum(incomplete),
    fitted.values = fitted, residuals = y - fitted,
    id = idv, series = sf, time = tm, cluster = key,
    converged = fit$converged, iterations = fit$iterations, message = fit$message,
    notes = notes, held = held, aliased = !des$keep, starts = pick$table,
    call = cl, terms = mt, contrasts = attr(des$X, "contrasts"),
    xlevels = front_xlevels(mt, mf), na.action = fr$na.action, control = replace(ctrl, "y_scale", NULL)),
    class = "vemo_bivariate")
  .vl_finish(out, fr)
}

# ---------------------------------------------------------------------------
# Methods.

covpar.vemo_bivariate <- function(object, ...) {
  arg_dots("covpar.vemo_bivariate", ...)
  object$covpar
}

coef.vemo_bivariate <- function(object, ...) {
  arg_dots("coef.vemo_bivariate", ...)
  object$coefficients
}

vcov.vemo_bivariate <- function(object, type = c("model", "robust"), ...) {
  arg_dots("vcov.vemo_bivariate", ...)
  type <- .vl_vcov_type("vcov.vemo_bivariate", type)
  nm <- names(object$coefficients)[!object$aliased]
  if (type == "robust") {
    V <- .vl_sandwich(.vb_pieces(object))
    dimnames(V) <- list(nm, nm)
    return(V)
  }
  object$vcov_all[nm, nm, drop = FALSE]
}

# The fit subject by subject: its rows stacked as the fit stacks them
# (series 1, then series 2, each in time order), their design rows,
# residuals, series (1, 2), times and fitted covariance.
.vb_pieces <- function(fit) {
  X <- .vl_fit_design(fit)
  s <- as.integer(fit$series)
  tm <- as.numeric(fit$time)
  rows <- split(seq_along(fit$cluster), fit$cluster)
  lapply(rows, function(ix) {
    ix <- ix[order(s[ix], tm[ix])]
    list(rows = ix, X = X[ix, , drop = FALSE], r = fit$residuals[ix], series = s[ix], time = tm[ix],
         V = .vb_rows_sigma(fit$parm, s[ix], tm[ix]))
  })
}


logLik.vemo_bivariate <- function(object, ...) {
  arg_dots("logLik.vemo_bivariate", ...)
  structure(-object$m2ll / 2, df = object$df, nobs = object$nobs, class = "logLik")
}

nobs.vemo_bivariate <- function(object, ...) {
  arg_dots("nobs.vemo_bivariate", ..., used = "use.fallback")
  object$nobs
}

fitted.vemo_bivariate <- function(object, ...) {
  arg_dots("fitted.vemo_bivariate", ...)
  stats::naresid(object$na.action, object$fitted.values)
}

residuals.vemo_bivariate <- function(object, type = c("response", "pearson", "normalized", "deviance", "working"),
                                     ...) {
  arg_dots("residuals.vemo_bivariate", ...)
  .vl_residuals(object, type, "residuals.vemo_bivariate", .vb_pieces)
}

formula.vemo_bivariate <- function(x, ...) {
  arg_dots("formula.vemo_bivariate", ...)
  stats::formula(x$terms)
}

confint.vemo_bivariate <- function(object, parm, level = 0.95, type = NULL, ...) {
  arg_dots("confint.vemo_bivariate", ...)
  .vl_confint(object, if (!missing(parm)) parm, level, type, "confint.vemo_bivariate")
}

# As predict.vemo_gaussian: type "marginal" gives the mean, "conditional"
# the best linear predictor of the missing responses of newdata given the
# same subject's observed ones in both series; vcov.type likewise.
predict.vemo_bivariate <- function(object, newdata = NULL, se.fit = FALSE, type = c("marginal", "conditional"),
                                   vcov.type = NULL, ...) {
  fn <- "predict.vemo_bivariate"
  arg_dots(fn, ...)
  se.fit <- arg_flag(fn, "se.fit", se.fit)
  type <- arg_choice(fn, "type", type, c("marginal", "conditional"))
  # the covariance of beta when it is needed, and when a type is given (to check it)
  Vb <- if (se.fit || type == "conditional" || !is.null(vcov.type)) .vl_vcov(object, vcov.type, fn, "vcov.type")
  if (type == "conditional") {
    if (is.null(newdata))
      arg_stop(fn, "newdata", "is needed for type = \"conditional\" (NA responses mark what to predict)")
    return(.vb_predict_conditional(object, newdata, se.fit, fn, Vb))
  }
  if (is.null(newdata)) {
    fit <- stats::fitted(object)
    X <- .vl_fit_design(object)
  } else {
    if (!is.data.frame(newdata)) arg_stop(fn, "newdata", "must be a data frame")
    tt <- stats::delete.response(object$terms)
    mf <- tryCatch(stats::model.frame(tt, newdata, xlev = object$xlevels, na.action = stats::na.pass),
                   error = function(e) arg_stop(fn, "newdata", sprintf("does not fit the model: %s",
                                                                       conditionMessage(e))))
    X <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)[, !object$aliased, drop = FALSE]
    fit <- as.vector(X %*% object$coefficients[!object$aliased])
    if (!is.null(object$offset) || !is.null(stats::model.offset(mf)))
      fit <- fit + front_new_offset(object, mf, newdata)
    names(fit) <- rownames(newdata)
  }
  if (!se.fit) return(fit)
  list(fit = fit, se.fit = sqrt(rowSums((X %*% Vb) * X)))
}

# The first lines of the printed fit and of its summary.
.vb_header <- function(x) {
  sprintf("Bivariate damped-exponential maximum-likelihood fit\nseries 1 = \"%s\", series 2 = \"%s\"",
          x$series_levels[1], x$series_levels[2])
}

.vb_counts <- function(x) {
  sprintf("%d observations on %d subjects (%d to %d %s)", x$nobs, x$nsubjects,
          min(x$times_per_subject), max(x$times_per_subject),
          if (isTRUE(x$incomplete > 0)) sprintf("times; %d subject(s) with times observed in one series only",
                                                x$incomplete) else "common times")
}

print.vemo_bivariate <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.vemo_bivariate", ...)
  digits <- arg_digits("print.vemo_bivariate", "digits", digits)
  .vl_print_fit(x, .vb_header(x), .vl_counts(x, .vb_counts(x)), digits)
}

# type as summary.vemo_gaussian's.
summary.vemo_bivariate <- function(object, type = NULL, ...) {
  arg_dots("summary.vemo_bivariate", ...)
  keep <- !object$aliased
  V <- .vl_vcov(object, type, "summary.vemo_bivariate")
  ct <- .vl_coef_table(object$coefficients[keep], sqrt(diag(V)))
  ll <- stats::logLik(object)
  structure(list(call = object$call, series_levels = object$series_levels, coefficients = ct,
                 aliased = object$aliased, covpar = object$covpar, logLik = ll,
                 AIC = stats::AIC(ll), BIC = stats::BIC(ll), nobs = object$nobs,
                 nsubjects = object$nsubjects, times_per_subject = object$times_per_subject,
                 incomplete = object$incomplete,
                 converged = object$converged, iterations = object$iterations,
                 message = object$message, notes = object$notes, time_units = object$time_units,
                 vcov_type = type),
            class = "summary.vemo_bivariate")
}

print.summary.vemo_bivariate <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  arg_dots("print.summary.vemo_bivariate", ...)
  digits <- arg_digits("print.summary.vemo_bivariate", "digits", digits)
  .vl_print_summary(x, .vb_header(x), .vl_counts(x, .vb_counts(x)), "expected",
                    paste0("Covariance parameters (within series i: corr gamma_i^(d^theta_i), variance v_i;\n",
                           " cross: corr gamma12^((1 + d)^theta12) with series 2 later, theta21 with it earlier):"),
                    "Fisher-scoring iteration", digits)
}

# ---------------------------------------------------------------------------
# The likelihood subject by subject in R, for subjects with times at which
# only one series was observed: each contributes the rows and columns of
# the covariance at its distinct times that were observed.  The same
# quantities as the engine's: F = sum_k log det S_k + r_k' S_k^-1 r_k, its
# gradient in (beta, parm), and its expected Hessian.

# The distinct patterns of the subjects (times from the first, and which
# rows of the full covariance were observed), with their counts, the
# pattern of each subject and its rows.
.vb_row_patterns <- function(cid, time, s2row) {
  rows <- split(seq_along(cid), cid)
  one <- lapply(rows, function(ix) {
    t <- time[ix]; u <- sort(unique(t))
    list(u = u - u[1L], map = (s2row[ix] - 1L) * length(u) + match(t, u))
  })
  key <- vapply(one, function(pt) paste(paste(sprintf("%.17g", pt$u), collapse = ","),
                                        paste(pt$map, collapse = ",")), "")
  u <- !duplicated(key)
  structure(unname(one[u]), class = "vb_rows", count = tabulate(match(key, key[u]), sum(u)),
            subject = match(key, key[u]), rows = unname(rows))
}

.vb_pat_sigma <- function(parm, pt) .vb_eng_sigma(parm, c(pt$u, pt$u))[pt$map, pt$map, drop = FALSE]

# Per pattern: the inverse covariance and log-determinant.
.vb_r_inverses <- function(parm, rows) {
  lapply(unclass(rows), function(pt) {
    ch <- chol(.vb_pat_sigma(parm, pt))
    list(inv = chol2inv(ch), ld = 2 * sum(log(diag(ch))))
  })
}

.vb_r_F <- function(X, y, beta, parm, rows) {
  inv <- tryCatch(.vb_r_inverses(parm, rows), error = front_fallback(NULL))
  if (is.null(inv)) return(NA_real_)
  r <- y - as.vector(X %*% beta)
  pat <- attr(rows, "subject")
  sum(vapply(seq_along(pat), function(k) {
    ix <- attr(rows, "rows")[[k]]
    w <- inv[[pat[k]]]
    w$ld + sum(r[ix] * (w$inv %*% r[ix]))
  }, 0))
}

.vb_r_gls <- function(X, y, parm, rows) {
  inv <- .vb_r_inverses(parm, rows)
  pat <- attr(rows, "subject")
  p <- ncol(X)
  A <- matrix(0, p, p); b <- numeric(p)
  for (k in seq_along(pat)) {
    ix <- attr(rows, "rows")[[k]]
    WX <- inv[[pat[k]]]$inv %*% X[ix, , drop = FALSE]
    A <- A + crossprod(X[ix, , drop = FALSE], WX)
    b <- b + as.vector(crossprod(WX, y[ix]))
  }
  as.vector(solve(A, b))
}

# The derivatives of each pattern's covariance in the nine parameters.
.vb_r_derivs <- function(parm, rows) {
  lapply(unclass(rows), function(pt) lapply(.vb_dsigma(parm, pt$u), function(D) D[pt$map, pt$map, drop = FALSE]))
}

.vb_r_score <- function(X, y, beta, parm, rows) {
  inv <- .vb_r_inverses(parm, rows)
  dS <- .vb_r_derivs(parm, rows)
  r <- y - as.vector(X %*% beta)
  pat <- attr(rows, "subject")
  gb <- numeric(ncol(X)); gc <- numeric(9)
  for (k in seq_along(pat)) {
    ix <- attr(rows, "rows")[[k]]
    W <- inv[[pat[k]]]$inv
    a <- as.vector(W %*% r[ix])
    gb <- gb - 2 * as.vector(crossprod(X[ix, , drop = FALSE], a))
    gc <- gc + vapply(dS[[pat[k]]], function(D) sum(W * D) - sum(a * (D %*% a)), 0)
  }
  c(gb, gc)
}

.vb_r_expected <- function(X, parm, rows) {
  inv <- .vb_r_inverses(parm, rows)
  dS <- .vb_r_derivs(parm, rows)
  pat <- attr(rows, "subject")
  p <- ncol(X)
  E <- matrix(0, p + 9L, p + 9L)
  ib <- seq_len(p); ic <- p + 1:9
  for (k in seq_along(pat)) {
    ix <- attr(rows, "rows")[[k]]
    E[ib, ib] <- E[ib, ib] + 2 * crossprod(X[ix, , drop = FALSE], inv[[pat[k]]]$inv %*% X[ix, , drop = FALSE])
  }
  cnt <- attr(rows, "count")
  for (j in seq_along(inv)) {
    A <- lapply(dS[[j]], function(D) inv[[j]]$inv %*% D)
    for (a in 1:9) for (b in a:9) {
      v <- cnt[j] * sum(A[[a]] * t(A[[b]]))
      E[p + a, p + b] <- E[p + a, p + b] + v
      if (a != b) E[p + b, p + a] <- E[p + b, p + a] + v
    }
  }
  E
}

# The correlation of the two series' residuals at the times where both
# were observed.
.vb_pair_corr <- function(r, cid, time, s2row) {
  # rows in order of subject, time and series: a pair is a series-1 row
  # followed by the series-2 row of the same subject and time (each
  # subject, series and time is a single row), in subject and time order
  n <- length(r)
  if (n < 2L) return(0)
  o <- order(cid, time, s2row, method = "radix")
  i <- o[-n]; j <- o[-1L]
  pair <- s2row[i] == 1L & s2row[j] == 2L & cid[i] == cid[j] & time[i] == time[j]
  a <- r[i[pair]]; b <- r[j[pair]]
  if (!length(a)) return(0)
  mean(a * b) / sqrt(mean(a^2) * mean(b^2))
}
