# The fitted Gaussian model cluster by cluster, for the methods that need
# each cluster's covariance (robust standard errors, conditional
# prediction): the rows of the cluster in time order (indices into the
# fit's rows), their design rows, residuals, times and correlation block.

# The correlation block of one cluster at the fitted parameters.
.vg_corr_block <- function(correlation, corpar, t) {
  m <- length(t)
  if (correlation == "cs") {
    rho <- if (is.na(corpar[1])) 0 else corpar[[1]]
    R <- matrix(rho, m, m); diag(R) <- 1
    return(R)
  }
  if (anyNA(corpar)) return(diag(m))
  .vemo_dec_corr(corpar[["gamma"]], corpar[["theta"]], abs(outer(t, t, "-")))
}

# The design of the fit's own rows (aliased columns dropped).
.vl_fit_design <- function(fit) {
  X <- .std_design(fit)
  X[, !fit$aliased, drop = FALSE]
}

.vg_pieces <- function(fit) {
  X <- .vl_fit_design(fit)
  tm <- as.numeric(fit$time)
  rows <- split(seq_along(fit$cluster), fit$cluster)
  lapply(rows, function(ix) {
    ix <- ix[order(tm[ix])]
    list(rows = ix, X = X[ix, , drop = FALSE], r = fit$residuals[ix], time = tm[ix],
         V = fit$sigma2 * if (is.null(fit$visits)) .vg_corr_block(fit$correlation, fit$corpar, tm[ix])
                          else .vg_visit_block(fit$visits, fit$corpar, fit$visits$pos[ix], fit$visits$grp[ix]))
  })
}

# The cluster sandwich around the generalized least-squares estimate:
# A^-1 (sum_k X_k' V_k^-1 r_k r_k' V_k^-1 X_k) A^-1 with A = sum_k X_k' V_k^-1 X_k.
.vl_sandwich <- function(pieces) {
  p <- ncol(pieces[[1L]]$X)
  A <- matrix(0, p, p); M <- matrix(0, p, p)
  for (pc in pieces) {
    W <- solve(pc$V, pc$X)
    A <- A + crossprod(pc$X, W)
    u <- crossprod(W, pc$r)
    M <- M + tcrossprod(u)
  }
  # A solved in units of its diagonal: columns in units far apart (a
  # covariate in units of 1e-8, another in 1e8) leave it as well conditioned
  # as in any units.
  d <- sqrt(diag(A))
  if (all(is.finite(d) & d > 0)) {
    Ai <- solve(A / outer(d, d)) / outer(d, d)
  } else {
    Ai <- solve(A)
  }
  Ai %*% M %*% Ai
}

# vcov()'s type argument, shared by the two likelihood fits (more: the
# types of one fit alone).
.vl_vcov_type <- function(fn, type, more = character()) arg_choice(fn, "type", type, c("model", "robust", more))
