# Running the engine for vemo(): residual scaling for the root finder, the
# choice of its start, and the convergence check.  Everything here works on
# the engine's (sorted, standardized) arrays; vemo() maps the results back.

gee_front_default_grid <- function(code) {
  if (corr_is_markov(code)) c(0.01, 1, 99) else c(0, 1, 100)
}

# The secant steps stop when both the step and |U(alpha)| are within one
# absolute tolerance, but U is a sum over all observations whose rounding
# noise grows with the data (the equicorrelation function also carries
# forward differences), so on large data |U| never gets that small and the
# steps wander off.  The estimating functions are quadratic in the Pearson
# residuals and do not change their roots when every residual is divided by
# the same number, so the engine is given variance multipliers times c,
# which makes U of order one.  c is an even power of 2: the residuals are
# then divided exactly, and coefficients, alpha and both covariances are
# unchanged.  Codes 6 and 8 and fixed-scale code 4 are not scaled (their
# alpha depends on the size of the residuals).
gee_front_resid_scale <- function(code, fix_scale, Z, y, beta, off, w, family, threads = 1L) {
  cc <- corr_code
  if (!(code %in% cc[c("markov", "markov-gaussian", "markov-quadratic", "equicorrelation")]) ||
      (code == cc[["markov-gaussian"]] && fix_scale)) return(1)
  s <- if (family$family == "gaussian" && family$link == "identity" && front_rows_product(Z, beta) &&
           is.double(y) && is.double(off) && is.double(w)) {
    # the same terms and sum in the compiled core (the terms on threads)
    .Call("vemo_front_squares", Z, beta, y, off, w, as.integer(threads), PACKAGE = "vemo")
  } else {
    mu <- family$linkinv(drop(Z %*% beta) + off)
    sum((y - mu)^2 * w / family$variance(mu))
  }
  if (!is.finite(s) || s <= 0) return(1)
  4^round(log(s, 4))
}

# Valid range of the engine's alpha (the value used in the inverses).
gee_front_alpha_valid <- function(code, alpha, sizes) {
  if (!all(is.finite(alpha))) return(FALSE)
  # alpha^|t_j - t_k| is a correlation of continuous times for alpha in
  # (0, 1) only; 0 itself is the spurious root of the estimating functions
  # when gaps exceed one unit
  if (corr_is_markov(code)) return(alpha > 1e-8 && alpha < 1)
  # ar1's least-squares estimate stops at -1 or 1, where the correlation is singular
  if (code == corr_code[["ar1"]]) return(abs(alpha) < 1)
  if (code %in% corr_code[c("exchangeable", "equicorrelation", "equicorrelation-raw")]) {
    nmax <- max(sizes)
    return(alpha < 1 && (nmax < 2L || alpha > -1 / (nmax - 1)))
  }
  TRUE
}

# For code 5 the engine's root x becomes alpha = 2x / (1 + x^2); the secant
# is started in terms of x.
gee_front_root_of <- function(code, alpha) {
  if (code == corr_code[["markov-quadratic"]]) alpha / (1 + sqrt(1 - alpha^2)) else alpha
}

# No root of the Markov estimating function in (0, 1) at the start values,
# where there is no earlier root to keep: the fit stops, saying which way
# U points (sign: that of U over the whole scan).
gee_front_no_root <- function(code, sign) {
  side <- if (identical(sign, 1L))
    paste0("U is positive over all of (0, 1), so the criterion it is the derivative of is smallest as ",
           "alpha goes to 0 (no correlation): corstr = \"independence\" fits that")
  else if (identical(sign, -1L))
    "U is negative over all of (0, 1), so the criterion is smallest as alpha goes to 1"
  else "U is zero or not a number over all of (0, 1)"
  arg_fail("vemo", paste0("the \"%s\" estimating function has no root in (0, 1) at the start values, and ",
                          "there is no earlier estimate of alpha to keep: %s; no fit"), gee_corstr$name[code], side)
}

# Starting points of the secant restarts of the equicorrelation solvers,
# from the top down (the Markov codes bracket their roots instead).
gee_front_restart_points <- function() c(0.999, 0.99, 0.95, 0.9, 0.8, 0.6, 0.4, 0.2, 0.05)

# Per-row pieces of the engine's arrays on threads, with R's numbers: the
# smallest and largest of x (min(x), max(x)); x / c, or c / x (over).
gee_front_range <- function(x, threads = 1L) {
  if (!is.double(x) || !length(x)) return(c(min(x), max(x)))
  r <- .Call("vemo_front_range", x, as.integer(threads), PACKAGE = "vemo")
  # a NaN or NA anywhere: R's own min and max say which they give
  if (anyNA(r)) c(min(x), max(x)) else r
}

gee_front_divide <- function(x, c, threads = 1L, over = FALSE) {
  if (!is.double(x) || !is.double(c) || length(c) != 1L) return(if (over) c / x else x / c)
  .Call("vemo_front_divide", x, c, over, as.integer(threads), PACKAGE = "vemo")
}

# The spread of y: sqrt(sum((y - sum(y) / length(y))^2) / length(y)), its
# sums as R's sum() adds them.
gee_front_spread <- function(y) {
  if (!is.double(y) || !length(y)) return(sqrt(sum((y - sum(y) / length(y))^2) / length(y)))
  sqrt(.Call("vemo_front_spread", y, PACKAGE = "vemo") / length(y))
}

# y, off and beta arrive divided by y_scale (gee_engine); the results are
# given back in y's units.  par: the handle of a cluster's workers, which
# hold the same (scaled) data; a handle of data the master never holds
# (vemo(data = chunks), vemo_shards()) comes with Z, y, key, time, off and w
# NULL and brings what the run reads of them (R/chunks_passes.R).
# hold: alpha held (gee_front_hold), run without the alpha step.
gee_front_run <- function(Z, y, key, time, fam, code, beta, off, w, ctl, fix_scale, sizes,
                          par = NULL, alpha0 = 0, y_scale = 1, hold = NULL) {
  # With the scale held fixed the working correlation is still estimated
  # from residuals standardised by the estimated dispersion (as the peers
  # do; with the raw residuals divided by 1 a moment estimate of alpha is a
  # covariance, not a correlation): the engine runs with the scale estimated,
  # and the scale is fixed at 1 afterwards.
  fix_requested <- fix_scale
  fix_scale <- FALSE
  tol <- ctl$tol
  grid <- if (is.null(ctl$grid)) gee_front_default_grid(code) else ctl$grid
  if (corr_is_markov(code) && grid[1L] <= 0)
    stop(paste0("vemo: argument 'control': the grid of a Markov model must start above 0 (alpha = ",
                "0 is a spurious root when time gaps exceed one unit)"),
         call. = FALSE)
  held <- is.null(y)  # the data are only on the workers or in the chunks
  c_res <- if (held) par$resid_scale(code, fix_scale, beta)
           else gee_front_resid_scale(code, fix_scale, Z, y, beta, off, w, fam$family, ctl$threads)
  rw <- if (!held) gee_front_range(w, ctl$threads)
  min_w <- if (held) par$min_w else rw[1L]
  vm <- if (held) NULL else if (c_res == 1 && min_w == 1 && rw[2L] == 1) w  # unit weights: no copy
        else gee_front_divide(w, c_res, ctl$threads, over = TRUE)
  if (!is.finite(c_res / min_w))
    stop("vemo: argument 'weights' has positive values too small to divide by", call. = FALSE)
  show <- prog_gee_units(code, c_res, y_scale, ctl, fix_requested)
  step <- ctl$secant_step
  # vemo() has checked every array and setting, so the engine is called
  # without the low-level wrapper's checks; a non-finite fit is handled below.
  id <- if (is.integer(key)) .Call("vemo_front_double", key, as.integer(ctl$threads), PACKAGE = "vemo")
        else as.double(key)
  n_alpha <- if (corr_is_matrix(code) && !held) as.integer((1 + max(time))^2) else 1L
  # The Markov codes' alpha step brackets every sign change of U over (0, 1)
  # around the engine's grid and secant, and solves inside the bracket of the
  # criterion's minimum (src/gee/root_bracket.h): from the grid's point of
  # smallest |U| the secant can miss the root or leave (0, 1).
  search <- as.integer(corr_is_markov(code))
  if (!is.null(hold)) {
    search <- 2L  # no alpha step: every pass takes alpha0
    alpha0 <- hold$engine
  }
  call_engine <- function(b, maxit, g, verbose = ctl$verbose) {
    # on a cluster's workers (par: their handle), the same fit
    if (!is.null(par))
      return(gee_par_fit(par, fam$code, code, as.double(b), as.integer(maxit), tol,
                         ctl$secant_tol, ctl$secant_maxit, as.double(g[1:2]), as.integer(g[3L]),
                         step, as.integer(fix_scale), c_res, if (verbose) show, alpha0, root_search = search))
    gee_eng_call(Z, y, id, time, fam$code, code, as.double(b), alpha0, off, vm, as.integer(maxit),
                 tol, ctl$secant_tol, ctl$secant_maxit, as.double(g[1:2]),
                 as.integer(g[3L]), step, as.integer(fix_scale), if (verbose) 3L else 0L, n_alpha,
                 threads = ctl$threads, show = show$units, root_search = search)
  }
  ok <- function(e) all(is.finite(e$coefficients)) && all(is.finite(e$robust_var)) &&
    gee_front_alpha_valid(code, e$alpha, sizes)

  eng <- call_engine(beta, ctl$maxit, grid)
  if (search == 1L && identical(eng$roots$status, "missing"))
    gee_front_no_root(code, eng$roots$sign)
  restarted <- FALSE
  # (the bracketing search has scanned all of (0, 1): no restart can find more)
  if (!ok(eng) && corr_is_solver(code) && is.null(ctl$grid) && search == 0L) {
    # The grid's point of smallest |U| can lie on the wrong side of the
    # root (|U| is small near 0 and grows steeply towards 1), and the secant
    # steps then leave the valid range.  Start the secant instead from fixed
    # points, from the top down and stepping downwards: on the steep rise
    # below 1 it then approaches the root from above without overshooting.
    # A one-pass probe finds a start that works; the fit then starts every
    # pass's secant at the probe's root.
    for (s in gee_front_restart_points()) {
      # a step that stays on the start's side of 1 and within its scale
      step <- -min(abs(ctl$secant_step), s / 2, (1 - s) / 2)
      probe <- call_engine(beta, 1L, c(s, s + 1, 1), verbose = FALSE)
      if (!ok(probe)) next
      x <- gee_front_root_of(code, probe$alpha)
      step <- -min(abs(ctl$secant_step), abs(x) / 2, (1 - x) / 2)
      trial <- call_engine(beta, ctl$maxit, c(x, x + 1, 1))
      if (ok(trial)) {
        eng <- trial
        grid <- c(x, x + 1, 1)
        restarted <- TRUE
        break
      }
    }
    if (!restarted) step <- ctl$secant_step
  }
  finite <- all(is.finite(eng$coefficients)) && all(is.finite(eng$robust_var))
  valid <- ok(eng)
  converged <- valid && eng$iterations < ctl$maxit
  if (valid && !converged) {
    # The limit was reached: converged if one more pass moves by at most tol.
    chk <- call_engine(eng$coefficients, 1L, grid, verbose = FALSE)$coefficients
    converged <- all(is.finite(chk)) && max(abs(chk - eng$coefficients)) <= tol
  }

  # Undo the residual scaling.
  if (c_res != 1) {
    phi_c <- eng$scale
    trace_c <- tryCatch(phi_c * sum(diag(solve(eng$naive_var, eng$robust_var))),
                        error = function(e) NA_real_)
    eng$criterion <- eng$criterion + 2 * (c_res - 1) * trace_c
    if (fix_scale) eng$naive_var <- eng$naive_var / c_res
    else eng$scale <- phi_c * c_res
    eng$quadform <- eng$quadform * c_res
    # code 3: (U, 2 phi I, W), I free of residuals, W a sum of squares of U
    # terms; code 7: (U, 0, 0).
    eng$aux <- eng$aux * c(c_res, if (fix_scale) 1 else c_res, c_res^2)
  }
  if (y_scale != 1) {
    s2 <- y_scale^2
    trace_s <- tryCatch(eng$scale * sum(diag(solve(eng$naive_var, eng$robust_var))),
                        error = function(e) NA_real_)
    unstr <- code == corr_code[["unstructured"]]
    eng$coefficients <- eng$coefficients * y_scale
    eng$robust_var <- eng$robust_var * s2
    eng$scale <- eng$scale * s2
    eng$aux <- eng$aux * c(s2, s2, s2^2)
    if (unstr) {
      # the working matrix is then a covariance in y's units: its inverse
      # carries them too, and r' R^-1 r and the trace are free of them
      eng$alpha <- eng$alpha * s2
      eng$naive_var <- eng$naive_var * s2^2
      eng$criterion <- eng$criterion + (if (held) par$n_obs else length(y)) * log(s2)
    } else {
      eng$naive_var <- eng$naive_var * s2
      eng$quadform <- eng$quadform * s2
      # n log(RSS / n) + 2 tr: RSS and the trace carry y's units squared
      eng$criterion <- eng$criterion + (if (held) par$n_obs else length(y)) * log(s2) +
        2 * (s2 - 1) * trace_s
    }
  }
  if (fix_requested && eng$scale > 0 && is.finite(eng$scale)) {
    phi <- eng$scale
    eng$naive_var <- eng$naive_var / phi
    # code 3's information term is 2 phi I
    if (code == corr_code[["markov"]]) eng$aux[2L] <- eng$aux[2L] / phi
    eng$scale <- 1
  }
  eng$finite <- finite
  eng$valid <- valid
  eng$converged <- converged
  eng$restarted <- restarted
  eng$residual_scale <- c_res
  eng$grid <- grid
  eng$held <- hold
  eng
}

# A held alpha (vemo(alpha = , fix.alpha = TRUE)) checked before the data:
# NULL when alpha is estimated, else the caller's value.  The codes of one
# alpha only; the engine has no start value for its alpha step (the grid
# and the moment estimates need none), so alpha alone is refused.
gee_front_hold_arg <- function(alpha, fix_alpha, code) {
  fix <- arg_flag("vemo", "fix.alpha", fix_alpha)
  if (!fix) {
    if (!is.null(alpha))
      arg_stop("vemo", "alpha", paste0("is taken only with fix.alpha = TRUE, which holds the working correlation's ",
                                       "parameter at it (the estimate needs no start value)"))
    return(NULL)
  }
  if (is.null(alpha)) arg_stop("vemo", "fix.alpha", "= TRUE needs alpha, the value to hold")
  if (code == corr_code[["independence"]] || corr_is_matrix(code))
    arg_stop("vemo", "fix.alpha", sprintf(paste0("holds the one parameter of the exchangeable, ar1, Markov or ",
                                                 "equicorrelation working correlations; \"%s\" has %s"),
                                          gee_corstr$name[code],
                                          if (code == corr_code[["independence"]]) "none"
                                          else "a matrix (for a given matrix use corstr = \"fixed\" with R)"))
  if (!is.numeric(alpha) || length(alpha) != 1L || !is.finite(alpha))
    arg_stop("vemo", "alpha", "must be a single finite number")
  alpha <- as.double(alpha)
  if (corr_is_markov(code) && !(alpha > 0 && alpha < 1))
    arg_stop("vemo", "alpha", sprintf(paste0("must lie in (0, 1) for the \"%s\" working correlation alpha^|t_j - t_k| ",
                                             "(alpha per unit of time, at gaps of any length), not %s"),
                                      gee_corstr$name[code], format(alpha)))
  if (code == corr_code[["ar1"]] && !(abs(alpha) < 1))
    arg_stop("vemo", "alpha", sprintf("must lie in (-1, 1) for the ar1 working correlation (alpha per wave), not %s",
                                      format(alpha)))
  if (!(alpha < 1))
    arg_stop("vemo", "alpha", sprintf("must be below 1 for the \"%s\" working correlation, not %s",
                                      gee_corstr$name[code], format(alpha)))
  alpha
}

# The held alpha against the clusters (n_max: the largest cluster's size)
# and in the engine's terms: the Markov codes' alpha per smallest gap (unit:
# that gap in the caller's time units), code 5's root x of 2x / (1 + x^2).
# NULL when nothing is held.
gee_front_hold <- function(alpha, code, unit, n_max) {
  if (is.null(alpha)) return(NULL)
  if (code %in% corr_code[c("exchangeable", "equicorrelation", "equicorrelation-raw")] && n_max > 1L &&
      !(alpha > -1 / (n_max - 1)))
    arg_stop("vemo", "alpha", sprintf(paste0("must lie inside (-1/(n_max - 1), 1) = (%s, 1) for the \"%s\" ",
                                             "working correlation with clusters of up to %d observations, not %s"),
                                      format(-1 / (n_max - 1), digits = 4), gee_corstr$name[code], n_max,
                                      format(alpha)))
  gap <- if (corr_is_markov(code) && isTRUE(is.finite(unit) && unit != 1)) alpha^unit else alpha
  if (corr_is_markov(code) && !(gap > 1e-8))
    arg_stop("vemo", "alpha", sprintf(paste0("%s per unit of time is %s per smallest gap of the times (%s units): ",
                                             "no correlation is left to hold"), format(alpha), format(gap),
                                      format(unit)))
  list(user = alpha, gap = gap, engine = gee_front_root_of(code, gap))
}
