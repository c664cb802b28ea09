# Degrees of freedom of Wald tests on the model-based covariance of a
# vemo_gaussian() fit: Satterthwaite's approximation and Kenward and
# Roger's (1997), with their adjusted covariance of the coefficients.
#
# The covariance parameters theta are those estimated (sigma2 and the
# correlation parameters not held), Sigma_k = sigma2 R_k each cluster's
# covariance and Phi(theta) = (sum_k X_k' Sigma_k^-1 X_k)^-1.  Everything is
# summed cluster by cluster from closed-form derivatives of Sigma_k:
#   d(X' Sigma^-1 X)/d theta_i = -sum_k X_k' Sigma_k^-1 G_ki Sigma_k^-1 X_k = P_i,
#   G_ki = d Sigma_k / d theta_i,   d Phi / d theta_i = -Phi P_i Phi.
# Satterthwaite, for a contrast l: 2 (l' C l)^2 / (g' A g) with C the
# model covariance (c Phi; c = n / (n - p) under ML, as vcov() takes it),
# g_i = l' dC/d theta_i l and A the covariance of theta-hat that the fit
# reports (the inverse of the observed information, restricted under REML).
# At the estimate both are invariant to the parametrization of theta.
# For several contrasts, each eigen-direction of L C L' gets its own df
# nu_m and the F test's denominator is 2 E / (E - q), E = sum nu_m / (nu_m - 2)
# (2 when some nu_m <= 2).
#
# Kenward-Roger (REML only): W the inverse of the expected restricted
# information, [I_E]_ij = tr(P Sigma_i P Sigma_j) / 2 with P the REML
# projection, and the adjusted covariance Phi_A = Phi + 2 Phi Lambda Phi,
#   Lambda = sum_ij W_ij (Q_ij - P_i Phi P_j - R_ij / 4),
#   Q_ij = X' Sigma^-1 G_i Sigma^-1 G_j Sigma^-1 X,  R_ij = X' Sigma^-1 G_ij Sigma^-1 X,
# G_ij the second derivatives.  The adjustment depends on the
# parametrization through R_ij: compound symmetry is taken in the linear
# one, Sigma = tau2 J + s2 I (tau2 = sigma2 rho, s2 = sigma2 (1 - rho)), in
# which R_ij = 0; the damped exponential in (sigma2, gamma, theta) with its
# R_ij.  A correlation without closed forms here takes central differences
# of its correlation block (.vg_df_numeric), and so do the structures over
# visits and the variances by group, of each cluster's visit block
# (.vg_visit_block) in (sigma2, correlations, standard-deviation ratios).

.vl_df_words <- c("satterthwaite", "kenward-roger", "residual", "none")

# df of the likelihood fits' methods: NULL ("none", the normal), one of the
# words or a positive number of degrees of freedom.
.vl_df_arg <- function(fn, df) {
  if (is.null(df)) return("none")
  if (is.character(df) && length(df) == 1L && !is.na(df) && df %in% .vl_df_words) return(df)
  if (is.numeric(df) && length(df) == 1L && !is.na(df) && df > 0) return(as.double(df))
  arg_stop(fn, "df", paste0("must be \"satterthwaite\", \"kenward-roger\", \"residual\", \"none\" ",
                            "or a positive number of degrees of freedom"))
}

# The reference of a method's Wald statistics: the covariance of the
# estimable coefficients (Kenward-Roger's adjusted one for "kenward-roger",
# else the type's), the df of each coefficient (a named vector for the
# approximations, else one number; Inf: the normal), the pieces the
# approximations need for other contrasts, and words for headings.
.vl_df_ref <- function(object, df, type, fn, arg = "df", varg = "type") {
  df <- .vl_df_arg(fn, df)
  if (is.numeric(df)) return(list(kind = "fixed", V = .vl_vcov(object, type, fn, varg), df = df,
                                  words = sprintf("t with %s df", format(df))))
  if (df == "none") return(list(kind = "none", V = .vl_vcov(object, type, fn, varg), df = Inf, words = NULL))
  if (df == "residual") {
    k <- object$nobs - sum(!object$aliased)
    if (k < 1) arg_stop(fn, arg, sprintf("\"residual\" needs more observations (%d) than coefficients (%d)",
                                         object$nobs, sum(!object$aliased)))
    return(list(kind = "residual", V = .vl_vcov(object, type, fn, varg), df = k,
                words = sprintf("t with N - p = %d df", k)))
  }
  pc <- .vl_df_pieces(object, df, type, fn, arg, varg)
  E <- diag(nrow(pc$C))
  nu <- vapply(seq_len(nrow(E)), function(j) .vl_df_contrast(pc, E[j, , drop = FALSE])[["den"]], 0)
  list(kind = df, V = pc$V, df = stats::setNames(nu, rownames(pc$C)), pieces = pc,
       words = if (df == "satterthwaite") "t with Satterthwaite df" else "t with Kenward-Roger df")
}

# The df of each coefficient in `nm` under a reference.
.vl_df_of <- function(ref, nm) {
  if (is.null(names(ref$df))) return(rep(ref$df, length(nm)))
  unname(ref$df[nm])
}

# The pieces of "satterthwaite" or "kenward-roger" of a fit, checked.
.vl_df_pieces <- function(object, kind, type, fn, arg = "df", varg = "type") {
  if (!inherits(object, "vemo_gaussian"))
    arg_stop(fn, arg, sprintf("\"%s\" is defined for vemo_gaussian() fits; this fit takes \"residual\" or \"none\"",
                              kind))
  # a type vcov() refuses is refused in its words first
  if (!is.null(type)) .vl_vcov(object, type, fn, varg)
  if (!is.null(type) && !identical(type, "model"))
    arg_stop(fn, arg, sprintf("\"%s\" is defined for the model-based covariance (%s = \"model\"), not %s = \"%s\"",
                              kind, varg, varg, paste(type, collapse = " ")))
  if (kind == "kenward-roger" && !identical(object$method, "REML"))
    arg_stop(fn, arg, "\"kenward-roger\" is defined for REML fits; refit with method = \"REML\"")
  .vg_df_pieces(object, kind, fn, arg)
}

# Each cluster's covariance and its first (and, for Kenward-Roger, second)
# derivatives in the free parameters, for the fit's correlation: in closed
# form for "cs" and "dec", else (or with numeric) by central differences of
# the correlation block (.vg_corr_block) in each correlation parameter.
.vg_df_derivs <- function(object, t, kr, numeric = FALSE, pos = NULL, grp = NULL) {
  if (!is.null(object$visits))
    return(.vg_df_numeric(object, function(v) .vg_visit_block(object$visits, v, pos, grp), kr))
  if (numeric || !object$correlation %in% c("cs", "dec"))
    return(.vg_df_numeric(object, function(v) .vg_corr_block(object$correlation, v, t), kr))
  m <- length(t)
  s2 <- object$sigma2
  cp <- object$corpar
  held <- names(object$fixed)
  if (object$correlation == "cs") {
    rho <- if (is.na(cp[[1L]])) 0 else cp[[1L]]
    J <- matrix(1, m, m)
    I <- diag(m)
    S <- s2 * ((1 - rho) * I + rho * J)
    if (kr) {
      # linear: tau2 J + s2 I (no second derivatives)
      G <- if ("rho" %in% held) list(sigma2 = S / s2) else list(tau2 = J, s2 = I)
      return(list(S = S, G = G, H = NULL))
    }
    G <- list(sigma2 = S / s2)
    if (!"rho" %in% held) G$rho <- s2 * (J - I)
    return(list(S = S, G = G, H = NULL))
  }
  g <- cp[["gamma"]]; th <- cp[["theta"]]
  d <- abs(outer(t, t, "-"))
  off <- d > 0
  e <- ifelse(off, d^th, 0)
  ld <- ifelse(off, log(d), 0)
  R <- ifelse(off, g^e, 1)
  lg <- log(g)
  dg <- ifelse(off, e * g^(e - 1), 0)
  dt <- R * lg * e * ld
  G <- list(sigma2 = R)
  if (!"gamma" %in% held) G$gamma <- s2 * dg
  if (!"theta" %in% held) G$theta <- s2 * dt
  H <- NULL
  if (kr) {
    # second derivatives of sigma2 R; d2/d sigma2^2 = 0
    h <- list(sigma2.gamma = dg, sigma2.theta = dt,
              gamma.gamma = s2 * ifelse(off, e * (e - 1) * g^(e - 2), 0),
              gamma.theta = s2 * ifelse(off, e * ld * g^(e - 1) * (1 + e * lg), 0),
              theta.theta = s2 * dt * ld * (1 + e * lg))
    nm <- names(G)
    ord <- c("sigma2", "gamma", "theta")
    H <- list()
    for (a in nm) for (b in nm) {
      hk <- h[[paste(c(a, b)[order(match(c(a, b), ord))], collapse = ".")]]
      H[[paste(a, b)]] <- if (is.null(hk)) 0 * R else hk
    }
  }
  list(S = s2 * R, G = G, H = H)
}

# Central differences with steps of 1e-4 of each parameter's size (at
# least 1e-4): first derivatives to about 1e-8, second ones to about 1e-7
# relative, in the parametrization (sigma2, correlation parameters and,
# over visits, the standard-deviation ratios).  blk: the relative block of
# the cluster at given parameters.  A parameter over visits that the fit
# held because no pair of rows informs it (.vg_visit_unseen) is left out.
.vg_df_numeric <- function(object, blk, kr) {
  s2 <- object$sigma2
  cp <- object$corpar
  R <- blk(cp)
  free <- .vg_df_free(object)
  h <- stats::setNames(1e-4 * pmax(abs(cp[free]), 1), free)
  at <- function(...) {
    v <- cp
    a <- c(...)
    for (k in names(a)) v[[k]] <- v[[k]] + a[[k]]
    blk(v)
  }
  st <- function(k, x) stats::setNames(x, k)
  G <- list(sigma2 = R)
  for (k in free) G[[k]] <- s2 * (at(st(k, h[[k]])) - at(st(k, -h[[k]]))) / (2 * h[[k]])
  H <- NULL
  if (kr) {
    nm <- names(G)
    H <- list()
    for (a in nm) for (b in nm) {
      H[[paste(a, b)]] <-
        if (a == "sigma2" && b == "sigma2") 0 * R
        else if (a == "sigma2") G[[b]] / s2
        else if (b == "sigma2") G[[a]] / s2
        else if (a == b) s2 * (at(st(a, h[[a]])) - 2 * R + at(st(a, -h[[a]]))) / h[[a]]^2
        else s2 * (at(st(c(a, b), c(h[[a]], h[[b]]))) - at(st(c(a, b), c(h[[a]], -h[[b]]))) -
                     at(st(c(a, b), c(-h[[a]], h[[b]]))) + at(st(c(a, b), -c(h[[a]], h[[b]])))) / (4 * h[[a]] * h[[b]])
    }
  }
  list(S = s2 * R, G = G, H = H)
}

# The free covariance parameters after sigma2: those not held by the
# caller, nor (over visits) held at 0 for want of pairs of rows.
.vg_df_free <- function(object) {
  cp <- object$corpar
  free <- setdiff(names(cp), names(object$fixed))
  v <- object$visits
  if (is.null(v)) return(free)
  o <- order(object$cluster, v$pos)
  setdiff(free, .vg_visit_unseen(replace(v, "pos", list(v$pos[o])), object$cluster[o]))
}

# The sums over clusters that both approximations need, in the caller's
# units (the estimable coefficients).  Clusters with the same covariance
# (compound symmetry: the same size; the damped exponential: the same
# times after the first; another correlation: the same times; over visits:
# the same visits and variance groups) share its
# inverse and derivatives, and their sums X_k' M X_k are one product of
# their rows stacked: crossprod(X, (I (x) M) X).
.vg_df_pieces <- function(object, kind, fn, arg, numeric = FALSE) {
  kr <- kind == "kenward-roger"
  pcs <- .vg_pieces(object)
  p <- ncol(pcs[[1L]]$X)
  vis <- object$visits
  key <- vapply(pcs, function(pc) {
    t <- pc$time
    if (!is.null(vis)) paste(vis$pos[pc$rows], vis$grp[pc$rows], collapse = ",")
    else if (object$correlation == "cs" && !numeric) as.character(length(t))
    else paste(sprintf("%.17g", if (object$correlation == "dec" && !numeric) t - t[1L] else t), collapse = ",")
  }, "")
  XSX <- matrix(0, p, p)
  nm <- NULL
  for (grp in split(seq_along(pcs), factor(key, levels = unique(key)))) {
    t <- pcs[[grp[1L]]]$time
    ix <- pcs[[grp[1L]]]$rows
    m <- length(t)
    Xs <- do.call(rbind, lapply(pcs[grp], `[[`, "X"))
    # sum over the group of X_k' M X_k
    xmx <- function(M) crossprod(Xs, matrix(M %*% matrix(Xs, m), nrow(Xs), p))
    dv <- .vg_df_derivs(object, t, kr, numeric, vis$pos[ix], vis$grp[ix])
    if (is.null(nm)) {
      nm <- names(dv$G)
      q <- length(nm)
      P <- array(0, c(p, p, q))
      Q <- array(0, c(p, p, q, q))
      Rr <- array(0, c(p, p, q, q))
      Tr <- matrix(0, q, q)
    }
    Si <- chol2inv(chol(dv$S))
    XSX <- XSX + xmx(Si)
    SG <- lapply(dv$G, function(Gk) Si %*% Gk)
    for (i in seq_len(q)) {
      P[, , i] <- P[, , i] - xmx(SG[[i]] %*% Si)
      if (kr) for (j in seq_len(q)) {
        Q[, , i, j] <- Q[, , i, j] + xmx(SG[[i]] %*% SG[[j]] %*% Si)
        if (!is.null(dv$H)) Rr[, , i, j] <- Rr[, , i, j] + xmx(Si %*% dv$H[[paste(nm[i], nm[j])]] %*% Si)
        Tr[i, j] <- Tr[i, j] + length(grp) * sum(SG[[i]] * t(SG[[j]]))
      }
    }
  }
  Phi <- chol2inv(chol(XSX))
  n <- object$nobs
  cf <- if (identical(object$method, "REML")) 1 else n / (n - p)
  C <- cf * Phi
  cn <- names(object$coefficients)[!object$aliased]
  dimnames(C) <- list(cn, cn)
  dC <- array(0, c(p, p, q))
  for (i in seq_len(q)) dC[, , i] <- -cf * Phi %*% P[, , i] %*% Phi
  out <- list(C = C, dC = dC, names = nm, kind = kind, V = C)
  if (!kr) {
    A <- object$vcov_all[nm, nm, drop = FALSE]
    # a parameter the fit could not identify is held where it is
    ok <- is.finite(diag(A))
    if (ok[1L] && !all(ok)) {
      nm <- nm[ok]
      A <- A[ok, ok, drop = FALSE]
      out$dC <- dC[, , ok, drop = FALSE]
      out$names <- nm
    }
    if (anyNA(A))
      arg_stop(fn, arg, paste0("\"satterthwaite\" needs the covariance of the covariance parameters, ",
                               "which this fit lacks (its information is not positive definite)"))
    out$A <- A
    return(out)
  }
  IE <- matrix(0, q, q)
  for (i in seq_len(q)) for (j in seq_len(q))
    IE[i, j] <- (Tr[i, j] - 2 * sum(Phi * t(Q[, , i, j])) + sum((Phi %*% P[, , i]) * t(Phi %*% P[, , j]))) / 2
  W <- tryCatch(solve(IE), error = function(e) NULL)
  if (is.null(W) || anyNA(W))
    arg_stop(fn, arg, paste0("\"kenward-roger\" needs an expected information of the covariance parameters ",
                             "that is not singular"))
  Lam <- matrix(0, p, p)
  for (i in seq_len(q)) for (j in seq_len(q))
    Lam <- Lam + W[i, j] * (Q[, , i, j] - P[, , i] %*% Phi %*% P[, , j] - Rr[, , i, j] / 4)
  PhiA <- Phi + 2 * Phi %*% Lam %*% Phi
  PhiA <- (PhiA + t(PhiA)) / 2
  dimnames(PhiA) <- dimnames(C)
  out$V <- PhiA
  out$P <- P
  out$W <- W
  out
}

# The test of L beta = 0 (L: q x p over the estimable coefficients) under
# the pieces: the factor that takes the Wald statistic W (on the
# covariance pc$V) to F, and the F's denominator df.
.vl_df_contrast <- function(pc, L) {
  L <- matrix(L, ncol = nrow(pc$C))
  q <- nrow(L)
  if (pc$kind == "satterthwaite") {
    LCL <- L %*% pc$C %*% t(L)
    nu1 <- function(l) {
      v <- sum(l * (pc$C %*% l))
      g <- vapply(seq_len(dim(pc$dC)[3L]), function(i) sum(l * (pc$dC[, , i] %*% l)), 0)
      2 * v^2 / sum(g * (pc$A %*% g))
    }
    if (q == 1L) return(c(scale = 1 / q, den = nu1(L[1L, ])))
    e <- eigen((LCL + t(LCL)) / 2, symmetric = TRUE)
    nu <- vapply(seq_len(q), function(m) nu1(drop(t(e$vectors[, m]) %*% L)), 0)
    den <- if (all(abs(diff(nu)) < 1e-8)) mean(nu)
           else if (any(nu <= 2)) 2
           else { E <- sum(nu / (nu - 2)); 2 * E / (E - q) }
    return(c(scale = 1 / q, den = den))
  }
  # Kenward-Roger: the moments of the scaled Wald statistic
  Phi <- pc$C
  Theta <- t(L) %*% solve(L %*% Phi %*% t(L), L)
  k <- dim(pc$P)[3L]
  U <- lapply(seq_len(k), function(i) Theta %*% Phi %*% pc$P[, , i] %*% Phi)
  A1 <- A2 <- 0
  for (i in seq_len(k)) for (j in seq_len(k)) {
    A1 <- A1 + pc$W[i, j] * sum(diag(U[[i]])) * sum(diag(U[[j]]))
    A2 <- A2 + pc$W[i, j] * sum(U[[i]] * t(U[[j]]))
  }
  B <- (A1 + 6 * A2) / (2 * q)
  g <- ((q + 1) * A1 - (q + 4) * A2) / ((q + 2) * A2)
  c1 <- g / (3 * q + 2 * (1 - g))
  c2 <- (q - g) / (3 * q + 2 * (1 - g))
  c3 <- (q + 2 - g) / (3 * q + 2 * (1 - g))
  Es <- 1 / (1 - A2 / q)
  Vs <- (2 / q) * (1 + c1 * B) / ((1 - c2 * B)^2 * (1 - c3 * B))
  rho <- Vs / (2 * Es^2)
  m <- 4 + (q + 2) / (q * rho - 1)
  lambda <- if (abs(m - 2) < 1e-2) 1 else m / (Es * (m - 2))
  c(scale = lambda / q, den = m)
}

# The F test of L beta = 0 of a reference: c(F, den).
.vl_df_wald <- function(ref, L, b) {
  L <- matrix(L, ncol = length(b))
  Lb <- L %*% b
  W <- drop(crossprod(Lb, solve(L %*% ref$V %*% t(L), Lb)))
  q <- nrow(L)
  if (is.null(ref$pieces)) return(c(F = W / q, den = ref$df))
  s <- .vl_df_contrast(ref$pieces, L)
  c(F = s[["scale"]] * W, den = s[["den"]])
}
