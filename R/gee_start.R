# Start values of a vemo() fit: steps of the independence fit.

# The tolerance of the fixed-matrix steps of the start of many columns; for
# least squares in the units of y, the same tolerance.  (Closer is not
# worth its steps: each costs about half a pass of the engine, whose first
# step from this start is already the exact solution for its working
# correlation.)
gee_front_refine_tol <- function(family, y) {
  if (!(family$family == "gaussian" && family$link == "identity")) return(1e-3)
  n <- length(y)
  1e-3 * max(sqrt(sum((y - sum(y) / n)^2) / n), .Machine$double.xmin)
}

# Start values: steps of the independence fit, iteratively reweighted least
# squares started as glm.fit starts (the family's initialize) or from `beta`,
# with the weighted normal equations solved by Cholesky, far cheaper than a
# QR of every row.  The engine iterates to its own tolerance from there, so
# the start need only be close: the steps stop once they move the
# standardized coefficients (on the scale of the linear predictor) by at most
# `step_tol`, which leaves an error of about its square; `steps` caps them.
# Returns NULL on anything unusual (an invalid mean, a singular system, no
# settling); keep_R: with the Cholesky factor of the last system as
# attribute "R".  cross: Z'Z if known, the system of a step whose weights
# are all 1 (least squares without weights).
gee_front_irls <- function(Z, y, w, off, family, beta = NULL, step_tol = 0.1, maxit = 25L,
                           keep_R = FALSE, cross = NULL, compiled = TRUE) {
  # many columns: the weighted cross-product is the step's cost
  many <- ncol(Z) > gee_front_small_p
  # The canonical links and least squares: the same steps in the compiled
  # core, with the same numbers (each step here makes several vectors of the
  # data's length, which costs more than their arithmetic).
  code <- if (compiled) gee_steps_code(family, ncol(Z)) else 0L
  if (code) {
    out <- gee_irls_c(Z, y, w, off, code, many, cross, beta, step_tol, maxit)
    if (!is.null(out)) return(structure(out$coef, R = if (keep_R) out$R))
  }
  exact <- family$family == "gaussian" && family$link == "identity"
  # Each step makes several vectors of the data's length; these spare a few.
  # The four families' validmu conditions are ranges (finite, above 0,
  # below 1), which hold for every mean when they hold for the smallest and
  # the largest; and their d mu / d eta keep one sign, so a zero is the
  # smallest or the largest.
  valid_mu <- function(mu) family$validmu(c(min(mu), max(mu)))
  has_off <- any(off != 0)
  # With the canonical logit and log links d mu / d eta is V(mu), so the
  # working weights w (d mu / d eta)^2 / V(mu) are w d mu / d eta (up to
  # rounding, which a start can carry).
  logit <- family$family == "binomial" && family$link == "logit"
  canonical <- logit || (family$family == "poisson" && family$link == "log")
  # The logit's inverse keeps every mean strictly inside (0, 1) and the
  # identity accepts any: the last step's means need not be formed to be
  # checked.
  any_eta_valid <- logit || exact
  tryCatch({
    if (is.null(beta)) {
      nobs <- length(y); weights <- w; etastart <- NULL; mustart <- NULL; n <- NULL
      eval(family$initialize)
      eta <- family$linkfun(mustart)
    } else {
      eta <- drop(Z %*% beta)
      if (has_off) eta <- eta + off
    }
    mu <- family$linkinv(eta)
    if (!family$valideta(eta) || !valid_mu(mu)) stop("invalid start")
    for (it in seq_len(maxit)) {
      me <- family$mu.eta(eta)
      if (min(me) == 0 || max(me) == 0) stop("zero derivative")
      z <- (if (has_off) eta - off else eta) + (y - mu) / me
      wt <- if (canonical) w * me else w * me^2 / family$variance(mu)
      if (many) {
        # Z'WZ in the compiled core (the reference BLAS takes several times as long)
        R <- chol(if (!is.null(cross) && isTRUE(all(wt == 1))) cross else gee_cross_c(Z, wt))
        rhs <- crossprod(Z, wt * z)
      } else {
        zw <- Z * wt
        R <- chol(crossprod(Z, zw))
        rhs <- crossprod(zw, z)
      }
      b_new <- drop(backsolve(R, forwardsolve(R, rhs, upper.tri = TRUE, transpose = TRUE)))
      if (!all(is.finite(b_new))) stop("invalid step")
      done <- exact || (!is.null(beta) && max(abs(b_new - beta)) <= step_tol)
      beta <- b_new
      if (done && any_eta_valid) break
      eta <- drop(Z %*% b_new)
      if (has_off) eta <- eta + off
      mu <- family$linkinv(eta)
      if (!family$valideta(eta) || !valid_mu(mu)) stop("invalid step")
      if (done) break
      if (it == maxit) stop("no settling")
    }
    structure(unname(beta), R = if (keep_R) R)
  }, error = function(e) NULL, warning = function(e) NULL)
}

# Steps on all rows with a fixed matrix: the information of the
# independence fit from part of the rows (H = R'R, scaled to all rows), so
# that a step costs two products of Z with a vector (2 n p operations)
# instead of the n p^2 of a weighted cross-product.  The fixed point is the
# independence fit of all rows; the error shrinks by a factor of about
# sqrt(p / rows of the part) each step.  They stop once the step moves the
# standardized coefficients by at most step_tol, or after maxit steps.
# NULL on anything unusual (an invalid mean, a step that is not finite).
gee_front_refine <- function(Z, y, w, off, family, beta, R, step_tol = 1e-4, maxit = 8L,
                             compiled = TRUE) {
  code <- if (compiled) gee_steps_code(family) else 0L
  if (code) {
    out <- gee_refine_c(Z, y, w, off, code, beta, R, step_tol, maxit)
    if (!is.null(out)) return(out)
  }
  has_off <- any(off != 0)
  logit <- family$family == "binomial" && family$link == "logit"
  exact <- family$family == "gaussian" && family$link == "identity"
  canonical <- logit || exact || (family$family == "poisson" && family$link == "log")
  # every linear predictor is valid for these two: the last one need not be formed
  any_eta_valid <- logit || exact
  valid_mu <- function(mu) family$validmu(c(min(mu), max(mu)))
  # Z is finite (the front end has checked it): R's default matrix product
  # would scan both operands for values that are not finite before calling
  # the BLAS, a pass over Z that costs as much as the product.  The BLAS
  # directly gives the same numbers; any other setting of the user's is kept.
  if (identical(getOption("matprod"), "default")) {
    old <- options(matprod = "blas")
    on.exit(options(old), add = TRUE)
  }
  tryCatch({
    done <- FALSE
    for (it in seq_len(maxit + 1L)) {
      if (done && any_eta_valid) break
      eta <- drop(Z %*% beta)
      if (has_off) eta <- eta + off
      mu <- family$linkinv(eta)
      if (!family$valideta(eta) || !valid_mu(mu)) stop("invalid step")
      # settled, or out of steps: a start all the same, the engine goes on from it
      if (done || it > maxit) break
      u <- if (canonical) w * (y - mu) else {
        me <- family$mu.eta(eta)
        w * me * (y - mu) / family$variance(mu)
      }
      step <- drop(backsolve(R, forwardsolve(R, crossprod(Z, u), upper.tri = TRUE, transpose = TRUE)))
      if (!all(is.finite(step))) stop("invalid step")
      beta <- beta + step
      done <- max(abs(step)) <= step_tol
    }
    unname(beta)
  }, error = function(e) NULL, warning = function(e) NULL)
}

# On many rows the steps start from the fit to an evenly spread tenth of
# them (at least 10^4 rows), which is close enough that one step on all
# rows settles.  With coarse = TRUE that fit itself is returned: for the
# working correlations whose passes are cheap, one more pass of the engine
# costs less than the step on all rows.  Failing that, the steps on all
# rows, then glm.fit itself, which halves steps and handles what the lean
# steps refuse.  The result records whether it is the coarse start.
#
# Designs of many columns, where every weighted cross-product costs about as
# much as a pass of the engine: the steps on a fixed number of evenly spread
# rows (at least 20 per column), then the fixed-matrix steps of
# gee_front_refine on all rows, which bring the start closer than the
# steps above (the engine then needs no more passes) at a small part of
# the cost of one pass.  part: the rows the rank check took (attribute
# "part" of gee_front_rank), whose design and cross-product serve again
# when they are these rows.
gee_front_start <- function(Z, y, w, off, family, coarse = FALSE, part = NULL) {
  n <- length(y)
  p <- ncol(Z)
  sub <- if (p > gee_front_small_p) gee_front_part_rows(n, p, for_start = TRUE)
  if (!is.null(sub)) {
    # the rank check's rows (the same), with their design and cross-product
    same <- !is.null(part) && identical(part$rows, sub)
    Zs <- if (same && !is.null(part$Z)) part$Z else Z[sub, , drop = FALSE]
    b_sub <- gee_front_irls(Zs, y[sub], w[sub], off[sub], family, step_tol = 1e-2, keep_R = TRUE,
                            cross = if (same) part$cross)
    ws <- sum(w[sub])
    b <- if (!is.null(b_sub) && ws > 0)
      gee_front_refine(Z, y, w, off, family, as.vector(b_sub), attr(b_sub, "R") * sqrt(sum(w) / ws),
                       step_tol = gee_front_refine_tol(family, y), maxit = 8L)
    if (!is.null(b)) return(b)
  }
  b_sub <- NULL
  if (n >= 1e5) {
    sub <- seq.int(1L, n, by = 10L)
    b_sub <- gee_front_irls(Z[sub, , drop = FALSE], y[sub], w[sub], off[sub], family,
                            step_tol = 1e-2)
    if (coarse && !is.null(b_sub)) return(structure(b_sub, coarse = TRUE))
  }
  b <- if (!is.null(b_sub)) gee_front_irls(Z, y, w, off, family, beta = b_sub)
  if (is.null(b)) b <- gee_front_irls(Z, y, w, off, family)
  if (!is.null(b)) return(b)
  gf <- tryCatch(suppressWarnings(stats::glm.fit(Z, y, weights = w, offset = off,
                                                 family = family)),
                 error = function(e) NULL)
  if (is.null(gf)) gf <- gee_front_glm_from_mean(Z, y, w, off, family)
  if (is.null(gf)) NULL else unname(gf$coefficients)
}

# A binomial fit whose engine run failed: if the design separates the
# responses (some combination of the covariates predicts them exactly, so
# the likelihood has no finite maximum), say so and name the coefficients
# that diverge: those that keep growing between two lengths of the
# independence fit's iterations, on the standardized scale.
gee_check_separation <- function(eng_in, fam, des) {
  fit_at <- function(n) tryCatch(suppressWarnings(stats::glm.fit(
    eng_in$Z, eng_in$y, weights = eng_in$w, offset = eng_in$off, family = fam$family,
    control = stats::glm.control(maxit = n))), error = function(e) NULL)
  a <- fit_at(25L)
  b <- fit_at(50L)
  if (is.null(a) || is.null(b)) return(invisible(NULL))
  mu <- b$fitted.values[eng_in$w > 0]
  eps <- 10 * .Machine$double.eps
  if (!any(mu < eps | mu > 1 - eps)) return(invisible(NULL))
  grow <- abs(b$coefficients - a$coefficients) > 1
  grow[is.na(grow)] <- FALSE
  kept <- des$cnames[eng_in$keep]
  which_ones <- if (any(grow)) paste(kept[grow], collapse = ", ") else "some coefficients"
  arg_stop("vemo", "formula", sprintf(paste0(
    "gives a binomial response that the design separates (complete or quasi-complete separation): ",
    "fitted probabilities reach 0 or 1 and the estimates of %s diverge, so there is no finite fit; ",
    "remove or combine those terms"), which_ones))
}

# glm.fit from the coefficients of a constant mean, the weighted mean of y.
# The families' own starts (y itself, or y + 0.1 on the identity) can lie
# outside the range of a non-canonical link (log(0) for a Gaussian log link)
# or take a first step outside it (log-binomial means above 1, negative
# identity-Poisson means), where glm.fit has no earlier point to halve
# towards.  From the constant mean, inside the range whenever y is not all
# at one end of it, glm.fit halves every step that leaves the range, so
# the start keeps each mean inside.
gee_front_glm_from_mean <- function(Z, y, w, off, family) {
  tryCatch({
    eta0 <- family$linkfun(sum(w * y) / sum(w))
    b0 <- qr.coef(qr(Z), rep(eta0, length(y)) - off)
    if (!all(is.finite(b0))) stop("no constant mean")
    suppressWarnings(stats::glm.fit(Z, y, weights = w, offset = off, family = family, start = b0))
  }, error = function(e) NULL)
}
