# Degrees of freedom of Wald tests on the sandwich covariances of a vemo()
# fit: Satterthwaite's approximation, as Bell and McCaffrey give it for the
# bias-reduced sandwich, under the working model.
#
# In whitened form (W_i = T_i B_i, s_i = T_i r_i with T_i' T_i = R_i^-1, see
# src/gee/sandwich.h) the covariance of type t is
#   c M (sum_i u_i u_i') M + F,   u_i = D_i W_i' F_i s_i,   M = (sum_i W_i' W_i)^-1,
# with F_i the type's correction of the residuals ((I - G_i)^-1 for "md",
# (I - G_i)^-1/2 for "kc", I otherwise), D_i the Fay-Graubard diagonal ("fg",
# else I), c the type's factor (K/(K - p) for "df", the Morel-Bokossa-Neerchal
# c for "mbn", else 1) and F the fixed part (delta xi M of "mbn", else 0).
# To first order s = (I - W M W') e, and under the working model e has
# covariance phi I.  For contrasts C (q x p), C M u_i = P_i' e with
# P_i = (E_i' - W M W_i') F_i W_i D_i M C' (E_i: cluster i's rows), so that
#   Gamma_ij = P_i' P_j = [i = j] S_i - Y_i' Y_j,
#   S_i = A_i' (W_i' F_i^2 W_i) A_i,   Y_i = L (W_i' F_i W_i) A_i,   A_i = D_i M C',
# with L' L = M.  The estimate's expectation is Omega = phi (c sum_i Gamma_ii
# + C F C'); with Gamma normalized by Omega^-1/2, its total variance is
# phi^2 c^2 sum_ij [tr(Gamma_ij)^2 + tr(Gamma_ij^2)], and the Wishart whose
# total variance it is has eta = q (q + 1) / that sum degrees of freedom
# (for q = 1, 2 E^2 / Var: Satterthwaite).  phi cancels.  The sums over
# pairs of clusters are taken through sums over clusters, O(K p^2 q^2):
# nothing is K x K.

gee_df_types <- c("robust", "df", "md", "kc", "fg", "mbn")

# Every cluster's W_i' F_i W_i and W_i' F_i^2 W_i (two p x p x K arrays,
# 16 K p^2 bytes) and the type's D_i, c and F, from one covariance pass.
gee_df_pieces <- function(object, type, b = 0.75, d = 2, r = 1, fn = "vcov.vemo", arg = "df") {
  if (!type %in% gee_df_types)
    arg_stop(fn, arg, sprintf("\"satterthwaite\" is defined for the covariance types %s, not \"%s\"",
                              paste0("\"", gee_df_types, "\"", collapse = ", "), type))
  gee_need_rows(object, fn)
  gee_dropout_refuse(object, fn, "the Satterthwaite degrees of freedom are")
  a <- gee_vcov_arrays(object)
  K <- length(a$sizes)
  p <- ncol(a$X)
  if (type %in% c("df", "mbn") && K <= p)
    arg_stop(fn, "type", sprintf("\"%s\" needs more clusters (%d) than coefficients (%d)", type, K, p))
  res <- gee_vcov_call(a, if (type == "df") "robust" else type, b, d, r, pieces = TRUE)
  gee_vcov_check(res, a, type, fn)
  M <- res$naive / a$scale
  Q2 <- res$pieces[, , , 1L, drop = FALSE]  # W_i' F_i W_i
  Q1 <- res$pieces[, , , 2L, drop = FALSE]  # W_i' F_i^2 W_i
  dim(Q1) <- dim(Q2) <- c(p, p, K)
  # D_i enters only through W_i' F_i W_i D_i and D_i W_i' F_i^2 W_i D_i;
  # [Q_i]_jj = (W_i' W_i M)_jj
  if (type == "fg")
    for (i in seq_len(K)) {
      Dg <- (1 - pmin(b, rowSums(Q1[, , i] * M)))^-0.5
      Q2[, , i] <- Q2[, , i] * rep(Dg, each = p)
      Q1[, , i] <- Dg * Q1[, , i] * rep(Dg, each = p)
    }
  cf <- 1
  Fx <- matrix(0, p, p)
  if (type == "df") cf <- K / (K - p)
  if (type == "mbn") {
    N <- nrow(a$X)
    cf <- (N - 1) / (N - p) * K / (K - 1)
    delta <- if (K > (d + 1) * p) p / (K - p) else 1 / d
    xi <- max(r, sum(diag(res$naive %*% res$meat)) / p)
    Fx <- delta * xi * M
  }
  list(M = M, Q1 = Q1, Q2 = Q2, c = cf, Fx = Fx, K = K, p = p, names = colnames(a$X))
}

# eta of the contrasts C (q x p, full row rank); NA where the expectation of
# the estimate is not positive definite.
gee_df_eta <- function(pc, C) {
  C <- matrix(C, ncol = pc$p)
  q <- nrow(C); p <- pc$p; K <- pc$K
  Mc <- pc$M %*% t(C)
  # S[, , i] = Mc' Q1_i Mc;  U[a, i, s] = (Q2_i Mc)[a, s]
  S <- crossprod(Mc, matrix(matrix(aperm(pc$Q1, c(1L, 3L, 2L)), p * K, p) %*% Mc, p, K * q))
  S <- aperm(array(S, c(q, K, q)), c(1L, 3L, 2L))
  U <- matrix(aperm(pc$Q2, c(1L, 3L, 2L)), p * K, p) %*% Mc
  L <- chol(pc$M)
  Y <- L %*% matrix(U, p, K * q)  # Y_i = L U_i side by side
  dim(Y) <- c(p * K, q)
  Omega <- pc$c * (rowSums(S, dims = 2L) - crossprod(Y)) + C %*% pc$Fx %*% t(C)
  e <- eigen((Omega + t(Omega)) / 2, symmetric = TRUE)
  if (!all(is.finite(e$values)) || min(e$values) <= 1e-12 * max(abs(e$values), 0)) return(NA_real_)
  Z <- e$vectors %*% (e$values^-0.5 * t(e$vectors))
  # normalized: S_i -> c Z S_i Z, Y_i -> sqrt(c) Y_i Z
  S <- array(Z %*% matrix(S, q, q * K), c(q, q, K))
  S <- pc$c * array(Z %*% matrix(aperm(S, c(2L, 1L, 3L)), q, q * K), c(q, q, K))
  Y <- sqrt(pc$c) * (Y %*% Z)
  Pm <- matrix(aperm(array(Y, c(p, K, q)), c(2L, 1L, 3L)), K, p * q)  # row i: vec(Y_i)
  blk <- function(s) Pm[, (s - 1L) * p + seq_len(p), drop = FALSE]
  trS <- colSums(matrix(S, q * q, K)[seq(1L, q * q, q + 1L), , drop = FALSE])
  yy <- rowSums(Pm^2)
  # tr(S_i Y_i' Y_i), tr(S_i^2) and the sums over pairs of Y_i' Y_j
  sy <- numeric(K)
  pair <- 0
  for (s in seq_len(q)) for (t in seq_len(q)) {
    sy <- sy + S[s, t, ] * rowSums(blk(s) * blk(t))
    X <- crossprod(blk(t), blk(s))
    pair <- pair + sum(X * t(X))
  }
  PP <- crossprod(Pm)
  tr2 <- sum(trS^2) - 2 * sum(trS * yy) + sum(PP^2)
  trsq <- sum(S * aperm(S, c(2L, 1L, 3L))) - 2 * sum(sy) + pair
  q * (q + 1) / (tr2 + trsq)
}

# The Satterthwaite df of each estimable coefficient.
gee_df_coef <- function(pc) {
  E <- diag(pc$p)
  stats::setNames(vapply(seq_len(pc$p), function(j) gee_df_eta(pc, E[j, ]), 0), pc$names)
}

# The Wald test of C beta = 0 with Hotelling's T^2 approximation (Tipton and
# Pustejovsky's "HTZ"): F = (eta - q + 1) / (eta q) W on (q, eta - q + 1).
gee_df_wald <- function(pc, C, W) {
  q <- nrow(C)
  eta <- gee_df_eta(pc, C)
  c(F = (eta - q + 1) / (eta * q) * W, den = eta - q + 1)
}
