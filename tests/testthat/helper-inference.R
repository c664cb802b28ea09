# The covariance types of vemo fits written out matrix by matrix from their
# formulas, cluster by cluster, with dense R algebra: the independent
# reference of the inference tests.

# Working correlation of one cluster from the fit's estimate.
inf_corr_matrix <- function(fit, t, n) {
  a <- fit$alpha
  switch(fit$corstr,
         independence = diag(n),
         exchangeable = , equicorrelation = , "equicorrelation-raw" = {
           R <- matrix(a, n, n); diag(R) <- 1; R
         },
         markov = , "markov-gaussian" = , "markov-quadratic" = a^abs(outer(t, t, "-")),
         # ar1's alpha is per wave, of time_unit units of time
         ar1 = a^abs(outer(t, t, "-") / (if (isTRUE(is.finite(fit$time_unit))) fit$time_unit else 1)),
         unstructured = , "unstructured-correlation" = , fixed = a[as.character(t), as.character(t), drop = FALSE])
}

inf_sqrtm <- function(S, pow) {
  e <- eigen((S + t(S)) / 2, symmetric = TRUE)
  e$vectors %*% (e$values^pow * t(e$vectors))
}

# Every type but the full jackknife, from the formulas of the help page.
# The pieces of a fit both references start from: design, weights, linear
# predictor, mean and the times the working correlation reads.
inf_pieces <- function(fit) {
  X <- model.matrix(fit$terms, model.frame(fit), contrasts.arg = fit$contrasts)[, !fit$aliased, drop = FALSE]
  eta <- drop(X %*% coef(fit)[!fit$aliased]) + fit$offset
  list(X = X, w = fit$prior.weights, use = fit$prior.weights > 0, eta = eta, fam = fit$family,
       mu = fit$family$linkinv(eta),
       tt = if (is.null(fit$time)) ave(seq_along(fit$y), fit$id, FUN = seq_along) - 1 else fit$time)
}

inf_reference <- function(fit, b = 0.75, d = 2, r = 1) {
  pc <- inf_pieces(fit)
  X <- pc$X; w <- pc$w; use <- pc$use; eta <- pc$eta; fam <- pc$fam; mu <- pc$mu; tt <- pc$tt
  y <- fit$y
  unstr <- fit$corstr == "unstructured"
  phi <- if (unstr) 1 else fit$scale
  ids <- sort(unique(fit$id[use]))
  cl <- lapply(ids, function(k) {
    i <- which(fit$id == k & use)
    i <- i[order(tt[i])]
    Di <- fam$mu.eta(eta[i]) * X[i, , drop = FALSE]
    Ah <- diag(sqrt(fam$variance(mu[i]) / w[i]), length(i))
    Vi <- phi * Ah %*% inf_corr_matrix(fit, tt[i], length(i)) %*% Ah
    list(D = Di, V = Vi, Vinv = solve(Vi), e = y[i] - mu[i])
  })
  K <- length(cl); p <- ncol(X); N <- sum(use)
  M <- solve(Reduce(`+`, lapply(cl, function(z) t(z$D) %*% z$Vinv %*% z$D)))
  I_n <- function(n) diag(n)
  U <- function(z, e) t(z$D) %*% z$Vinv %*% e
  meat <- function(us) Reduce(`+`, lapply(us, function(u) u %*% t(u)))
  sand <- function(us) M %*% meat(us) %*% M
  u_rob <- lapply(cl, function(z) U(z, z$e))
  u_md <- lapply(cl, function(z) {
    H <- z$D %*% M %*% t(z$D) %*% z$Vinv
    U(z, solve(I_n(nrow(H)) - H, z$e))
  })
  u_kc <- lapply(cl, function(z) {
    Vh <- inf_sqrtm(z$V, 0.5); Vmh <- inf_sqrtm(z$V, -0.5)
    G <- Vmh %*% z$D %*% M %*% t(z$D) %*% Vmh
    U(z, Vh %*% inf_sqrtm(I_n(nrow(G)) - G, -0.5) %*% Vmh %*% z$e)
  })
  u_fg <- lapply(cl, function(z) {
    Q <- t(z$D) %*% z$Vinv %*% z$D %*% M
    (1 - pmin(b, diag(Q)))^-0.5 * U(z, z$e)
  })
  rob <- sand(u_rob)
  cc <- (N - 1) / (N - p) * K / (K - 1)
  delta <- if (K > (d + 1) * p) p / (K - p) else 1 / d
  xi <- max(r, sum(diag(M %*% meat(u_rob))) / p)
  Minv <- solve(M)
  g <- Reduce(`+`, u_rob)
  steps <- lapply(cl, function(z) {
    Hk <- t(z$D) %*% z$Vinv %*% z$D
    solve(Minv - Hk, g - U(z, z$e))
  })
  list(robust = rob, naive = M, df = K / (K - p) * rob, md = sand(u_md), kc = sand(u_kc),
       fg = sand(u_fg), mbn = cc * rob + delta * xi * M, jackknife1 = (K - p) / K * meat(steps),
       scores = do.call(rbind, lapply(u_rob, t)), bread = M)
}

# eta of the contrasts C (q x p) for a covariance type, from the N x N
# matrices of the whole fit: Phi the working covariance, H = D M D' V^-1,
# each cluster's adjustment of its residuals as the help page writes it,
# P_i such that C M u_i = P_i' e to first order, and the sums over every
# pair of clusters (Gamma_ij = P_i' Phi P_j) taken one pair at a time.
inf_satt_reference <- function(fit, type, C, b = 0.75, d = 2, r = 1) {
  pc <- inf_pieces(fit)
  X <- pc$X; w <- pc$w; use <- pc$use; eta <- pc$eta; fam <- pc$fam; mu <- pc$mu; tt <- pc$tt
  phi <- if (fit$corstr == "unstructured") 1 else fit$scale
  rows <- lapply(sort(unique(fit$id[use])), function(k) {
    i <- which(fit$id == k & use)
    i[order(tt[i])]
  })
  K <- length(rows); p <- ncol(X)
  idx <- split(seq_along(unlist(rows)), rep(seq_len(K), lengths(rows)))
  all <- unlist(rows)
  N <- length(all)
  D <- fam$mu.eta(eta[all]) * X[all, , drop = FALSE]
  Phi <- matrix(0, N, N)
  for (i in seq_len(K)) {
    j <- rows[[i]]
    Ah <- diag(sqrt(fam$variance(mu[j]) / w[j]), length(j))
    Phi[idx[[i]], idx[[i]]] <- phi * Ah %*% inf_corr_matrix(fit, tt[j], length(j)) %*% Ah
  }
  Vinv <- solve(Phi)
  M <- solve(t(D) %*% Vinv %*% D)
  IH <- diag(N) - D %*% M %*% t(D) %*% Vinv
  C <- matrix(C, ncol = p)
  q <- nrow(C)
  P <- lapply(seq_len(K), function(i) {
    s <- idx[[i]]
    Di <- D[s, , drop = FALSE]; Vi <- Phi[s, s, drop = FALSE]; Vii <- Vinv[s, s, drop = FALSE]
    n <- length(s)
    adj <- switch(type,
                  md = solve(diag(n) - Di %*% M %*% t(Di) %*% Vii),
                  kc = {
                    Vh <- inf_sqrtm(Vi, 0.5); Vmh <- inf_sqrtm(Vi, -0.5)
                    Vh %*% inf_sqrtm(diag(n) - Vmh %*% Di %*% M %*% t(Di) %*% Vmh, -0.5) %*% Vmh
                  },
                  diag(n))
    Dg <- if (type == "fg") diag((1 - pmin(b, diag(t(Di) %*% Vii %*% Di %*% M)))^-0.5, p) else diag(p)
    t(C %*% M %*% Dg %*% t(Di) %*% Vii %*% adj %*% IH[s, , drop = FALSE])
  })
  cf <- 1
  Fx <- matrix(0, p, p)
  if (type == "df") cf <- K / (K - p)
  if (type == "mbn") {
    cf <- (N - 1) / (N - p) * K / (K - 1)
    e <- fit$y[all] - mu[all]
    meat <- Reduce(`+`, lapply(idx, function(s) {
      u <- t(D[s, , drop = FALSE]) %*% Vinv[s, s, drop = FALSE] %*% e[s]
      u %*% t(u)
    }))
    Fx <- (if (K > (d + 1) * p) p / (K - p) else 1 / d) * max(r, sum(diag(M %*% meat)) / p) * M
  }
  PhiP <- lapply(P, function(x) Phi %*% x)
  Omega <- cf * Reduce(`+`, lapply(seq_len(K), function(i) t(P[[i]]) %*% PhiP[[i]])) + C %*% Fx %*% t(C)
  Z <- inf_sqrtm(Omega, -0.5)
  tot <- 0
  for (i in seq_len(K)) for (j in seq_len(K)) {
    G <- cf * Z %*% t(P[[i]]) %*% PhiP[[j]] %*% Z
    tot <- tot + sum(diag(G))^2 + sum(diag(G %*% G))
  }
  q * (q + 1) / tot
}
