# The bivariate damped-exponential fit (R/vemo_bivariate.R): its restricted likelihood (method = "REML").
#
# F_R = F + log det(X' Sigma^-1 X), F = sum_k log det Sigma_k + r_k' Sigma_k^-1 r_k the ML objective.  The
# added term does not depend on beta, so that scoring goes on in (beta, parm) as under ML, its minimum in
# beta being generalized least squares at every parm; only the covariance block of the gradient and of the
# expected Hessian change.  With A = X' W X (W = Sigma^-1) and D_i = dSigma / dparm_i:
#   d log det A / dparm_i = -tr(A^-1 X' W D_i W X),
#   E d2 F_R = tr(P D_i P D_j), P = W - W X A^-1 X' W,
#            = tr(W D_i W D_j) - 2 tr(A^-1 X' W D_i W D_j W X) + tr(A^-1 B_i A^-1 B_j), B_i = X' W D_i W X.
# The terms are formed subject pattern by pattern (the subjects with the same times and observed rows share
# Sigma and its derivatives), on all of the pattern's subjects at once.

# The subjects' design rows grouped by pattern: each group's rows subject after subject, in the stacked
# order of the fit (series 1, then series 2, each in time order).
.vb_reml_setup <- function(X, cid, time, s2row, rows = NULL) {
  pats <- if (is.null(rows)) .vb_row_patterns(cid, time, s2row) else rows
  sub <- attr(pats, "subject")
  rix <- attr(pats, "rows")
  X_by <- lapply(seq_along(pats), function(j) X[unlist(rix[sub == j], use.names = FALSE), , drop = FALSE])
  # the engine forms X' W X when both series share every subject's times
  list(patterns = pats, X = X_by, p = ncol(X), engine = is.null(rows))
}

# M applied to each subject's block of rows of Z (the pattern's subjects stacked).
.vb_reml_blk <- function(M, Z) matrix(M %*% matrix(Z, nrow(M)), ncol = ncol(Z))

# X' W X over all subjects.
.vb_reml_xwx <- function(rs, parm, X = NULL, cid = NULL, time = NULL) {
  if (rs$engine && !is.null(X)) return(.vb_eng_inrprod(X, X, cid, time, parm))
  A <- matrix(0, rs$p, rs$p)
  for (j in seq_along(rs$patterns)) {
    W <- chol2inv(chol(.vb_pat_sigma(parm, rs$patterns[[j]])))
    A <- A + crossprod(rs$X[[j]], .vb_reml_blk(W, rs$X[[j]]))
  }
  A
}

# log det(X' W X); NA where it cannot be formed (the line search takes that as a bad point).
.vb_reml_logdet <- function(rs, parm, X = NULL, cid = NULL, time = NULL) {
  A <- tryCatch(.vb_reml_xwx(rs, parm, X, cid, time), error = front_fallback(NULL))
  ch <- if (!is.null(A) && all(is.finite(A))) tryCatch(chol(A), error = function(e) NULL)
  if (is.null(ch)) return(NA_real_)
  2 * sum(log(diag(ch)))
}

# The restricted term's gradient in parm and its part of the expected Hessian of F_R in parm (to be added
# to F's, whose covariance block is tr(W D_i W D_j)).
.vb_reml_terms <- function(rs, parm) {
  p <- rs$p
  pats <- rs$patterns
  W <- lapply(pats, function(pt) chol2inv(chol(.vb_pat_sigma(parm, pt))))
  dS <- .vb_r_derivs(parm, pats)
  WX <- lapply(seq_along(pats), function(j) .vb_reml_blk(W[[j]], rs$X[[j]]))
  A <- Reduce(`+`, lapply(seq_along(pats), function(j) crossprod(rs$X[[j]], WX[[j]])))
  # A^-1 = C C': with W X C in place of W X, the traces against A^-1 are plain sums
  C <- backsolve(chol(A), diag(p))
  Bc <- rep(list(matrix(0, p, p)), 9L)
  Tm <- matrix(0, 9, 9)
  for (j in seq_along(pats)) {
    WXc <- WX[[j]] %*% C
    DW <- lapply(dS[[j]], function(D) .vb_reml_blk(D, WXc))          # D_i W X C
    PW <- vapply(DW, function(Z) as.vector(.vb_reml_blk(W[[j]], Z)), numeric(length(WXc)))  # W D_i W X C
    for (i in 1:9) Bc[[i]] <- Bc[[i]] + crossprod(WXc, DW[[i]])
    Tm <- Tm + crossprod(vapply(DW, as.vector, numeric(length(WXc))), PW)
  }
  Tm <- (Tm + t(Tm)) / 2
  Bm <- vapply(Bc, function(B) as.vector((B + t(B)) / 2), numeric(p * p))
  list(grad = -colSums(Bm[diag(p) == 1, , drop = FALSE]), E = -2 * Tm + crossprod(Bm))
}

# -2 log L_R in the caller's units from F_R in the fit's (design Z = X M, response y / s): log det Sigma and
# the quadratic form move as under ML (2 n log s), log det(X' W X) by -2 p log s - 2 log |det M|; the
# constant is (n - p) log(2 pi), as generalized least squares writes the restricted likelihood.
.vb_reml_shift <- function(n, p, s, M) 2 * (n - p) * log(s) - 2 * sum(log(abs(diag(M))))
