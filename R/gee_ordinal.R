# vemo(family = "cumulative"): ordered responses by cumulative-link
# estimating equations.  A row with response y in levels 1..J gives the J - 1
# indicators z_k = [y <= k], with means F(zeta_k - eta) (eta = x'beta, no
# intercept: the thresholds zeta take its place) and, within the row, their
# multinomial covariance.  Across the rows of a cluster the working
# structure is independence or an exchangeable correlation of the rows'
# whitened residuals (src/gee/ordinal.h).  The per-cluster sums are in the
# compiled core (vemo_ordinal_pass); this file has the formula, the response,
# the scoring steps and the fit object.

# The family object of an ordinal fit: a link for P(Y <= k).
cumulative <- function(link = "logit") {
  link <- arg_choice("cumulative", "link", link, gee_ordinal_links)
  structure(list(family = "cumulative", link = link), class = "vemo_cumulative")
}

print.vemo_cumulative <- function(x, ...) {
  cat("\nFamily: cumulative\nLink function:", x$link, "\n\n")
  invisible(x)
}

gee_ordinal_links <- c("logit", "probit", "cloglog")

# TRUE when vemo()'s family asks for the cumulative model (the name, the
# constructor or its value).
gee_ordinal_is <- function(family)
  inherits(family, "vemo_cumulative") || identical(family, cumulative) ||
    (is.character(family) && length(family) == 1L && !is.na(family) && family == "cumulative")

gee_ordinal_family <- function(family) if (inherits(family, "vemo_cumulative")) family else cumulative()

# What the ordinal fit does not take, refused by name before any data are read.
gee_ordinal_refuse <- function(cl, data, corstr, cluster, dropout, R, alpha, fix.alpha, scale.fix) {
  fn <- "vemo"
  no <- function(arg, what) arg_stop(fn, arg, paste0(what, " with family = \"cumulative\""))
  if (!is.null(data) && (is.function(data) || inherits(data, "vemo_shards")))
    no("data", "must be a data frame (chunks and shards are not available)")
  if (!is.null(cl$weights)) no("weights", "is not available")
  if (!is.null(cluster)) no("cluster", "is not available (use vemo_control(threads = ))")
  if (!is.null(dropout)) no("dropout", "is not available")
  if (!is.null(R)) no("R", "is not available")
  if (!is.null(alpha) || !identical(fix.alpha, FALSE)) no("alpha", "cannot be held")
  if (!identical(scale.fix, FALSE)) no("scale.fix", "is not available (the scale is 1)")
  if (!is.character(corstr) || length(corstr) != 1L || !(corstr %in% c("independence", "exchangeable")))
    no("corstr", "must be \"independence\" or \"exchangeable\"")
  corstr
}

# The response: an ordered factor, or a factor whose levels are taken in
# their order; levels no row takes are dropped with the frame's.
gee_ordinal_response <- function(fr) {
  y <- front_response(fr$frame)
  if (!is.factor(y))
    arg_stop("vemo", "formula", paste0("must have an ordered factor (or a factor, taken in the order of its ",
                                       "levels) as its response with family = \"cumulative\""))
  lev <- levels(y)
  if (length(lev) < 2L)
    arg_stop("vemo", "formula", "must have a response with at least two levels observed")
  list(y = as.integer(y), levels = lev, ordered = is.ordered(y))
}

# The slopes' design: the model matrix without its intercept, whose place the
# thresholds take.
gee_ordinal_design <- function(fr) {
  mt <- fr$terms
  if (!attr(mt, "intercept"))
    arg_stop("vemo", "formula", "must keep its intercept with family = \"cumulative\" (the thresholds take its place)")
  X <- stats::model.matrix(mt, fr$frame)
  ctr <- attr(X, "contrasts")
  X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
  if (ncol(X)) {
    qx <- qr(cbind(1, X))
    if (qx$rank < ncol(X) + 1L)
      arg_stop("vemo", "formula", sprintf("gives a design without full rank (%s aliased with the others)",
                                          paste(colnames(X)[-(qx$pivot[seq_len(qx$rank)][-1L] - 1L)],
                                                collapse = ", ")))
  }
  list(X = X, contrasts = ctr, xlevels = stats::.getXlevels(mt, fr$frame))
}

# One pass of the core at theta (thresholds, then slopes) and alpha.
gee_ordinal_pass <- function(e, theta, alpha, jac = FALSE, scores = FALSE) {
  q <- e$k + e$p
  # the data are read where they are (.Call); only the sums come back
  out <- .Call("vemo_ordinal_pass", e$sizes, e$y, e$X, e$p, as.double(e$off), as.integer(e$has_off),
               e$link, as.double(theta), as.double(alpha), as.integer(jac), as.integer(scores),
               as.integer(e$threads), PACKAGE = "vemo")
  if (out$bad_out >= 0L) return(NULL)
  list(u = out$u_out, info = matrix(out$info_out, q), jac = if (jac) matrix(out$jac_out, q),
       scores = if (scores) matrix(out$scores_out, e$nc), moments = out$moments_out)
}

# The exchangeable correlation from the whitened residuals' cross-products,
# kept inside the range where the working covariance is positive definite.
gee_ordinal_alpha <- function(e, mom, q) {
  den <- mom[2L] - q
  if (!(mom[2L] > 0)) return(0)
  a <- mom[1L] / if (den > 0) den else mom[2L]
  lo <- if (e$largest > 1L) -1 / (e$largest - 1) else -Inf
  min(max(a, lo + 1e-8), 1 - 1e-8)
}

# Fisher scoring on the estimating equations, alpha re-estimated before every
# step; a step that leaves the category probabilities not all positive is
# halved.
gee_ordinal_solve <- function(e, theta, exch, ctl) {
  q <- e$k + e$p
  alpha <- 0
  conv <- FALSE
  it <- 0L
  s <- gee_ordinal_pass(e, theta, 0)
  if (is.null(s)) arg_stop("vemo", "start", "gives category probabilities that are not all positive")
  while (it < ctl$maxit) {
    it <- it + 1L
    if (exch) {
      alpha <- gee_ordinal_alpha(e, s$moments, q)
      s <- gee_ordinal_pass(e, theta, alpha)
    }
    step <- tryCatch(solve(s$info, s$u), error = function(err)
      arg_fail("vemo", "the estimating equations' information is singular at iteration %d", it))
    new <- NULL
    for (h in 0:30) {
      cand <- theta + step / 2^h
      new <- gee_ordinal_pass(e, cand, alpha)
      if (!is.null(new)) break
    }
    if (is.null(new))
      arg_fail("vemo", paste0("no step from iteration %d keeps every level's probability positive: the estimates ",
                              "run off to infinity (do the covariates separate the levels, or a level hold no ",
                              "row within some covariate pattern?)"), it)
    done <- max(abs(cand - theta)) <= ctl$tol * max(1, max(abs(theta))) && h == 0L
    theta <- cand
    s <- new
    if (done) { conv <- TRUE; break }
  }
  if (exch) alpha <- gee_ordinal_alpha(e, s$moments, q)
  list(theta = theta, alpha = alpha, iterations = it, converged = conv)
}

# The fit: vemo() hands over its call when family is "cumulative" or a
# cumulative() object.
gee_ordinal_fit <- function(cl, caller, formula, data, na_action, family, corstr, start, ctl, keep_frame) {
  fn <- "vemo"
  fam <- gee_ordinal_family(family)
  exch <- corstr == "exchangeable"
  fr <- gee_step("model frame", front_frame(fn, cl, caller, formula, data, na_action))
  resp <- gee_ordinal_response(fr)
  des <- gee_ordinal_design(fr)
  ord <- front_order_sorted(fr$id, fr$time)
  rows <- ord$order
  key <- ord$cluster[rows]
  sizes <- tabulate(key, length(ord$levels))
  k <- length(resp$levels) - 1L
  p <- ncol(des$X)
  X <- des$X[rows, , drop = FALSE]
  dimnames(X) <- NULL
  if (!is.double(X)) storage.mode(X) <- "double"
  e <- list(n = length(rows), p = p, k = k, nc = length(sizes), sizes = as.integer(sizes),
            y = as.integer(resp$y[rows]), X = X, off = if (is.null(fr$offset)) 0 else fr$offset[rows],
            has_off = !is.null(fr$offset), link = match(fam$link, gee_ordinal_links), threads = as.integer(ctl$threads),
            largest = max(sizes))
  lev <- resp$levels
  zn <- paste(lev[-length(lev)], lev[-1L], sep = "|")
  cn <- colnames(des$X)
  # start: the thresholds of the marginal cumulative proportions, no slopes
  # (the caller's start in the order of coef(): slopes, then thresholds)
  if (is.null(start)) {
    cum <- cumsum(tabulate(e$y, k + 1L))[seq_len(k)] / e$n
    qf <- switch(fam$link, logit = stats::qlogis, probit = stats::qnorm, cloglog = function(u) log(-log1p(-u)))
    theta0 <- c(qf(cum), double(p))
  } else {
    if (!is.numeric(start) || length(start) != p + k || !arg_all_finite(start))
      arg_stop(fn, "start", sprintf("must hold %d finite values (the slopes, then the thresholds)", p + k))
    theta0 <- as.double(c(start[p + seq_len(k)], start[seq_len(p)]))
  }
  sol <- gee_step("engine", gee_ordinal_solve(e, theta0, exch, ctl))
  if (!sol$converged)
    warning(sprintf("vemo: the estimating equations did not converge in %d iterations", sol$iterations),
            call. = FALSE)
  fin <- gee_ordinal_pass(e, sol$theta, sol$alpha, jac = TRUE, scores = TRUE)
  perm <- c(k + seq_len(p), seq_len(k))
  nm <- c(cn, zn)
  theta <- setNames(sol$theta[perm], nm)
  jac <- fin$jac[perm, perm, drop = FALSE]
  sc <- fin$scores[, perm, drop = FALSE]
  dimnames(jac) <- list(nm, nm)
  colnames(sc) <- nm
  vc <- gee_ordinal_vcov(jac, sc)
  fit <- list(coefficients = theta, aliased = setNames(logical(p + k), nm), beta = theta[seq_len(p)],
              zeta = theta[p + seq_len(k)],
              vcov = vc$robust, naive = vc$naive, bread = jac, scores = sc, alpha = sol$alpha,
              corstr = corstr, family = fam, levels = lev, ordered = resp$ordered,
              iterations = sol$iterations, converged = sol$converged, nobs = e$n, n_clusters = e$nc,
              cluster_sizes = sizes, cluster_levels = ord$levels, rows = rows, engine = e,
              call = cl, formula = formula, terms = fr$terms, contrasts = des$contrasts,
              xlevels = des$xlevels, na.action = fr$na.action, offset = !is.null(fr$offset),
              model = if (keep_frame) fr$frame, env = caller)
  structure(fit, class = "vemo_ordinal")
}

# The robust covariance B^-1 M B^-T from the Jacobian B of the estimating
# function (alpha held) and the clusters' scores; the naive one from B's
# symmetric part.  Under independence B is the likelihood's observed
# information.
gee_ordinal_vcov <- function(jac, sc) {
  nm <- colnames(jac)
  bi <- tryCatch(solve(jac), error = function(e)
    arg_fail("vemo", "the derivative of the estimating equations is singular at the estimate"))
  rob <- bi %*% crossprod(sc) %*% t(bi)
  rob <- (rob + t(rob)) / 2
  nai <- solve((jac + t(jac)) / 2)
  dimnames(rob) <- dimnames(nai) <- list(nm, nm)
  list(robust = rob, naive = nai)
}
