# The bivariate damped-exponential fit (R/vemo_bivariate.R): its engine calls.

# Engine calls (the only places that know the entry points' arguments).  The
# fit checks its data once (finite doubles, each subject's rows stacked, an
# even number of them), so these call the unchecked halves of
# R/bivariate_intf.R; only beta and the nine parameters, which change at
# every step, are checked here, as the wrappers check them.  Non-finite
# results are returned as they are: the fit handles them itself.

# The entry points read doubles: the fit's arrays are, and these keep any
# other (integer times, say) from reaching them as they are.
.vb_dbl <- function(x) {
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}
.vb_eng_F <- function(X, y, id, time, beta, parm, rows = NULL) {
  if (!is.null(rows)) return(.vb_r_F(X, y, beta, parm, rows))
  r <- matrix(y - as.vector(X %*% beta))
  .vb_eng_logdet(id, time, parm) + as.vector(.vb_eng_inrprod(r, r, id, time, parm))
}
.vb_eng_score <- function(X, y, id, time, beta, parm, rows = NULL) {
  if (!is.null(rows)) return(.vb_r_score(X, y, beta, parm, rows))
  .vb_eng_tesk("score_abvtesk", X, y, id, time, beta, parm)
}
.vb_eng_exphess <- function(X, y, id, time, beta, parm) {
  k <- ncol(X) + 9L
  nm <- c(abv_coef_names(X, beta), abv_parm_names)
  matrix(.vb_eng_tesk("exphess_abvtesk", X, y, id, time, beta, parm), k, k, dimnames = list(nm, nm))
}
.vb_eng_tesk <- function(fn, X, y, id, time, beta, parm) {
  beta <- abv_vector(fn, "beta", beta, ncol(X))
  parm <- abv_parm(fn, parm)
  abv_c_tesk(paste0(fn, "_intf"), .vb_dbl(X), nrow(X), ncol(X), .vb_dbl(y), .vb_dbl(id), .vb_dbl(time), beta,
             parm)
}
# X' Sigma^-1 Z (p x q).
.vb_eng_inrprod <- function(X, Z, id, time, parm) {
  parm <- abv_parm("wtd_inrprod_abvdec", parm)
  matrix(abv_c_inrprod(.vb_dbl(X), nrow(X), ncol(X), .vb_dbl(Z), ncol(Z), .vb_dbl(id), .vb_dbl(time), parm),
         ncol(X), ncol(Z))
}
.vb_eng_logdet <- function(id, time, parm) abv_c_logdet(.vb_dbl(id), .vb_dbl(time), abv_parm("log_det_abvdec", parm))
.vb_eng_gls <- function(X, y, id, time, parm, rows = NULL) {
  if (!is.null(rows)) return(.vb_r_gls(X, y, parm, rows))
  A <- .vb_eng_inrprod(X, X, id, time, parm)
  b <- .vb_eng_inrprod(X, matrix(y), id, time, parm)
  as.vector(solve(A, b))
}
.vb_eng_sigma <- function(parm, time) abvdecmat(parm, time)
