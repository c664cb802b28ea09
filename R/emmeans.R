# Marginal means of vemo() and vemo_gaussian() fits through emmeans: the
# data of the reference grid and its linear-function basis.  NAMESPACE
# registers the two methods when emmeans is loaded; emmeans is only
# suggested.  Degrees of freedom are infinite (z tests and intervals), as in
# the fits' summaries.  emmeans takes `type` for the scale of its results,
# so the covariance is chosen by `vcov.type` (a type vcov() of the fit
# takes) or by `vcov.` (a matrix or a function of the fit), both passed on
# from emmeans() and ref_grid().

recover_data.vemo <- function(object, ...) .eco_recover(object, ...)
recover_data.vemo_gaussian <- function(object, ...) .eco_recover(object, ...)

.eco_recover <- function(object, ...) {
  emmeans::recover_data(object$call, stats::delete.response(object$terms), object$na.action,
                        frame = object$model, ...)
}

emm_basis.vemo <- function(object, trms, xlev, grid, vcov.type = NULL, ...) {
  V <- .eco_emm_vcov(object, .eco_vcov("emm_basis.vemo", object, vcov.type), ...)
  .eco_basis(object, trms, xlev, grid, V, emmeans::.std.link.labels(object$family, list()))
}

emm_basis.vemo_gaussian <- function(object, trms, xlev, grid, ...) {
  V <- .eco_emm_vcov(object, stats::vcov(object), ...)
  .eco_basis(object, trms, xlev, grid, V, list())
}

# The covariance: vcov. when the caller gave it (emmeans's own rules: a
# function of the fit or a matrix), else the fit's.
.eco_emm_vcov <- function(object, V, vcov., ...) {
  if (missing(vcov.)) return(V)
  V <- emmeans::.my.vcov(object, vcov.)
  k <- sum(!object$aliased)
  if (!all(dim(V) == k))
    arg_stop("emm_basis", "vcov.", sprintf("must be a %d x %d matrix (the estimated coefficients)", k, k))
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
