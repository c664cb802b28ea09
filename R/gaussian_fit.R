# The Gaussian likelihood fit on rows sorted by cluster and time (cid =
# 1..K): the problem is set up (.vg_problem), started (.vg_start_search),
# optimised (.vg_optimise) and polished by Newton steps that also test the
# optimum (.vg_newton_polish).  Correlation parameters the data do not
# identify are held ('fixed'), and so are those the caller holds ('hold',
# named values).  method "REML" maximises the restricted likelihood.
.vg_fit_core <- function(X, y, cid, time, correlation, start, ctrl, fn, method = "ML", hold = NULL, vis = NULL) {
  pb <- .vg_problem(X, y, cid, time, correlation, ctrl, fn, method, hold, vis)
  if (!is.null(pb$closed)) return(pb$closed)
  par0 <- .vg_start_search(pb, start)
  if (!is.finite(pb$obj(par0)))
    arg_fail(fn, "the likelihood cannot be evaluated at the starting values%s",
             if (is.null(start)) "" else " (argument 'start')")
  opt <- .vg_optimise(pb, par0)
  pol <- if (is.finite(pb$obj(opt$par)) || !.vg_partial_search_ok(pb)) .vg_newton_polish(pb, opt)
  if ((is.null(pol) || !pol$converged) && .vg_partial_search_ok(pb)) {
    # the search stopped at the edge of the positive-definite region, or
    # short of an optimum: again in partial correlations (R/gaussian_visits.R)
    alt <- .vg_partial_optimise(pb, par0)
    alt$iterations <- alt$iterations + opt$iterations
    pa <- if (is.finite(pb$obj(alt$par))) .vg_newton_polish(pb, alt)
    # the higher likelihood; of two equal, the one that converged
    if (!is.null(pa) && (is.null(pol) || pb$obj(pa$par) < pb$obj(pol$par) - 1e-8 ||
                         pa$converged && pb$obj(pa$par) <= pb$obj(pol$par) + 1e-8)) pol <- pa
    if (is.null(pol)) pol <- .vg_newton_polish(pb, opt)
    if (!pol$converged) pol$message <- .vg_visit_edge(pb$time, pol$par, pol$message)
  }
  .vg_result(pb, pol)
}

# The data in the engine's storage types, the parameters' ranges, what is
# held, and the memoised profile, objective and gradient.  With no two
# observations in a cluster the fit is ordinary least squares, returned as
# `closed`.
# vis: the visits of a structure over visits (.vg_visits), which the
# problem's `time` then is.
.vg_problem <- function(X, y, cid, time, correlation, ctrl, fn, method = "ML", hold = NULL, vis = NULL) {
  # The engine is called without its wrappers' checks from here on: the
  # callers pass finite data, which only need the engine's storage types.
  storage.mode(X) <- "double"
  dimnames(X) <- NULL  # 40 000 row names make every X %*% b slower
  y <- as.double(y)
  cid <- as.double(cid)
  time <- if (is.null(vis)) as.double(time) else vis
  n <- length(y)
  sizes <- tabulate(cid)
  cnames <- .vg_corr_names(correlation, vis)
  q <- length(cnames)
  notes <- character(0)
  fixed <- rep(FALSE, q)
  names(fixed) <- cnames
  held_at <- stats::setNames(rep(NA_real_, q), cnames)
  if (length(hold)) { fixed[names(hold)] <- TRUE; held_at[names(hold)] <- hold }
  reml <- identical(method, "REML")
  p <- ncol(X)

  if (max(sizes) < 2) {
    # No two observations share a cluster: the correlation does not enter the
    # likelihood, which is that of ordinary least squares.
    notes <- c(notes, paste0("every cluster has a single observation: the correlation parameters ",
                             "are not identified (NA); the fit is ordinary least squares"))
    warning(sprintf(paste0("%s: every cluster has a single observation, so the correlation is not ",
                           "identified"), fn), call. = FALSE)
    beta <- as.vector(qr.coef(qr(X), y))
    r <- y - as.vector(X %*% beta)
    sigma2 <- sum(r^2) / if (reml) n - p else n
    m2ll <- if (reml) (n - p) * (log(2 * pi * sigma2) + 1) + 2 * sum(log(abs(diag(qr.R(qr(X))))))
            else n * (log(2 * pi * sigma2) + 1)
    return(list(closed = list(
      beta = beta, sigma2 = sigma2, corpar = stats::setNames(rep(NA_real_, q), cnames),
      m2ll = m2ll, method = method, converged = TRUE, iterations = 0L,
      message = "closed form", notes = notes, fixed = !logical(q), held = !logical(q), H = NULL)))
  }
  if (length(sizes) == 1L) {
    notes <- c(notes, paste0("only one cluster: the covariance parameters rest on a single cluster ",
                             "and their standard errors are not reliable"))
    warning(sprintf("%s: only one cluster; the covariance parameters are poorly determined", fn), call. = FALSE)
  }

  bd <- .vg_bounds(correlation, sizes, ctrl, vis)
  unseen <- if (!is.null(vis)) setdiff(.vg_visit_unseen(vis, cid), names(hold)) else character(0)
  if (length(unseen) && vis$correlation == "unstructured")
    arg_fail(fn, paste0("the unstructured covariance is not estimable from these data: no cluster holds ",
                        "both visits of %s; hold %s with 'fixed', or fit a structure with fewer parameters ",
                        "(\"toeplitz\", \"ar1\", \"cs\")"),
             paste(unseen, collapse = ", "), if (length(unseen) > 1L) "them" else "it")
  if (length(unseen)) {
    fixed[unseen] <- TRUE; held_at[unseen] <- 0
    notes <- c(notes, sprintf("no cluster holds a pair of rows for %s: held at 0", paste(unseen, collapse = ", ")))
  }
  if (correlation == "dec" && !fixed["theta"] && length(.vg_lags(cid, time)) < 2L) {
    fixed["theta"] <- TRUE; held_at["theta"] <- 1
    notes <- c(notes, paste0("all within-cluster time distances are equal: theta is not identified ",
                             "and is held at 1 (exponential correlation)"))
    warning(sprintf("%s: only one distinct time distance within clusters; theta is held at 1", fn), call. = FALSE)
  }

  pats <- if (correlation == "dec") .vl_patterns(time, cid) else NULL
  Z <- cbind(X, y, deparse.level = 0L)
  prof <- function(par) {
    pr <- .vg_profile(par, X, y, cid, time, correlation, pats, Z)
    if (reml && !is.null(pr)) pr <- .vg_reml_profile(pr, par, X, cid, time, correlation)
    pr
  }
  # A point's key: its exact hexadecimal digits, -0 written as 0 (the
  # searches call the memo tens of times a fit; format() costs five times more).
  par_key <- function(par) paste(sprintf("%a", par + 0), collapse = ",")
  memo <- new.env(parent = emptyenv())
  eval_at <- function(par) {
    key <- par_key(par)
    # Every point is kept: the searches come back to points already seen
    # (the start, the optimum), and a profile is a full pass over the data.
    hit <- memo[[key]]
    if (is.null(hit)) { hit <- list(prof(par)); assign(key, hit, envir = memo) }
    hit[[1L]]
  }
  obj <- function(par) { pr <- eval_at(par); if (is.null(pr)) Inf else pr$m2ll / 2 }
  gmemo <- new.env(parent = emptyenv())
  grd <- function(par) {
    key <- par_key(par)
    if (!is.null(gmemo[[key]])) return(gmemo[[key]])
    pr <- eval_at(par)
    if (is.null(pr)) return(rep(NA_real_, length(par)))
    if (reml) {
      # the full score and the restricted term's gradient in one pass
      s <- tryCatch(.vg_eng_reml_score(X, y, cid, time, pr$beta, pr$sigma2, par, correlation, pr$xrx$A),
                    error = front_fallback(NULL))
      if (is.null(s)) return(rep(NA_real_, length(par)))
      g <- -s$score + s$grad / 2
    } else {
      g <- -.vg_eng_score_corr(X, y, cid, time, pr$beta, pr$sigma2, par, correlation)
    }
    assign(key, g, envir = gmemo)
    g
  }
  list(X = X, y = y, cid = cid, time = time, correlation = correlation, ctrl = ctrl,
       sizes = sizes, cnames = cnames, notes = notes, fixed = fixed, held_at = held_at, bd = bd,
       method = method, eval_at = eval_at, obj = obj, grd = grd)
}

# Starting values: the caller's, or the best point of a small grid (the
# profile is cheap), which keeps the search away from poor local optima.
.vg_start_search <- function(pb, start) {
  obj <- pb$obj
  bd <- pb$bd
  ctrl <- pb$ctrl
  fixed <- pb$fixed
  if (!is.null(start)) {
    par0 <- start
  } else if (is.list(pb$time)) {
    # moment values from the least-squares residuals, or independence (equal variances) if better
    X <- pb$X; y <- pb$y
    r0 <- y - as.vector(X %*% qr.coef(qr(X), y))
    ind <- c(rep(0, pb$time$ncorr), rep(1, pb$time$ngroup - 1L))
    par0 <- .vg_visit_start(pb$time, r0, pb$cid, bd)
    par0[fixed] <- pb$held_at[fixed]; ind[fixed] <- pb$held_at[fixed]
    if (!(obj(par0) <= obj(ind))) par0 <- ind
  } else if (pb$correlation == "cs" && fixed["rho"]) {
    par0 <- pb$held_at[["rho"]]
  } else if (pb$correlation == "cs") {
    # The profile at rho = 0 is ordinary least squares, whose residuals give
    # the moment estimate; the best of it, rho = 0 and a point near each end
    # of the range starts the search.
    X <- pb$X
    y <- pb$y
    v0 <- obj(0)
    pr0 <- pb$eval_at(0)
    r0 <- if (is.null(pr0)) y - as.vector(X %*% qr.coef(qr(X), y)) else y - as.vector(X %*% pr0$beta)
    grid <- c(min(max(.vg_moment_rho(r0, pb$cid), bd$lower + 0.01), 0.95),
              bd$lower + 0.05 * (bd$upper - bd$lower), 0.95)
    vals <- c(vapply(grid, obj, 0), v0)
    par0 <- c(grid, 0)[which.min(vals)]
  } else {
    th_grid <- if (fixed["theta"]) pb$held_at[["theta"]] else c(0, 0.5, 1, 2)
    g_grid <- if (fixed["gamma"]) pb$held_at[["gamma"]] else c(0.1, 0.3, 0.5, 0.7, 0.9, 0.97)
    grid <- as.matrix(expand.grid(gamma = g_grid, theta = th_grid))
    tick <- prog_steps(nrow(grid), "start search")
    vals <- apply(grid, 1, function(g) { tick(); obj(g) })
    par0 <- grid[which.min(vals), ]
    if (!any(fixed)) {
      # Best exponential correlation (theta = 1) first: the damped exponential
      # contains it, and the search below only improves on its start.
      g1 <- grid[grid[, 2] == 1, , drop = FALSE]
      gs <- g1[which.min(apply(g1, 1, obj)), 1]
      line <- stats::nlminb(gs, function(g) obj(c(g, 1)), function(g) pb$grd(c(g, 1))[1],
                            lower = bd$lower[1], upper = bd$upper[1],
                            control = list(iter.max = ctrl$maxit, eval.max = 2 * ctrl$maxit,
                                           rel.tol = ctrl$rel_tol))
      if (line$objective <= min(vals)) par0 <- c(line$par, 1)
    }
  }
  par0 <- as.double(par0)
  par0[fixed] <- pb$held_at[fixed]
  par0
}

# The optimiser over the free parameters, within their bounds.
.vg_optimise <- function(pb, par0) {
  ctrl <- pb$ctrl
  bd <- pb$bd
  sizes <- pb$sizes
  free <- !pb$fixed
  if (!any(free)) return(list(par = par0, iterations = 0L, message = "every parameter held"))
  full <- function(z) { p <- par0; p[free] <- z; p }
  # For compound symmetry the search is scaled by the root of the expected
  # information of rho (beta and sigma2 profiled out), so that its first
  # steps are close to Newton steps instead of unit steps cut back.
  sc <- if (pb$correlation == "cs" && !is.list(pb$time)) {
    r <- par0[1]
    sqrt(max(sum(sizes * (sizes - 1) / (2 * (1 + (sizes - 1) * r)^2 * (1 - r)^2)), 1))
  } else 1
  grad <- function(z) pb$grd(full(z))[free]
  if (prog_verbose(ctrl)) grad <- prog_lik_traced_grad(pb, full, grad, prog_lik_tracer(pb))
  opt <- stats::nlminb(par0[free], function(z) pb$obj(full(z)), grad,
                       scale = sc, lower = bd$lower[free], upper = bd$upper[free],
                       control = list(iter.max = ctrl$maxit, eval.max = 2 * ctrl$maxit,
                                      rel.tol = ctrl$rel_tol))
  par <- full(opt$par)
  if (pb$correlation == "dec" && free[2]) par[2] <- .vl_snap_theta(par[2])
  list(par = par, iterations = opt$iterations, message = opt$message)
}

# Newton steps on the profile likelihood, within the bounds, polish the
# optimum and test it.  The profile Hessian is the Schur complement of the
# observed Hessian; the fit has converged when the Newton decrement of the
# parameters not pressed against a bound is below 'tol'.  A theta at the
# point of one of the engine's bands stays there while the step would
# keep it inside the band (the likelihood is flat there).
.vg_newton_polish <- function(pb, opt) {
  X <- pb$X
  correlation <- pb$correlation
  bd <- pb$bd
  obj <- pb$obj
  free <- !pb$fixed
  par <- opt$par
  iterations <- opt$iterations
  message <- opt$message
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
  if (!any(free))
    return(list(par = par, iterations = iterations, message = "converged", converged = TRUE,
                band = FALSE, H = .vg_lik_hessian(pb, pb$eval_at(par), par), H_par = par))
  converged <- FALSE
  band <- FALSE
  trace <- if (prog_verbose(pb$ctrl)) prog_lik_tracer(pb)
  for (it in 0:30) {
    pr <- pb$eval_at(par)
    H <- .vg_lik_hessian(pb, pr, par)
    H_par <- par
    ic <- p + 1L + which(free)
    Hp <- -(H[ic, ic, drop = FALSE] - H[ic, ipsi, drop = FALSE] %*%
              solve(H[ipsi, ipsi, drop = FALSE], H[ipsi, ic, drop = FALSE]))
    g <- pb$grd(par)[free]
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
    if (!is.null(trace)) trace("Newton step", it, par, c(decrement = -sum(g * step)), c(tol = pb$ctrl$tol))
    if (-sum(g * step) < pb$ctrl$tol) { converged <- TRUE; message <- "converged"; break }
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
  list(par = par, iterations = iterations, message = message, converged = converged,
       band = band, H = H, H_par = H_par)
}

# The fit at the polished estimate, with its notes.
.vg_result <- function(pb, pol) {
  par <- pol$par
  bd <- pb$bd
  free <- !pb$fixed
  cnames <- pb$cnames
  notes <- pb$notes
  pr <- pb$eval_at(par)
  # The Hessian of the last Newton check is that at the estimate unless a
  # step was taken after it.
  H <- pol$H
  if (!identical(par, pol$H_par))
    H <- .vg_lik_hessian(pb, pr, par)
  names(par) <- cnames
  if (pol$band)
    notes <- c(notes, sprintf(paste0("theta is within %g of 1, where the damped exponential is ",
                                     "exactly the exponential correlation gamma^d: it is reported ",
                                     "as 1"),
                              dec_theta_band[["one_hi"]] - 1))
  at_bound <- free & (par <= bd$lower + 1e-6 | par >= bd$upper - 1e-6)
  if (any(at_bound)) {
    notes <- c(notes, sprintf("%s at the boundary of its range (%s): its standard error is not given",
                              cnames[at_bound], format(par[at_bound], digits = 4)))
  }
  list(beta = pr$beta, sigma2 = pr$sigma2, corpar = par, m2ll = pr$m2ll, method = pb$method,
       xrx = if (!is.null(pr$xrx)) pr$xrx$A, converged = pol$converged, iterations = pol$iterations,
       message = pol$message, notes = notes,
       fixed = pb$fixed | at_bound, held = pb$fixed, H = H)
}

# The fit on the standardized design Z = X M and the response y / s, and
# the covariance of its parameters V (with attribute "observed"), in the
# units of X and y: beta = s M beta_z, sigma2 times s^2; -2 log L moves by
# (n, or n - p under REML) log s^2 and, under REML, by -2 log |det M|
# (its log det(X' R^-1 X) is that of Z' R^-1 Z less 2 log |det M|); the
# covariance follows.
.vg_back <- function(core, V, M, s, n) {
  p <- nrow(M)
  Ms <- s * M
  reml <- identical(core$method, "REML")
  core$beta <- as.vector(Ms %*% core$beta)
  core$sigma2 <- core$sigma2 * s^2
  # M is triangular up to the order of its columns: |det M| is the product of its diagonal
  core$m2ll <- core$m2ll + 2 * (n - if (reml) p else 0) * log(s) - if (reml) 2 * sum(log(abs(diag(M)))) else 0
  core$H <- NULL
  core$xrx <- NULL
  obs <- .vl_back_vcov(attr(V, "observed"), Ms, numeric(0))
  note <- attr(V, "note")
  V <- .vl_back_vcov(V, Ms, c(s^2, rep(1, nrow(V) - p - 1L)))
  attr(V, "observed") <- obs
  attr(V, "note") <- note
  list(core = core, V = V)
}

# The covariance of all parameters: s2 (X' R^-1 X)^-1 for beta, as
# generalized least squares gives it under both methods, with s2 the
# variance of divisor n - p (under ML n / (n - p) times the estimate, as
# gls takes it), and the inverse of the information (observed under ML,
# restricted under REML) for the covariance parameters, the two blocks
# uncorrelated (they are asymptotically independent).  Attribute
# "observed": beta's block of the inverse of the whole observed
# information, whose cross terms in beta and the covariance parameters
# vanish only in expectation.
.vg_vcov <- function(core, p, n, fn) {
  if (is.null(core$H)) {
    # Closed-form least-squares fit: the information of beta and sigma2.
    return(NULL)
  }
  free <- c(rep(TRUE, p + 1L), !core$fixed)
  ib <- seq_len(p)
  full <- .vl_inverse_info(-core$H, free)
  obs <- if (is.null(full)) matrix(NA_real_, p, p) else full[ib, ib, drop = FALSE]
  V <- if (identical(core$method, "REML")) .vg_reml_vcov(core, p, free, fn)
       else .vg_ml_vcov(core, p, n, full, fn)
  attr(V, "observed") <- obs
  V
}

.vg_ml_vcov <- function(core, p, n, full, fn) {
  k <- nrow(core$H)
  ib <- seq_len(p)
  V <- if (is.null(full)) matrix(NA_real_, k, k) else full
  # -H's beta block is X' R^-1 X / sigma2 whatever the data
  Vb <- .vl_inverse_info(-core$H[ib, ib, drop = FALSE], rep(TRUE, p))
  V[ib, ] <- NA_real_; V[, ib] <- NA_real_
  if (!is.null(Vb)) V[ib, ib] <- Vb * (n / (n - p))
  if (is.null(full)) {
    warning(sprintf(paste0("%s: the observed information is not positive definite; standard errors ",
                           "of the covariance parameters are not available"), fn), call. = FALSE)
    attr(V, "note") <- paste0("the observed information is not positive definite: standard errors ",
                              "of the covariance parameters are not available")
    return(V)
  }
  ip <- (p + 1L):k
  V[ib, ip] <- 0; V[ip, ib] <- 0
  V
}

# The Hessian the polish and the standard errors read, in the order (beta,
# sigma2, correlation parameters).  Under REML the restricted likelihood
# is the full one plus p/2 log sigma2 - 1/2 log det(X' R^-1 X) (beta enters
# only through the full one), so its Hessian is the full one's with those
# terms added to the sigma2 and correlation blocks: the Schur complements
# over beta and sigma2 are then the restricted profile's.
.vg_lik_hessian <- function(pb, pr, par) {
  # a point where the profile cannot be evaluated (a covariance not positive
  # definite for some cluster) has no Hessian to polish or to invert
  if (is.null(pr))
    arg_fail("vemo_gaussian", paste0("the %s covariance cannot be evaluated at the optimiser's end (it is not ",
                                     "positive definite for some cluster): these data do not determine it; ",
                                     "fit one with fewer parameters"), .vg_corr_label_short(pb$correlation))
  if (!identical(pb$method, "REML"))
    return(.vg_eng_hessian(pb$X, pb$y, pb$cid, pb$time, pr$beta, pr$sigma2, par, pb$correlation, pr$xr))
  # one pass for the full Hessian's blocks and the restricted term's
  h <- .vg_eng_reml_hess(pb$X, pb$y, pb$cid, pb$time, pr$beta, pr$sigma2, par, pb$correlation, pr$xrx$A)
  H <- .vg_eng_hessian(pb$X, pb$y, pb$cid, pb$time, pr$beta, pr$sigma2, par, pb$correlation, pr$xr, h)
  p <- ncol(pb$X)
  ic <- p + 1L + seq_along(par)
  H[p + 1L, p + 1L] <- H[p + 1L, p + 1L] - p / (2 * pr$sigma2^2)
  H[ic, ic] <- H[ic, ic] - h$xrx_hess / 2
  H
}

# REML standard errors: sigma2 (X' R^-1 X)^-1 for beta, as generalized least
# squares gives it, and the inverse restricted information (beta profiled
# out) for the covariance parameters; the two blocks are uncorrelated.
.vg_reml_vcov <- function(core, p, free, fn) {
  k <- nrow(core$H)
  ib <- seq_len(p); ip <- (p + 1L):k
  V <- matrix(NA_real_, k, k)
  V[ib, ib] <- core$sigma2 * solve(core$xrx)
  H <- -core$H
  Hp <- H[ip, ip, drop = FALSE] - H[ip, ib, drop = FALSE] %*% solve(H[ib, ib, drop = FALSE], H[ib, ip, drop = FALSE])
  Vp <- .vl_inverse_info(Hp, free[ip])
  if (is.null(Vp)) {
    warning(sprintf(paste0("%s: the restricted information is not positive definite; standard errors ",
                           "of the covariance parameters are not available"), fn), call. = FALSE)
    attr(V, "note") <- paste0("the restricted information is not positive definite: standard errors ",
                              "of the covariance parameters are not available")
    return(V)
  }
  V[ip, ip] <- Vp
  V[ib, ip] <- 0; V[ip, ib] <- 0
  V
}

# A correlation's name in a sentence.
.vg_corr_label_short <- function(correlation)
  switch(correlation, cs = "compound-symmetry", dec = "damped-exponential", ar1 = "ar1", toeplitz = "Toeplitz",
         unstructured = "unstructured", correlation)
