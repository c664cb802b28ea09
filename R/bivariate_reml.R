# The bivariate damped-exponential fit (R/vemo_bivariate.R): its restricted likelihood (method = "REML").
#
# F_R = F + log det(X' Sigma^-1 X), F = sum_k log det Sigma_k + r_k' Sigma_k^-1 r_k the ML objective.  The
# added term does not depend on beta, so that scoring goes on in (beta, parm) as under ML, its minimum in
# beta being generalized least squares at every parm; only the covariance block of the gradient and of the
# expected Hessian change.  With A = X' W X (W = Sigma^-1) and D_i = dSigma / dparm_i:
#   d log det A / dparm_i = -tr(A^-1 X' W D_i W X),
#   E d2 F_R = tr(P D_i P D_j), P = W - W X A^-1 X' W,
#            = tr(W D_i W D_j) - 2 tr(A^-1 X' W D_i W D_j W X) + tr(A^-1 B_i A^-1 B_j), B_i = X' W D_i W X.
# Where both series share every subject's times, the compiled core forms the terms' subject sums in one pass
# (vemo_bivariate_reml: X' W X, B_i, X' W D_i W D_j W X and tr(W D_i W D_j)); otherwise they are formed here,
# subject pattern by pattern (the subjects with the same times and observed rows share Sigma and its
# derivatives), on all of the pattern's subjects at once.

# The subjects' design rows grouped by pattern, each group's rows subject after subject in the stacked
# order of the fit (series 1, then series 2, each in time order).  A pattern of n_j subjects of r rows
# with n_j > r p keeps, in place of its rows, the sums Q[(a, b), (c, e)] = sum_k X_k[a, c] X_k[b, e]
# (r^2 x p^2), from which sum_k X_k' M X_k is vec(M)' Q for any r x r matrix M: its terms then cost the
# same at any number of subjects.
.vb_reml_setup <- function(X, cid, time, s2row, rows = NULL) {
  # the core reads the fit's arrays as they are
  if (is.null(rows)) return(list(p = ncol(X), engine = TRUE, X = .vb_dbl(X), cid = .vb_dbl(cid), time = .vb_dbl(time)))
  pats <- rows
  sub <- attr(pats, "subject")
  rix <- attr(pats, "rows")
  p <- ncol(X)
  by <- split(seq_along(sub), sub)
  grp <- lapply(seq_along(pats), function(j) {
    Xp <- X[unlist(rix[by[[j]]], use.names = FALSE), , drop = FALSE]
    r <- length(pats[[j]]$map)
    nj <- length(by[[j]])
    if (nj <= r * p) return(list(X = Xp))
    Y <- matrix(aperm(array(Xp, c(r, nj, p)), c(1L, 3L, 2L)), r * p, nj)  # rows (a, c), a subject a column
    Q <- array(tcrossprod(Y), c(r, p, r, p))                               # [a, c, b, e]
    list(Q = matrix(aperm(Q, c(1L, 3L, 2L, 4L)), r * r, p * p))
  })
  list(patterns = pats, groups = grp, p = p, engine = FALSE)
}

# The patterns of .vb_row_patterns where both series share every subject's times (rows sorted by subject,
# series and time): the subjects' times from their first, keyed in one pass over the rows.
.vb_reml_patterns <- function(cid, time, s2row) {
  one <- s2row == 1L
  c1 <- cid[one]
  t1 <- time[one]
  first <- which(!duplicated(c1))
  rel <- split(t1 - rep.int(t1[first], diff(c(first, length(c1) + 1L))), c1)
  key <- vapply(split(sprintf("%.17g", unlist(rel, use.names = FALSE)), c1), paste, "", collapse = ",",
                USE.NAMES = FALSE)
  u <- !duplicated(key)
  sub <- match(key, key[u])
  structure(lapply(unname(rel[u]), function(t) list(u = t, map = seq_len(2L * length(t)))), class = "vb_rows",
            count = tabulate(sub, sum(u)), subject = sub, rows = unname(split(seq_along(cid), cid)))
}

# M applied to each subject's block of rows of Z (the pattern's subjects stacked).
.vb_reml_blk <- function(M, Z) matrix(M %*% matrix(Z, nrow(M)), ncol = ncol(Z))

# sum_k X_k' M X_k over the subjects of a group.
.vb_reml_xmx <- function(g, M, p) {
  if (is.null(g$Q)) crossprod(g$X, .vb_reml_blk(M, g$X)) else matrix(as.vector(M) %*% g$Q, p, p)
}

# The same for the nine r x r matrices of U (r x r x 9) at once: p x 9p, the i-th p columns for U_i.  From
# the rows: Z[(a, i), (k, c)] = (U_i X_k)[a, c], summed against X_k[a, c'] over a and the subjects k.
.vb_reml_xmx9 <- function(g, U, p) {
  r <- dim(U)[1L]
  if (!is.null(g$Q)) return(matrix(t(crossprod(matrix(U, r * r), g$Q)), p))
  nj <- nrow(g$X) / r
  Z <- matrix(aperm(U, c(1L, 3L, 2L)), 9L * r) %*% matrix(g$X, r)
  crossprod(g$X, matrix(aperm(array(Z, c(r, 9L, nj, p)), c(1L, 3L, 4L, 2L)), r * nj, 9L * p))
}

.vb_reml_inverses <- function(rs, parm) lapply(rs$patterns, function(pt) chol2inv(chol(.vb_pat_sigma(parm, pt))))

# X' W X over all subjects.
.vb_reml_xwx <- function(rs, parm, X = NULL, cid = NULL, time = NULL, W = NULL) {
  if (rs$engine) return(.vb_eng_inrprod(rs$X, rs$X, rs$cid, rs$time, parm))
  if (is.null(W)) W <- .vb_reml_inverses(rs, parm)
  A <- matrix(0, rs$p, rs$p)
  for (j in seq_along(W)) A <- A + .vb_reml_xmx(rs$groups[[j]], W[[j]], rs$p)
  A
}

# log det(X' W X); NA where it cannot be formed (the line search takes that as a bad point).
.vb_reml_logdet <- function(rs, parm, X = NULL, cid = NULL, time = NULL) {
  A <- tryCatch(.vb_reml_xwx(rs, parm, X, cid, time), error = front_fallback(NULL))
  ch <- if (!is.null(A) && all(is.finite(A))) tryCatch(chol(A), error = function(e) NULL)
  if (is.null(ch)) return(NA_real_)
  2 * sum(log(diag(ch)))
}

# The restricted fit's gradient term and expected Hessian in parm.  With B_i = X' W D_i W X and, per
# group, G = sum_k X_k A^-1 X_k' (from the rows, or from the sums):
#   grad_i = -tr(A^-1 B_i) = -sum_groups tr(G W D_i W),
#   T_ij = tr(A^-1 X' W D_i W D_j W X) = sum_groups tr(G W D_i W D_j W),
#   E_ij = -2 T_ij + tr(A^-1 B_i A^-1 B_j), the restricted term's part of E d2 F_R;
# and, from the same inverses and derivatives, F's own covariance block
#   E_ml_ij = sum_subjects tr(W D_i W D_j) (every pair; the engine's expected Hessian leaves some out),
# with A itself: the expected Hessian of F_R is then blockdiag(2 A, E_ml + E), formed in one pass.
.vb_reml_terms <- function(rs, parm) {
  if (rs$engine) return(.vb_reml_terms_core(rs, parm))
  p <- rs$p
  W <- .vb_reml_inverses(rs, parm)
  dS <- .vb_r_derivs(parm, rs$patterns)
  cnt <- attr(rs$patterns, "count")
  A <- .vb_reml_xwx(rs, parm, W = W)
  ch <- chol(A)
  Ainv <- chol2inv(ch)
  C <- backsolve(ch, diag(p))  # A^-1 = C C'
  B <- matrix(0, p, 9L * p)
  Tm <- E_ml <- matrix(0, 9, 9)
  grad <- numeric(9)
  for (j in seq_along(W)) {
    g <- rs$groups[[j]]
    Wj <- W[[j]]
    r <- nrow(Wj)
    G <- if (is.null(g$Q)) tcrossprod(matrix(g$X %*% C, r)) else matrix(g$Q %*% as.vector(Ainv), r)
    WD <- vapply(dS[[j]], function(D) Wj %*% D, matrix(0, r, r))      # r x r x 9
    U <- vapply(1:9, function(i) WD[, , i] %*% Wj, matrix(0, r, r))    # W D_i W
    GU <- vapply(1:9, function(i) G %*% U[, , i], matrix(0, r, r))
    WDm <- matrix(WD, r * r)
    WDt <- matrix(aperm(WD, c(2L, 1L, 3L)), r * r)
    grad <- grad - colSums(matrix(U, r * r) * as.vector(G))
    Tm <- Tm + crossprod(matrix(GU, r * r), WDm)
    E_ml <- E_ml + cnt[j] * crossprod(WDm, WDt)
    B <- B + .vb_reml_xmx9(g, U, p)
  }
  AB <- lapply(1:9, function(i) {
    Bi <- B[, (i - 1L) * p + seq_len(p), drop = FALSE]
    Ainv %*% ((Bi + t(Bi)) / 2)
  })
  ABm <- vapply(AB, as.vector, numeric(p * p))
  ABt <- vapply(AB, function(M) as.vector(t(M)), numeric(p * p))
  list(grad = grad, E = -(Tm + t(Tm)) + crossprod(ABm, ABt), E_ml = (E_ml + t(E_ml)) / 2, A = A)
}

# The same from the core's subject sums: grad_i = -tr(A^-1 B_i), T_ij = tr(A^-1 C_ij) with
# C_ij = X' W D_i W D_j W X (the pairs i <= j, 45 of them, in row order of the upper triangle).
.vb_reml_terms_core <- function(rs, parm) {
  p <- rs$p
  s <- .Call("vemo_bivariate_reml", rs$X, rs$cid, rs$time, abv_parm("vemo_bivariate_reml", parm),
             PACKAGE = "vemo")
  A <- matrix(s$a, p, p)
  Ainv <- chol2inv(chol(A))
  B <- array(s$b, c(p, p, 9L))
  Bs <- (B + aperm(B, c(2L, 1L, 3L))) / 2
  grad <- -colSums(matrix(Bs, p * p) * as.vector(Ainv))
  Tu <- colSums(matrix(s$c, p * p) * as.vector(Ainv))
  Tm <- matrix(0, 9, 9)
  Tm[lower.tri(Tm, diag = TRUE)] <- Tu  # column-major lower triangle: the pairs in row order of the upper
  Tm <- Tm + t(Tm) - diag(diag(Tm), 9L)
  AB <- vapply(1:9, function(i) as.vector(Ainv %*% Bs[, , i]), numeric(p * p))
  ABt <- vapply(1:9, function(i) as.vector(t(matrix(AB[, i], p))), numeric(p * p))
  list(grad = grad, E = -2 * Tm + crossprod(AB, ABt), E_ml = matrix(s$e, 9, 9), A = (A + t(A)) / 2)
}

# The expected Hessian of F_R in (beta, parm) from those terms: beta and parm are orthogonal in it.
.vb_reml_expected <- function(rt) {
  p <- nrow(rt$A)
  E <- matrix(0, p + 9L, p + 9L)
  E[seq_len(p), seq_len(p)] <- 2 * rt$A
  E[p + 1:9, p + 1:9] <- rt$E_ml + rt$E
  E
}

# -2 log L_R in the caller's units from F_R in the fit's (design Z = X M, response y / s): log det Sigma and
# the quadratic form move as under ML (2 n log s), log det(X' W X) by -2 p log s - 2 log |det M|; the
# constant is (n - p) log(2 pi), as generalized least squares writes the restricted likelihood.
.vb_reml_shift <- function(n, p, s, M) 2 * (n - p) * log(s) - 2 * sum(log(abs(diag(M))))
