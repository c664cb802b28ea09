# The likelihood fits' structures over visits (ar1, Toeplitz, unstructured) and variances
# by group: visits, parameters, bounds, profile, start values, blocks for prediction and the
# variogram.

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
  if (is.data.frame(data)) {
    if (length(g) != nrow(data)) arg_stop(fn, "variance", "must give one group per row of data")
    # the frame's rows among the data's by row name: integer row names are
    # matched as integers (as strings, a tenth of a fit's time at 10^4 clusters)
    rn <- attr(fr$frame, "row.names"); rd <- attr(data, "row.names")
    if (!(is.integer(rn) && is.integer(rd))) { rn <- as.character(rn); rd <- as.character(rd) }
    if (!identical(rn, rd)) g <- g[match(rn, rd)]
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
  # means by group and by visit (NA where none), as tapply() gives them
  # but on the integer codes made a factor directly: factor() would
  # match them through their strings
  mean_by <- function(x, k, nk) {
    f <- structure(k, levels = as.character(seq_len(nk)), class = "factor")
    vapply(split(x, f), function(v) if (length(v)) mean(v) else NA_real_, 0, USE.NAMES = FALSE)
  }
  sdg <- sqrt(pmax(mean_by(r^2, vis$grp + 1L, vis$ngroup), 1e-12))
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
  v <- mean_by(z^2, pos, nv); v[is.na(v)] <- 1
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

# The search in partial correlations.  The Toeplitz and unstructured
# correlations are positive definite only inside a region of their box
# (-1, 1)^k; a search in the box stops at the region's edge when the
# optimum lies near it (few pairs of visits, a visit seen in few
# clusters).  Partial correlations fill the box: the partial
# autocorrelations for Toeplitz (Durbin-Levinson), the canonical partial
# correlations of the Cholesky factor's rows for the unstructured
# correlation; each point of (-1, 1)^k is a positive-definite matrix and
# each such matrix one point.
.vg_partial_to_corr <- function(vis, z) {
  nv <- vis$nvisit
  if (vis$correlation == "toeplitz") {
    m <- length(z); r <- numeric(m); a <- numeric(0)
    for (k in seq_len(m)) {
      j <- seq_len(k - 1L)
      r[k] <- z[k] * (1 - sum(a * r[j])) + sum(a * r[k - j])
      a <- c(a - z[k] * rev(a), z[k])
    }
    return(r)
  }
  L <- diag(nv)
  Z <- matrix(0, nv, nv)
  ij <- which(upper.tri(Z), arr.ind = TRUE)
  ij <- ij[order(ij[, 1L], ij[, 2L]), , drop = FALSE]
  Z[ij] <- z
  for (i in seq_len(nv)[-1L]) {
    left <- 1
    for (j in seq_len(i - 1L)) { L[i, j] <- Z[j, i] * sqrt(left); left <- max(left - L[i, j]^2, 0) }
    L[i, i] <- sqrt(left)
  }
  R <- tcrossprod(L)
  R[ij]
}

.vg_corr_to_partial <- function(vis, cp) {
  if (vis$correlation == "toeplitz") {
    # Durbin-Levinson
    m <- length(cp); z <- numeric(m); a <- numeric(0)
    for (k in seq_len(m)) {
      j <- seq_len(k - 1L)
      z[k] <- (cp[k] - sum(a * cp[k - j])) / (1 - sum(a * cp[j]))
      a <- c(a - z[k] * rev(a), z[k])
    }
    return(z)
  }
  nv <- vis$nvisit
  L <- t(chol(.vg_visit_corr(vis, cp)$R))
  Z <- matrix(0, nv, nv)
  for (i in seq_len(nv)[-1L]) {
    left <- 1
    for (j in seq_len(i - 1L)) { Z[j, i] <- L[i, j] / sqrt(left); left <- left - L[i, j]^2 }
  }
  ij <- which(upper.tri(Z), arr.ind = TRUE)
  Z[ij[order(ij[, 1L], ij[, 2L]), , drop = FALSE]]
}

# Whether the fit can search in partial correlations: a Toeplitz or
# unstructured correlation none of whose parameters is held.
.vg_partial_search_ok <- function(pb) {
  vis <- pb$time
  is.list(vis) && vis$correlation %in% c("toeplitz", "unstructured") && vis$ncorr > 0L &&
    !any(pb$fixed[seq_len(vis$ncorr)])
}

# The optimiser over the partial correlations (and the free ratios of the
# groups), from par0 (positive definite); the gradient by the chain rule,
# the transform's Jacobian by central differences (it costs nothing
# against a pass over the data).
.vg_partial_optimise <- function(pb, par0) {
  vis <- pb$time; ctrl <- pb$ctrl; bd <- pb$bd
  nc <- vis$ncorr; ic <- seq_len(nc)
  free_r <- !pb$fixed; free_r[ic] <- FALSE
  full <- function(w) { p <- par0; p[ic] <- .vg_partial_to_corr(vis, w[ic]); p[free_r] <- w[-ic]; p }
  eps <- 1e-6
  # the best point seen, for a search that ends in an error (a gradient
  # that cannot be evaluated)
  best <- list(w = NULL, f = Inf)
  obj <- function(w) {
    f <- pb$obj(full(w))
    if (f < best$f) best <<- list(w = w, f = f)
    f
  }
  grad <- function(w) {
    g <- pb$grd(full(w))
    if (!all(is.finite(g))) return(rep(NA_real_, length(w)))
    h <- 1e-6
    J <- vapply(ic, function(k) {
      up <- w[ic]; dn <- w[ic]
      up[k] <- min(up[k] + h, 1 - eps); dn[k] <- max(dn[k] - h, -1 + eps)
      (.vg_partial_to_corr(vis, up) - .vg_partial_to_corr(vis, dn)) / (up[k] - dn[k])
    }, numeric(nc))
    c(crossprod(J, g[ic]), g[free_r])
  }
  w0 <- c(pmin(pmax(.vg_corr_to_partial(vis, par0[ic]), -1 + 1e-3), 1 - 1e-3), par0[free_r])
  lo <- c(rep(-1 + eps, nc), bd$lower[free_r]); hi <- c(rep(1 - eps, nc), bd$upper[free_r])
  # near the edge the search stops short ("false convergence") or slows:
  # it starts again from where it stopped while that gains
  its <- 0L
  for (k in 1:4) {
    opt <- tryCatch(stats::nlminb(w0, obj, grad, lower = lo, upper = hi,
                                  control = list(iter.max = ctrl$maxit, eval.max = 2 * ctrl$maxit,
                                                 rel.tol = ctrl$rel_tol)),
                    error = front_fallback(NULL))
    if (is.null(opt)) {
      opt <- list(par = if (is.null(best$w)) w0 else best$w, iterations = 0L, message = "gradient not finite")
      break
    }
    its <- its + opt$iterations
    if (opt$convergence == 0L || !(opt$objective < obj(w0) - 1e-10)) break
    w0 <- opt$par
  }
  list(par = full(opt$par), iterations = its, message = opt$message)
}

# Why a Toeplitz or unstructured fit did not converge when it ends at the
# edge of the positive-definite correlations: the likelihood's maximum
# over them is a singular correlation, where no interior optimum (and no
# standard error) exists.
.vg_visit_edge <- function(vis, par, message) {
  ev <- tryCatch(min(eigen(.vg_visit_corr(vis, par)$R, symmetric = TRUE, only.values = TRUE)$values),
                 error = function(e) NA_real_)
  if (!is.finite(ev) || ev > 1e-5) return(message)
  sprintf(paste0("the estimate is at the edge of the positive-definite correlations (the smallest eigenvalue ",
                 "of the correlation over the visits is %.2g): these data do not determine the %s covariance; ",
                 "fit one with fewer parameters"), ev, .vg_corr_label_short(vis$correlation))
}
