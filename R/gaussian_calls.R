# The calls of the thirteen Gaussian entry points, each .C argument list
# written once.  These are the unchecked halves: they take arrays already in
# the entry point's form (double matrices and vectors of consistent lengths,
# finite; rows of a cluster adjacent) and return the raw results.  The
# wrappers of R/gaussian_intf.R check their arguments and come here; the
# model code, which checks its data once per fit, calls these directly.
# The model code's own routines (the restricted fit's fused passes, the
# threads, the structures over visits) are .Call routines: they read these
# arrays where R holds them and return only their outputs.

.vg_eng_logdet_cs <- function(id, rho) {
  .C("eval_det_bdmat_cs_intf", n = length(id), id = id, rho = rho, logdet = double(1),
     PACKAGE = "vemo")$logdet
}

.vg_eng_logdet_dec <- function(id, time, par) {
  .C("eval_det_bdmat_dec_intf", n = length(id), id = id, time = time, params = as.double(par),
     logdet = double(1), PACKAGE = "vemo")$logdet
}

# X' R^-1 X (p x p).
.vg_eng_quadform_cs <- function(X, id, rho) {
  p <- ncol(X)
  matrix(.C("eval_quadform_bdmat_cs_intf", x = X, n = nrow(X), p = p, id = id, rho = rho,
            result = double(p * p), PACKAGE = "vemo")$result, p, p)
}

.vg_eng_quadform_dec <- function(X, id, time, par) {
  p <- ncol(X)
  matrix(.C("eval_quadform_bdmat_dec_intf", x = X, n = nrow(X), p = p, id = id, time = time,
            params = as.double(par), result = double(p * p), PACKAGE = "vemo")$result, p, p)
}

# X' R^-1 Z (p x q).
.vg_eng_inrprod_cs <- function(X, Z, id, rho) {
  p <- ncol(X); q <- ncol(Z)
  matrix(.C("eval_wtd_inrprod_cs_intf", x = X, n = nrow(X), p = p, z = Z, q = q, id = id,
            rho = rho, result = double(p * q), PACKAGE = "vemo")$result, p, q)
}

.vg_eng_inrprod_dec <- function(X, Z, id, time, par) {
  p <- ncol(X); q <- ncol(Z)
  matrix(.C("eval_wtd_inrprod_dec_intf", x = X, n = nrow(X), p = p, z = Z, q = q, id = id,
            params = as.double(par), time = time, result = double(p * q),
            PACKAGE = "vemo")$result, p, q)
}

.vg_eng_gls_cs <- function(X, y, id, rho) {
  p <- ncol(X)
  g <- .C("glsbeta_sig2_intf", x = X, n = length(y), p = p, y = y, id = id, rho = rho,
          beta = double(p), sigma2 = double(1), PACKAGE = "vemo")
  list(beta = g$beta, sigma2 = g$sigma2)
}

# Minus twice the log-likelihood.
.vg_eng_mvgl_cs <- function(X, y, id, beta, sigma2, rho) {
  .C("mvgl_intf", x = X, n = length(y), p = ncol(X), y = y, id = id, beta = as.double(beta),
     sigma2 = sigma2, rho = rho, value = double(1), PACKAGE = "vemo")$value
}

.vg_eng_mvgl_dec <- function(X, y, id, time, beta, sigma2, par) {
  .C("tesk_mvgl_intf", x = X, n = length(y), p = ncol(X), y = y, id = id, time = time,
     beta = as.double(beta), sigma2 = sigma2, params = as.double(par), value = double(1),
     PACKAGE = "vemo")$value
}

.vg_eng_score_cs <- function(X, y, id, beta, sigma2, rho) {
  p <- ncol(X)
  .C("score_mvg_cs_intf", rho = rho, beta = as.double(beta), sigma2 = sigma2, x = X, y = y,
     id = id, n = length(y), p = p, score_beta = double(p), score_sigma2 = double(1),
     score_rho = double(1), PACKAGE = "vemo")
}

# Score with respect to (gamma, theta).
.vg_eng_score_dec <- function(X, y, id, time, beta, sigma2, par) {
  .C("score_mvg_dec_intf", params = as.double(par), beta = as.double(beta), sigma2 = sigma2,
     x = X, y = y, id = id, time = time, n = length(y), p = ncol(X), score = double(2),
     PACKAGE = "vemo")$score
}

.vg_eng_hess_cs <- function(X, y, id, beta, sigma2, rho) {
  p <- ncol(X)
  .C("hess_mvg_cs_intf", rho = rho, beta = as.double(beta), sigma2 = sigma2, x = X, y = y,
     id = id, n = length(y), p = p, hess_beta = double(p * p), hess_beta_rho = double(p),
     hess_sigma2 = double(1), hess_sigma2_rho = double(1), hess_rho = double(1),
     PACKAGE = "vemo")
}

.vg_eng_hess_dec <- function(X, y, id, time, beta, sigma2, par) {
  p <- ncol(X)
  .C("hess_mvg_dec_intf", params = as.double(par), beta = as.double(beta), sigma2 = sigma2,
     x = X, y = y, id = id, time = time, n = length(y), p = p, hess_beta_gamma = double(p),
     hess_beta_theta = double(p), hess_sigma2 = double(1), hess_sigma2_gamma = double(1),
     hess_sigma2_theta = double(1), hess_corr = double(4), PACKAGE = "vemo")
}

# The model code's two forms, by correlation.
.vg_eng_m2ll <- function(X, y, id, time, beta, sigma2, corpar, correlation) {
  if (is.list(time)) {
    e <- .vg_eng_visit(X, y, id, time, corpar, beta, sigma2, 1L)
    return(length(y) * (log(2 * pi) + log(sigma2)) + e$logdet + e$rwr / sigma2)
  }
  if (correlation == "cs") .vg_eng_mvgl_cs(X, y, id, beta, sigma2, corpar)
  else .vg_eng_mvgl_dec(X, y, id, time, beta, sigma2, corpar)
}

# Score of the log-likelihood with respect to the correlation parameters.
.vg_eng_score_corr <- function(X, y, id, time, beta, sigma2, corpar, correlation) {
  if (is.list(time)) return(.vg_eng_visit(X, y, id, time, corpar, beta, sigma2, 1L)$score)
  if (correlation == "cs") .vg_eng_score_cs(X, y, id, beta, sigma2, corpar)$score_rho
  else .vg_eng_score_dec(X, y, id, time, beta, sigma2, corpar)
}

# The restricted fit's fused passes (model code only): with the full
# likelihood's score in the correlation parameters, the gradient of
# log det(X' R^-1 X) (A, that X' R^-1 X, from the profile); with its Hessian
# blocks, that term's Hessian.  For compound symmetry the times are not read.
.vg_eng_reml_score <- function(X, y, id, time, beta, sigma2, corpar, correlation, A) {
  if (is.list(time)) {
    e <- .vg_eng_visit(X, y, id, time, corpar, beta, sigma2, 1L, solve(A))
    return(list(score = e$score, grad = e$xrx_grad))
  }
  r <- .Call("vemo_reml_score", if (correlation == "cs") 1L else 2L, X, y, id, time, as.double(beta), sigma2,
             as.double(corpar), A, PACKAGE = "vemo")
  list(score = r$score, grad = r$grad)
}

.vg_eng_reml_hess <- function(X, y, id, time, beta, sigma2, corpar, correlation, A = NULL) {
  p <- ncol(X); q <- length(corpar)
  if (is.list(time)) {
    if (is.null(A)) A <- .vg_eng_visit(X, y, id, time, corpar)$zwz[seq_len(p), seq_len(p), drop = FALSE]
    e <- .vg_eng_visit(X, y, id, time, corpar, beta, sigma2, 2L, solve(A))
    e$hess_beta <- A
    return(e)
  }
  r <- .Call("vemo_reml_hess", if (correlation == "cs") 1L else 2L, X, y, id, time, as.double(beta), sigma2,
             as.double(corpar), PACKAGE = "vemo")
  list(hess_beta = matrix(r$hess_beta, p, p), hess_beta_corr = matrix(r$hess_beta_corr, p, q), xwr = r$xwr,
       hess_sigma2 = r$hess_sigma2, hess_sigma2_corr = r$hess_sigma2_corr, hess_corr = matrix(r$hess_corr, q, q),
       xrx_hess = matrix(r$xrx_hess, q, q))
}

# Sets the threads of the likelihood fits' sums (both fits) and returns the
# number set before, for the fit to restore on exit.  block >= 0 sets the
# clusters per block too (0: the default of 16384; smaller only in tests).
.vg_eng_threads <- function(threads, block = -1L) {
  .Call("vemo_lik_threads", as.integer(threads), as.integer(block), PACKAGE = "vemo")$previous
}

# The covariance structures over visits (model code only): one pass at the
# level asked (0: log det S and [X y]' S^-1 [X y]; 1: also r' S^-1 r and the
# score at (beta, sigma2), with cinv = (X' S^-1 X)^-1 the restricted term's
# gradient; 2: also the Hessian blocks, and the term's Hessian with cinv).
# vis: the fit's visits (.vg_visits): code, nvisit, ngroup, pos and grp
# (integers from 0, in the rows' order).
.vg_eng_visit <- function(X, y, id, vis, corpar, beta = numeric(ncol(X)), sigma2 = 1, level = 0L,
                          cinv = NULL) {
  p <- ncol(X); q <- length(corpar)
  r <- .Call("vemo_visit_pass", as.integer(vis$code), as.integer(vis$nvisit), as.integer(vis$ngroup),
             as.double(corpar), X, y, id, vis$pos, vis$grp, as.double(beta), as.double(sigma2),
             as.integer(level), as.integer(!is.null(cinv)), if (is.null(cinv)) double(1) else as.double(cinv),
             PACKAGE = "vemo")
  list(logdet = r$logdet, zwz = matrix(r$zwz, p + 1L, p + 1L), rwr = r$rwr, score = r$score,
       xrx_grad = r$xrx_grad, hess_sigma2 = r$h_ss, hess_beta_corr = matrix(r$h_bc, p, q),
       hess_sigma2_corr = r$h_sc, hess_corr = matrix(r$h_cc, q, q), xwr = r$xwr,
       xrx_hess = matrix(r$xrx_hess, q, q))
}
