# Thin wrappers around the bivariate damped-exponential entry points.  Each
# checks and coerces its arguments, calls the entry point through .C and
# labels the result.  The objective is
#   F(beta, parm) = sum_i [ log det Sigma_i + r_i' Sigma_i^-1 r_i ],
# r_i = y_i - X_i beta, i.e. -2 log-likelihood without its constant.

abv_parm_names <- c("gamma1", "theta1", "v1", "gamma2", "theta2", "v2",
                    "gamma12", "theta12", "theta21")

abv_stop <- function(fn, arg, what) arg_stop(fn, arg, what)

# Clusters are runs of equal adjacent identifiers, each with one row per
# series and time, so an even number of rows.  The message keeps the entry
# point's own wording, which callers match.
abv_id <- function(fn, id, n) {
  id <- abv_vector(fn, "id", id, n)
  len <- rle(id)$lengths
  odd <- which(len %% 2L != 0L)
  if (length(odd))
    abv_stop(fn, "id", sprintf(
      paste0("must give every cluster an even number of rows, one per series and time (%s_intf: ",
             "cluster %d has an odd number of rows (%d))"),
      fn, odd[1L], len[odd[1L]]))
  id
}

# Non-finite results: singular covariance blocks (e.g. repeated times within
# a cluster), returned as computed, marked and with a warning.
abv_degenerate <- function(fn, value) {
  arg_degenerate(fn, value, paste0("arguments 'time' and 'parm' give singular covariance blocks ",
                                   "(e.g. repeated times within a cluster), or the data are ",
                                   "degenerate"))
}

abv_vector <- function(fn, arg, x, len = NULL) arg_vector(fn, arg, x, len)

# The nine covariance parameters within their ranges: gammas in [0, 1],
# thetas non-negative, variances positive.  Outside them Sigma is not a
# covariance (gamma12 = 1.5 makes it indefinite) and the numbers mean
# nothing.
abv_parm <- function(fn, parm) {
  parm <- abv_vector(fn, "parm", parm, 9L)
  bad <- c(parm[c(1, 4, 7)] < 0 | parm[c(1, 4, 7)] > 1, parm[c(2, 5, 8, 9)] < 0, parm[c(3, 6)] <= 0)
  if (any(bad))
    abv_stop(fn, "parm", sprintf("has %s outside its range (gammas in [0, 1], thetas >= 0, variances > 0)",
                                 paste(abv_parm_names[c(1, 4, 7, 2, 5, 8, 9, 3, 6)][bad], collapse = ", ")))
  parm
}

abv_matrix <- function(fn, arg, x, nrow = NULL) arg_matrix(fn, arg, x, nrow)

abv_coef_names <- function(X, beta = NULL) {
  p <- ncol(X)
  if (!is.null(colnames(X))) return(colnames(X))
  if (!is.null(beta) && !is.null(names(beta))) return(names(beta))
  if (p == 0L) character(0) else paste0("beta", seq_len(p))
}

# The checked arguments shared by the score and both Hessians.
abv_tesk_args <- function(fn, X, y, id, time, beta, parm) {
  X <- abv_matrix(fn, "X", X)
  n <- nrow(X)
  list(X = X, n = n, p = ncol(X),
       y = abv_vector(fn, "y", y, n),
       id = abv_id(fn, id, n),
       time = abv_vector(fn, "time", time, n),
       beta = abv_vector(fn, "beta", beta, ncol(X)),
       parm = abv_parm(fn, parm),
       names = c(abv_coef_names(X, beta), abv_parm_names))
}

# The unchecked halves of the calls, each .C argument list written once: they
# take arrays in the entry point's form (doubles of consistent lengths,
# finite; a cluster's rows adjacent, an even number of them) and return the
# raw results.  The wrappers below check their arguments and come here; the
# model code, which checks its data once per fit, calls these directly.
abv_c_logdet <- function(id, time, parm) {
  .C("log_det_abvdec_intf", n = length(time), id = id, time = time, parm = parm,
     logdet = double(1), PACKAGE = "vemo")$logdet
}

# X' Sigma^-1 Z as a vector of p * q (column by column).
abv_c_inrprod <- function(X, n, p, Z, q, id, time, parm) {
  .C("wtd_inrprod_abvdec_intf", X = X, n = as.integer(n), p = as.integer(p), Z = Z,
     q = as.integer(q), id = id, time = time, parm = parm, out = double(p * q),
     PACKAGE = "vemo")$out
}

# The score (p + 9) or a Hessian ((p + 9)^2) of one of the three tesk entries.
abv_c_tesk <- function(entry, X, n, p, y, id, time, beta, parm) {
  k <- p + 9L
  out <- if (entry == "score_abvtesk_intf") double(k) else double(k * k)
  .C(entry, X = X, n = as.integer(n), p = as.integer(p), y = y, id = id, time = time,
     beta = beta, parm = parm, out = out, PACKAGE = "vemo")$out
}

abvdecmat <- function(parm, time) {
  fn <- "abvdecmat"
  parm <- abv_parm(fn, parm)
  time <- abv_vector(fn, "time", time)
  n <- length(time)
  k <- 2L * (n %/% 2L)
  r <- .C("abvdecmat_intf", parm = parm, time = time, n = as.integer(n),
          sigma = double(k * k), PACKAGE = "vemo")
  matrix(r$sigma, k, k)
}

log_det_abvdec <- function(id, time, parm) {
  fn <- "log_det_abvdec"
  time <- abv_vector(fn, "time", time)
  n <- length(time)
  id <- abv_id(fn, id, n)
  parm <- abv_parm(fn, parm)
  abv_degenerate(fn, abv_c_logdet(id, time, parm))
}

quadform_abvdec <- function(X, id, time, parm) {
  fn <- "quadform_abvdec"
  X <- abv_matrix(fn, "X", X)
  n <- nrow(X)
  p <- ncol(X)
  id <- abv_id(fn, id, n)
  time <- abv_vector(fn, "time", time, n)
  parm <- abv_parm(fn, parm)
  r <- .C("quadform_abvdec_intf", X = as.double(X), n = as.integer(n), p = as.integer(p),
          id = id, time = time, parm = parm, out = double(p * p), PACKAGE = "vemo")
  nm <- abv_coef_names(X)
  abv_degenerate(fn, matrix(r$out, p, p, dimnames = list(nm, nm)))
}

wtd_inrprod_abvdec <- function(X, Z, id, time, parm) {
  fn <- "wtd_inrprod_abvdec"
  X <- abv_matrix(fn, "X", X)
  n <- nrow(X)
  p <- ncol(X)
  Z <- abv_matrix(fn, "Z", Z, n)
  q <- ncol(Z)
  id <- abv_id(fn, id, n)
  time <- abv_vector(fn, "time", time, n)
  parm <- abv_parm(fn, parm)
  out <- abv_c_inrprod(as.double(X), n, p, as.double(Z), q, id, time, parm)
  abv_degenerate(fn, matrix(out, p, q, dimnames = list(colnames(X), colnames(Z))))
}

abv_tesk_call <- function(entry, a)
  abv_c_tesk(entry, as.double(a$X), a$n, a$p, a$y, a$id, a$time, a$beta, a$parm)

score_abvtesk <- function(X, y, id, time, beta, parm) {
  a <- abv_tesk_args("score_abvtesk", X, y, id, time, beta, parm)
  abv_degenerate("score_abvtesk", stats::setNames(abv_tesk_call("score_abvtesk_intf", a), a$names))
}

hess_abvtesk <- function(X, y, id, time, beta, parm) {
  a <- abv_tesk_args("hess_abvtesk", X, y, id, time, beta, parm)
  k <- a$p + 9L
  abv_degenerate("hess_abvtesk",
                 matrix(abv_tesk_call("hess_abvtesk_intf", a), k, k, dimnames = list(a$names, a$names)))
}

exphess_abvtesk <- function(X, y, id, time, beta, parm) {
  a <- abv_tesk_args("exphess_abvtesk", X, y, id, time, beta, parm)
  k <- a$p + 9L
  abv_degenerate("exphess_abvtesk",
                 matrix(abv_tesk_call("exphess_abvtesk_intf", a), k, k, dimnames = list(a$names, a$names)))
}
