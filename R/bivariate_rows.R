# The bivariate damped-exponential fit (R/vemo_bivariate.R): subjects with times of one series only.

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
