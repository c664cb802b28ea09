# Thin wrappers around the Gaussian block-diagonal entry points.  Each takes
# the arrays of its entry point in the entry point's order (without the
# counts and the outputs), checks and coerces them, calls the entry point
# through .C and labels the result.
#
# Clusters are runs of adjacent equal identifiers: rows of one cluster must be
# contiguous.  The covariance of cluster k is sigma2 * R_k, R_k compound
# symmetry (rho) or damped exponential gamma^(d^theta) at time distance d.
# mvgl() and tesk_mvgl() return minus twice the log-likelihood; the scores
# and Hessians are derivatives of the log-likelihood itself.

vg_stop <- function(fn, arg, what) arg_stop(fn, arg, what)

# Non-finite results come from singular correlation blocks (rho = 1,
# gamma = 1, repeated times within a cluster) or from a singular or empty
# design; they are returned as computed, marked and with a warning.
vg_degenerate <- function(fn, value, blame) {
  what <- switch(blame,
    cs = "argument 'rho' gives singular correlation blocks, or the data are degenerate",
    dec = paste0("arguments 'params' and 'time' give singular correlation blocks (e.g. repeated ",
                 "times within a cluster), or the data are degenerate"),
    gls = "argument 'x' is singular or has no rows, or argument 'rho' gives singular correlation blocks")
  arg_degenerate(fn, value, what)
}

vg_matrix <- function(fn, arg, x, nrow = NULL) arg_matrix(fn, arg, x, nrow)

vg_vector <- function(fn, arg, x, len = NULL) arg_vector(fn, arg, x, len)

vg_scalar <- function(fn, arg, x, positive = FALSE) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x))
    vg_stop(fn, arg, "must be one finite number")
  if (positive && !(x > 0)) vg_stop(fn, arg, "must be positive")
  as.double(x)
}

# Cluster identifiers: numbers are compared as they are; factors and
# character vectors are coded by their first appearance, which keeps the
# runs of equal adjacent values.
vg_id <- function(fn, id, n) {
  if (is.factor(id)) id <- as.character(id)
  if (!is.atomic(id) || !is.null(dim(id)) && length(dim(id)) > 1L && min(dim(id)) > 1L)
    vg_stop(fn, "id", "must be a vector of cluster identifiers")
  if (!is.null(n) && length(id) != n)
    vg_stop(fn, "id", sprintf("must have length %d (one per observation), not %d", n, length(id)))
  if (anyNA(id)) vg_stop(fn, "id", "must not contain missing values")
  if (is.numeric(id)) {
    if (!all(is.finite(id))) vg_stop(fn, "id", "must not contain infinite values")
    return(as.double(id))
  }
  as.double(match(id, unique(id)))
}

# (gamma, theta) of the damped exponential: gamma^(d^theta) is a correlation
# for gamma in [0, 1] and theta >= 0 (gamma = 1 makes the blocks singular,
# which the result then shows as degenerate).
vg_params <- function(fn, params) {
  params <- vg_vector(fn, "params", params, 2L)
  if (params[1] < 0 || params[1] > 1 || params[2] < 0)
    vg_stop(fn, "params", sprintf("must be (gamma, theta) with gamma in [0, 1] and theta >= 0, not (%s, %s)",
                                  format(params[1]), format(params[2])))
  params
}

# Compound symmetry rho is positive definite for rho in (-1/(m - 1), 1), m
# the largest cluster; outside that range the blocks are indefinite and the
# numbers meaningless, so rho is refused (at the ends the blocks are singular
# and the result is marked degenerate).
vg_rho_range <- function(fn, rho, id) {
  m <- if (length(id)) max(rle(id)$lengths) else 1L
  lo <- if (m > 1L) -1 / (m - 1) else -Inf
  if (rho > 1 || rho < lo)
    vg_stop(fn, "rho", sprintf("must lie in [%s, 1] for clusters of up to %d rows, not %s",
                               format(lo, digits = 4), m, format(rho)))
  rho
}

# Coefficient names: the columns of x, else the names of beta, else none.
vg_coef_names <- function(x, beta = NULL) {
  if (!is.null(colnames(x))) return(colnames(x))
  names(beta)
}

vg_named <- function(v, nm) {
  names(v) <- nm
  v
}

# The checked data and parameters shared by the likelihoods, scores and
# Hessians.
vg_model_args <- function(fn, x, y, id, beta, sigma2, time, with_time = FALSE) {
  x <- vg_matrix(fn, "x", x)
  n <- nrow(x)
  a <- list(x = x, n = as.integer(n), p = as.integer(ncol(x)),
            y = vg_vector(fn, "y", y, n),
            id = vg_id(fn, id, n),
            beta = vg_vector(fn, "beta", beta, ncol(x)),
            sigma2 = vg_scalar(fn, "sigma2", sigma2, positive = TRUE))
  if (with_time) a$time <- vg_vector(fn, "time", time, n)
  a$names <- vg_coef_names(x, beta)
  a
}

vg_square <- function(v, p, nm) {
  m <- matrix(v, p, p)
  if (!is.null(nm)) dimnames(m) <- list(nm, nm)
  m
}

eval_det_bdmat_cs <- function(id, rho) {
  fn <- "eval_det_bdmat_cs"
  id <- vg_id(fn, id, NULL)
  rho <- vg_scalar(fn, "rho", rho)
  vg_rho_range(fn, rho, id)
  vg_degenerate(fn, .vg_eng_logdet_cs(id, rho), "cs")
}

eval_det_bdmat_dec <- function(id, time, params) {
  fn <- "eval_det_bdmat_dec"
  id <- vg_id(fn, id, NULL)
  time <- vg_vector(fn, "time", time, length(id))
  params <- vg_params(fn, params)
  vg_degenerate(fn, .vg_eng_logdet_dec(id, time, params), "dec")
}

eval_quadform_bdmat_cs <- function(x, id, rho) {
  fn <- "eval_quadform_bdmat_cs"
  x <- vg_matrix(fn, "x", x)
  id <- vg_id(fn, id, nrow(x))
  rho <- vg_scalar(fn, "rho", rho)
  vg_rho_range(fn, rho, id)
  r <- .vg_eng_quadform_cs(x, id, rho)
  vg_degenerate(fn, vg_square(r, ncol(x), colnames(x)), "cs")
}

eval_quadform_bdmat_dec <- function(x, id, time, params) {
  fn <- "eval_quadform_bdmat_dec"
  x <- vg_matrix(fn, "x", x)
  id <- vg_id(fn, id, nrow(x))
  time <- vg_vector(fn, "time", time, nrow(x))
  params <- vg_params(fn, params)
  r <- .vg_eng_quadform_dec(x, id, time, params)
  vg_degenerate(fn, vg_square(r, ncol(x), colnames(x)), "dec")
}

eval_wtd_inrprod_cs <- function(x, z, id, rho) {
  fn <- "eval_wtd_inrprod_cs"
  x <- vg_matrix(fn, "x", x)
  z <- vg_matrix(fn, "z", z, nrow(x))
  id <- vg_id(fn, id, nrow(x))
  rho <- vg_scalar(fn, "rho", rho)
  vg_rho_range(fn, rho, id)
  r <- .vg_eng_inrprod_cs(x, z, id, rho)
  vg_degenerate(fn, matrix(r, ncol(x), ncol(z), dimnames = list(colnames(x), colnames(z))), "cs")
}

eval_wtd_inrprod_dec <- function(x, z, id, params, time) {
  fn <- "eval_wtd_inrprod_dec"
  x <- vg_matrix(fn, "x", x)
  z <- vg_matrix(fn, "z", z, nrow(x))
  id <- vg_id(fn, id, nrow(x))
  params <- vg_params(fn, params)
  time <- vg_vector(fn, "time", time, nrow(x))
  r <- .vg_eng_inrprod_dec(x, z, id, time, params)
  vg_degenerate(fn, matrix(r, ncol(x), ncol(z), dimnames = list(colnames(x), colnames(z))), "dec")
}

glsbeta_sig2 <- function(x, y, id, rho) {
  fn <- "glsbeta_sig2"
  x <- vg_matrix(fn, "x", x)
  n <- nrow(x)
  y <- vg_vector(fn, "y", y, n)
  id <- vg_id(fn, id, n)
  rho <- vg_scalar(fn, "rho", rho)
  vg_rho_range(fn, rho, id)
  r <- .vg_eng_gls_cs(x, y, id, rho)
  vg_degenerate(fn, list(beta = vg_named(r$beta, vg_coef_names(x)), sigma2 = r$sigma2), "gls")
}

mvgl <- function(x, y, id, beta, sigma2, rho) {
  fn <- "mvgl"
  a <- vg_model_args(fn, x, y, id, beta, sigma2, NULL)
  rho <- vg_scalar(fn, "rho", rho)
  vg_rho_range(fn, rho, a$id)
  vg_degenerate(fn, .vg_eng_mvgl_cs(a$x, a$y, a$id, a$beta, a$sigma2, rho), "cs")
}

tesk_mvgl <- function(x, y, id, time, beta, sigma2, params) {
  fn <- "tesk_mvgl"
  a <- vg_model_args(fn, x, y, id, beta, sigma2, time, with_time = TRUE)
  params <- vg_params(fn, params)
  vg_degenerate(fn, .vg_eng_mvgl_dec(a$x, a$y, a$id, a$time, a$beta, a$sigma2, params), "dec")
}

score_mvg_cs <- function(rho, beta, sigma2, x, y, id) {
  fn <- "score_mvg_cs"
  rho <- vg_scalar(fn, "rho", rho)
  a <- vg_model_args(fn, x, y, id, beta, sigma2, NULL)
  vg_rho_range(fn, rho, a$id)
  r <- .vg_eng_score_cs(a$x, a$y, a$id, a$beta, a$sigma2, rho)
  vg_degenerate(fn, list(score_beta = vg_named(r$score_beta, a$names), score_sigma2 = r$score_sigma2,
                         score_rho = r$score_rho), "cs")
}

score_mvg_dec <- function(params, beta, sigma2, x, y, id, time) {
  fn <- "score_mvg_dec"
  params <- vg_params(fn, params)
  a <- vg_model_args(fn, x, y, id, beta, sigma2, time, with_time = TRUE)
  r <- .vg_eng_score_dec(a$x, a$y, a$id, a$time, a$beta, a$sigma2, params)
  vg_degenerate(fn, vg_named(r, c("gamma", "theta")), "dec")
}

hess_mvg_cs <- function(rho, beta, sigma2, x, y, id) {
  fn <- "hess_mvg_cs"
  rho <- vg_scalar(fn, "rho", rho)
  a <- vg_model_args(fn, x, y, id, beta, sigma2, NULL)
  vg_rho_range(fn, rho, a$id)
  r <- .vg_eng_hess_cs(a$x, a$y, a$id, a$beta, a$sigma2, rho)
  vg_degenerate(fn, list(hess_beta = vg_square(r$hess_beta, a$p, a$names),
                         hess_beta_rho = vg_named(r$hess_beta_rho, a$names),
                         hess_sigma2 = r$hess_sigma2, hess_sigma2_rho = r$hess_sigma2_rho,
                         hess_rho = r$hess_rho), "cs")
}

hess_mvg_dec <- function(params, beta, sigma2, x, y, id, time) {
  fn <- "hess_mvg_dec"
  params <- vg_params(fn, params)
  a <- vg_model_args(fn, x, y, id, beta, sigma2, time, with_time = TRUE)
  r <- .vg_eng_hess_dec(a$x, a$y, a$id, a$time, a$beta, a$sigma2, params)
  vg_degenerate(fn, list(hess_beta_gamma = vg_named(r$hess_beta_gamma, a$names),
                         hess_beta_theta = vg_named(r$hess_beta_theta, a$names),
                         hess_sigma2 = r$hess_sigma2, hess_sigma2_gamma = r$hess_sigma2_gamma,
                         hess_sigma2_theta = r$hess_sigma2_theta,
                         hess_corr = vg_square(r$hess_corr, 2L, c("gamma", "theta"))), "dec")
}
