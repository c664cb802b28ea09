# The bivariate damped-exponential fit (R/vemo_bivariate.R): Fisher scoring from one start, its
# verbose lines and the subjects' conditioning.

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
# printed progress of a restricted fit).  reml: the restricted fit's pieces
# (.vb_reml_setup), whose F_R is scored in place of F; NULL under ML.
.vb_scoring <- function(X, y, cid, time, beta, parm, held, bd, patterns, ctrl, shift = 0, reml = NULL) {
  p <- ncol(X)
  x <- c(beta, parm)
  rows <- if (inherits(patterns, "vb_rows")) patterns
  F_at <- function(b, q) {
    f <- .vb_eng_F(X, y, cid, time, b, q, rows)
    if (is.null(reml)) f else f + .vb_reml_logdet(reml, q, X, cid, time)
  }
  m2ll_at <- function(f) {
    if (is.null(reml)) f + 2 * length(y) * log(ctrl$y_scale %||% 1) + length(y) * log(2 * pi)
    else f + shift + (length(y) - p) * log(2 * pi)
  }
  Fx <- F_at(beta, parm)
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
      Fc <- tryCatch(F_at(cand[seq_len(p)], cand[p + 1:9]), error = front_fallback(NA))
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
    if (is.null(reml)) {
      E <- .vb_expected(X, y, cid, time, x[seq_len(p)], x[p + 1:9], patterns)
    } else {
      rt <- tryCatch(.vb_reml_terms(reml, x[p + 1:9]), error = front_fallback(NULL))
      if (is.null(rt)) { msg <- "the restricted term cannot be evaluated"; break }
      g[p + 1:9] <- g[p + 1:9] + rt$grad
      E <- .vb_reml_expected(rt)
    }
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
      .vb_trace_line(ctrl, it, t0, m2ll_at(Fx), decrement, tol_at(Fx), x[p + 1:9])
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
