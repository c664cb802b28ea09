# The design of a vemo() fit as the engine takes it: standardized, with the
# columns a QR decomposition keeps.

# Centring and scaling of the design: Z = X M with M invertible, so the fit
# on Z is the same model.  With an intercept column every other non-constant
# column is centred and scaled; without one columns are only scaled
# (centring would change the model).  beta = M beta_z and
# cov(beta) = M cov(beta_z) M'.  Z is formed as (x - centre) / scale, the
# most accurate way to compute X M, a whole matrix at a time (column by
# column, every column read and written would cost a copy and an index
# vector of the data's length).  Also returns Z'Z, which the rank check
# takes.  icpt: the intercept column, if known (0: looked for).
gee_front_std <- function(X, on = TRUE, icpt = 0L) {
  p <- ncol(X)
  n <- nrow(X)
  ctr <- rep(0, p)
  scl <- rep(1, p)
  if (!icpt) {
    # the first element settles most columns without a pass over them
    ones <- which(vapply(seq_len(p), function(j) X[1L, j] == 1 && all(X[, j] == 1), logical(1)))
    icpt <- if (length(ones)) ones[1L] else 0L
  }
  cn <- colnames(X)
  if (on) {
    cols <- setdiff(seq_len(p), icpt)
    if (icpt) ctr[cols] <- .colSums(X, n, p)[cols] / n
    Z <- X - rep(ctr, each = n)
    cc <- crossprod(Z)
    s <- sqrt(diag(cc) / n)
    ok <- seq_len(p) %in% cols & is.finite(s) & s > 0
    ctr[!ok] <- 0
    scl[ok] <- s[ok]
    if (any(!ok & seq_len(p) %in% cols)) {  # constant or unscalable columns stay as they are
      Z <- X - rep(ctr, each = n)
      cc <- crossprod(Z)
    }
    Z <- Z / rep(scl, each = n)
    zz <- cc / outer(scl, scl)
  } else {
    Z <- X
    zz <- crossprod(X)
  }
  # the engine's copy, without row names: every further copy of the design
  # would copy them too, at a cost above that of the numbers
  dimnames(Z) <- list(NULL, cn)
  M <- diag(1 / scl, p)
  if (icpt) M[icpt, ] <- M[icpt, ] - ctr / scl
  if (icpt) M[icpt, icpt] <- 1
  list(Z = Z, M = M, zz = zz)
}

# Columns of the standardized design Z kept for the fit: those of a QR
# decomposition with tolerance 1e-7.  When Z'Z is well conditioned that
# decomposition keeps every column, so the p x p cross-product, much cheaper
# than the QR of all rows, settles the common case.
gee_front_rank <- function(Z, zz = crossprod(Z)) {
  p <- ncol(Z)
  ev <- tryCatch(eigen(zz, symmetric = TRUE, only.values = TRUE)$values,
                 error = function(e) NA_real_)
  if (all(is.finite(ev)) && min(ev) > 1e-6 * max(ev)) return(seq_len(p))
  qrz <- qr(Z, tol = 1e-7)
  sort(qrz$pivot[seq_len(qrz$rank)])
}
