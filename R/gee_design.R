# The design of a vemo() fit as the engine takes it: standardized, with the
# columns a QR decomposition keeps.

# Centring and scaling of the design: Z = X M with M invertible, so the fit
# on Z is the same model.  With an intercept column every other non-constant
# column is centred and scaled; without one columns are only scaled
# (centring would change the model).  beta = M beta_z and
# cov(beta) = M cov(beta_z) M'.  Z is formed as (x - centre) / scale, the
# most accurate way to compute X M, in the compiled core, in one copy of X
# (each step of the same sums in R made a copy of the design, which on a
# few thousand rows costs more than the arithmetic).  Also returns Z'Z
# (many columns: its diagonal), which the rank check takes.  icpt: the
# intercept column, if known (0: looked for); threads: the compiled core's
# (the same numbers on any number).
gee_front_std <- function(X, on = TRUE, icpt = 0L, threads = 1L) {
  p <- ncol(X)
  icpt <- gee_front_icpt(X, icpt)
  # Few columns: Z'Z, which the rank check takes.  Many: only the columns'
  # sums of squares, n p operations instead of the n p^2 / 2 of Z'Z (which
  # took longer than a pass of the engine at p = 50); the rank check then
  # decides on part of the rows, or forms Z'Z itself.
  small <- p <= gee_front_small_p
  ctr <- rep(0, p)
  scl <- rep(1, p)
  if (on) {
    if (!is.double(X)) storage.mode(X) <- "double"
    # Z is the routine's own copy of X, X itself only read (see gee_cross_c)
    out <- .Call("vemo_front_std", X, as.integer(icpt), as.integer(small), as.integer(threads),
                 PACKAGE = "vemo")
    Z <- out$design
    ctr <- out$centre_out
    scl <- out$scale_out
    zz <- out$cross_out
    # while the list holds the design too, setting its names below would
    # copy it (taking it out of the list lets it go; rm(out) does not)
    out$design <- NULL
    if (small) dim(zz) <- c(p, p)
  } else {
    Z <- X
  }
  # the engine's copy, without row names: every further copy of the design
  # would copy them too, at a cost above that of the numbers
  dimnames(Z) <- list(NULL, colnames(X))
  if (!on) zz <- gee_front_cross(Z, small)
  list(Z = Z, M = gee_front_m(ctr, scl, icpt), zz = zz)
}

# The intercept column of X: icpt if known, else the first column of ones
# (0: none).
gee_front_icpt <- function(X, icpt = 0L) {
  if (icpt) return(icpt)
  # the first element settles most columns without a pass over them
  ones <- which(vapply(seq_len(ncol(X)), function(j) X[1L, j] == 1 && all(X[, j] == 1), logical(1)))
  if (length(ones)) ones[1L] else 0L
}

# M of Z = X M from the centres and scales of the columns.
gee_front_m <- function(ctr, scl, icpt) {
  M <- diag(1 / scl, length(scl))
  if (icpt) M[icpt, ] <- M[icpt, ] - ctr / scl
  if (icpt) M[icpt, icpt] <- 1
  M
}

# The evenly spread rows that the rank check and the start values of many
# columns take (at least 20 a column): NULL when the design has no more
# rows than that, or (for_start) fewer than twice as many.
gee_front_part_rows <- function(n, p, for_start = FALSE) {
  m <- max(2000L, 20L * p)
  if (n <= m || (for_start && n < 2L * m)) return(NULL)
  as.integer(round(seq(1, n, length.out = m)))
}

# gee_front_std() of many columns with the start values of gee_front_start()
# from the same compiled call, where the start takes its steps on part of
# the rows (the rows of gee_front_part_rows) and the compiled steps cover
# the family: y, w and off in the design's row order.  The call reads the
# design once where the separate calls read it four times, and the steps on
# all rows no longer cost a copy of it.  The result is gee_front_std()'s,
# with "part" (the rows and their cross-product, for gee_front_rank) and the
# start (NULL where the compiled steps leave it to gee_front_start, whose
# numbers these are otherwise); NULL where the case is not one of these.
gee_front_std_start <- function(X, icpt, y, w, off, family, threads = 1L) {
  p <- ncol(X)
  n <- nrow(X)
  code <- if (p > gee_front_small_p) gee_steps_code(family, p) else 0L
  sub <- if (code) gee_front_part_rows(n, p, for_start = TRUE)
  if (is.null(sub)) return(NULL)
  ws <- sum(w[sub])
  if (!(ws > 0)) return(NULL)
  icpt <- gee_front_icpt(X, icpt)
  out <- gee_std_start_c(X, icpt, sub, y, w, off, code, sqrt(sum(w) / ws),
                         gee_front_refine_tol(family, y), threads)
  list(Z = out$Z, M = gee_front_m(out$centre, out$scale, icpt), zz = out$sumsq,
       part = list(rows = sub, cross = out$part_cross), start = out$start)
}

# Designs of at most this many columns are standardized with Z'Z.
gee_front_small_p <- 8L

# Z'Z (small) or the sums of squares of Z's columns.
gee_front_cross <- function(Z, small) {
  if (small) return(crossprod(Z))
  .colSums(Z * Z, nrow(Z), ncol(Z))  # the same long-double sums as sum(), column by column
}

# Columns of the standardized design Z kept for the fit: those of a QR
# decomposition with tolerance 1e-7.  When Z'Z is well conditioned that
# decomposition keeps every column, so the p x p cross-product, much cheaper
# than the QR of all rows, settles the common case.  zz is Z'Z, or (many
# columns) the columns' sums of squares: then the cross-product of evenly
# spread rows settles it when its smallest eigenvalue exceeds 1e-6 times
# the sum of squares of all of Z, since adding rows only raises the
# smallest eigenvalue and the largest is at most that sum: the full Z'Z
# would pass the same test.  Else Z'Z of all rows decides.  In the first
# case the result has attribute "part": those rows, their design (NULL if
# given part) and its cross-product.
gee_front_rank <- function(Z, zz = crossprod(Z), part = NULL) {
  p <- ncol(Z)
  n <- nrow(Z)
  if (is.null(dim(zz))) {
    # part: those rows' cross-product, already formed (gee_front_std_start)
    sub <- if (is.null(part)) gee_front_part_rows(n, p) else part$rows
    if (!is.null(sub)) {
      Zs <- if (is.null(part)) Z[sub, , drop = FALSE]
      cs <- if (is.null(part)) tryCatch(gee_cross_c(Zs), error = function(e) NULL) else part$cross
      ev <- tryCatch(eigen(cs, symmetric = TRUE, only.values = TRUE)$values, error = function(e) NA_real_)
      # full rank; the rows and their cross-product go with it, for the start
      # values, which take the same rows (gee_front_start)
      if (all(is.finite(ev)) && min(ev) > 1e-6 * sum(zz))
        return(structure(seq_len(p), part = list(rows = sub, Z = Zs, cross = cs)))
    }
    zz <- gee_cross_c(Z)
  }
  ev <- tryCatch(eigen(zz, symmetric = TRUE, only.values = TRUE)$values,
                 error = function(e) NA_real_)
  if (all(is.finite(ev)) && min(ev) > 1e-6 * max(ev)) return(seq_len(p))
  qrz <- qr(Z, tol = 1e-7)
  sort(qrz$pivot[seq_len(qrz$rank)])
}

# Rows of the design, without its row names: X[rows, ] would take their
# subset too, one string made per row (model.matrix's row names are made
# only when first read), at a cost far above that of the numbers.
gee_design_rows <- function(X, rows) {
  n <- nrow(X)
  p <- ncol(X)
  out <- X[rep(rows, p) + rep_each((seq_len(p) - 1) * n, length(rows))]
  dim(out) <- c(length(rows), p)
  colnames(out) <- colnames(X)
  out
}
