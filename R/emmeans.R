# Marginal means of vemo(), vemo_gaussian() and vemo_bivariate() fits
# through emmeans: the data of the reference grid and its linear-function
# basis.  NAMESPACE registers the methods when emmeans is loaded; emmeans is
# only suggested.  emmeans hands these methods every argument its caller
# gave emmeans() or ref_grid(), most of them its own, so they do not refuse
# the arguments they do not use (as the other methods do, arg_dots()).
# Degrees of freedom of vemo() fits follow their summaries (`mode`, as
# emmeans takes it for gls): infinite (z tests and intervals) for the robust
# and naive covariances, K - p for the small-sample ones, or each linear
# function's Satterthwaite df (R/gee_df.R); the Gaussian likelihood fit's
# follow its summary's df (R/lik_df.R), the bivariate fit's are infinite.
# emmeans takes `type` for the scale of its results, so the covariance is
# chosen by `vcov.type` (a type vcov() of the fit takes) or by
# `vcov.` (a matrix or a function of the fit), both passed on from emmeans()
# and ref_grid().  vcov.type comes after the dots, so that `vcov.` is not
# taken for a partial match of it.

recover_data.vemo <- function(object, ...) .eco_recover(object, ...)
recover_data.vemo_gaussian <- function(object, ...) .eco_recover(object, ...)
recover_data.vemo_bivariate <- function(object, ...) .eco_recover(object, ...)

.eco_recover <- function(object, ...) {
  emmeans::recover_data(object$call, stats::delete.response(object$terms), object$na.action,
                        frame = stats::model.frame(object), ...)
}

emm_basis.vemo <- function(object, trms, xlev, grid, ..., vcov.type = NULL, mode = NULL) {
  fn <- "emm_basis.vemo"
  .eco_grid_args(fn, trms, xlev, grid)
  V <- .eco_emm_vcov(fn, object, .eco_vcov(fn, object, vcov.type, "vcov.type"), ...)
  out <- .eco_basis(object, trms, xlev, grid, V, emmeans::.std.link.labels(object$family, list()))
  type <- if (is.null(vcov.type)) "robust" else vcov.type
  if (!is.null(mode)) mode <- arg_choice(fn, "mode", mode, c("asymptotic", "df.error", "satterthwaite"))
  df <- if (is.null(mode)) NULL else c(asymptotic = "normal", df.error = "t", satterthwaite = "satterthwaite")[[mode]]
  if (identical(df, "satterthwaite")) {
    pc <- gee_df_pieces(object, type, fn = fn, arg = "mode")
    est <- !object$aliased
    # emmeans may run dffun in an environment of its own: the function
    # travels in dfargs; k is a linear function of all coefficients or of
    # the estimable ones
    out$dfargs <- list(pieces = pc, est = est, eta = gee_df_eta)
    out$dffun <- function(k, dfargs) {
      dfargs$eta(dfargs$pieces, if (length(k) == length(dfargs$est)) k[dfargs$est] else k)
    }
  } else {
    out$dfargs <- list(df = gee_front_ref(object, df, fn, type))
    out$dffun <- function(k, dfargs) dfargs$df
  }
  attr(out$dffun, "mesg") <- if (!is.null(mode)) mode else if (is.finite(out$dfargs$df)) "df.error" else "asymptotic"
  out
}

# mode: the likelihood fit's df (R/lik_df.R): "asymptotic" (the default),
# "df.error" (N - p), "satterthwaite" or "kenward-roger" (with its adjusted
# covariance), each linear function its own.
emm_basis.vemo_gaussian <- function(object, trms, xlev, grid, ..., vcov.type = NULL, mode = NULL) {
  fn <- "emm_basis.vemo_gaussian"
  if (!is.null(mode))
    mode <- arg_choice(fn, "mode", mode, c("asymptotic", "df.error", "satterthwaite", "kenward-roger"))
  df <- if (!is.null(mode)) c(asymptotic = "none", df.error = "residual", satterthwaite = "satterthwaite",
                              `kenward-roger` = "kenward-roger")[[mode]]
  ref <- .vl_df_ref(object, df, vcov.type, fn, "mode", "vcov.type")
  out <- .eco_basis_lik(fn, object, trms, xlev, grid, vcov.type, ..., V = ref$V)
  if (!is.null(ref$pieces)) {
    # the function travels in dfargs (emmeans may run dffun elsewhere)
    out$dfargs <- list(pieces = ref$pieces, est = !object$aliased, den = .vl_df_contrast)
    out$dffun <- function(k, dfargs)
      dfargs$den(dfargs$pieces, if (length(k) == length(dfargs$est)) k[dfargs$est] else k)[["den"]]
  } else {
    out$dfargs <- list(df = ref$df)
    out$dffun <- function(k, dfargs) dfargs$df
  }
  attr(out$dffun, "mesg") <- if (!is.null(mode)) mode else "asymptotic"
  out
}

emm_basis.vemo_bivariate <- function(object, trms, xlev, grid, ..., vcov.type = NULL)
  .eco_basis_lik("emm_basis.vemo_bivariate", object, trms, xlev, grid, vcov.type, ...)

.eco_basis_lik <- function(fn, object, trms, xlev, grid, vcov.type, ..., V = NULL) {
  .eco_grid_args(fn, trms, xlev, grid)
  V <- .eco_emm_vcov(fn, object, if (is.null(V)) .vl_vcov(object, vcov.type, fn, "vcov.type") else V, ...)
  .eco_basis(object, trms, xlev, grid, V, list())
}

# What emmeans hands over: the terms, the factor levels and the grid.
.eco_grid_args <- function(fn, trms, xlev, grid) {
  if (!inherits(trms, "terms")) arg_stop(fn, "trms", "must be a terms object")
  if (!is.null(xlev) && !is.list(xlev)) arg_stop(fn, "xlev", "must be a list of factor levels")
  if (!is.data.frame(grid)) arg_stop(fn, "grid", "must be a data frame")
}

# The covariance: vcov. when the caller gave it (emmeans's own rules: a
# function of the fit or a matrix), else the fit's.
.eco_emm_vcov <- function(fn, object, V, vcov., ...) {
  if (missing(vcov.)) return(V)
  V <- emmeans::.my.vcov(object, vcov.)
  k <- sum(!object$aliased)
  if (!all(dim(V) == k))
    arg_stop(fn, "vcov.", sprintf("must be a %d x %d matrix (the estimated coefficients)", k, k))
  V
}

.eco_basis <- function(object, trms, xlev, grid, V, misc) {
  m <- suppressWarnings(stats::model.frame(trms, grid, na.action = stats::na.pass, xlev = xlev))
  X <- stats::model.matrix(trms, m, contrasts.arg = object$contrasts)
  bhat <- object$coefficients
  X <- X[, names(bhat), drop = FALSE]
  # aliased coefficients are NA: the functions of them that are not
  # estimable are found from the null space of the design
  nbasis <- if (any(object$aliased)) estimability::nonest.basis(qr(.std_design(object)))
            else estimability::all.estble
  list(X = X, bhat = unname(bhat), nbasis = nbasis, V = V,
       dffun = function(k, dfargs) Inf, dfargs = list(), misc = misc)
}
