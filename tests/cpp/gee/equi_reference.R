# The equicorrelation estimating function of two single clusters, for the
# cases "three" and "four" of GeeEqui.EstimatingFunctionCases
# (test_equi.cpp), written here in plain R: the LDL' factors come from
# chol() of solve((1 - a) I + a J) and its reversal K S K, and their
# derivatives in a from forward differences with the engine's step 1e-6.
#
# Run from anywhere with base R only:
#   Rscript tests/cpp/gee/equi_reference.R
# It prints one line per case: the name, r, a and U(a) to 17 significant
# digits, the numbers written into the table of test_equi.cpp.

ldl <- function(s) {
  c <- chol(s)
  d <- diag(c)
  list(L = t(c / d), D = diag(d^2, nrow(s)))   # s = L D L', L unit lower
}

# U(a) = r' dL D L' r + r' dU K D~ K U~' r for one cluster of residuals r:
# L, D from S = solve((1 - a) I + a J); U~ = K L~ K and D~ from K S K.
equi_u <- function(r, a, h = 1e-6) {
  n <- length(r)
  K <- diag(n)[n:1, , drop = FALSE]
  S <- function(a) solve((1 - a) * diag(n) + a * matrix(1, n, n))
  L <- function(a) ldl(S(a))$L
  LK <- function(a) K %*% ldl(K %*% S(a) %*% K)$L %*% K
  dl <- (L(a + h) - L(a)) / h
  du <- (LK(a + h) - LK(a)) / h
  f <- ldl(S(a))
  fk <- ldl(K %*% S(a) %*% K)
  ut <- t(K %*% fk$L %*% K)
  t1 <- drop(t(r) %*% dl %*% f$D %*% t(f$L) %*% r)
  t2 <- drop(t(r) %*% du %*% K %*% fk$D %*% K %*% ut %*% r)
  t1 + t2
}

cases <- list(three = list(r = c(0.5, -1, 2), a = 0.3),
              four = list(r = c(1.2, 0.4, -0.7, 0.1), a = -0.2))
for (nm in names(cases)) {
  cc <- cases[[nm]]
  cat(sprintf("%-5s r = (%s), a = %s: U = %s\n", nm, paste(cc$r, collapse = ", "), cc$a,
              format(equi_u(cc$r, cc$a), digits = 17)))
}
