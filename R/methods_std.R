# Accessors of the three fits that code written for lm and glm reaches for
# (model.frame, model.matrix, family, terms, weights, df.residual), so that
# packages built on those generics see the data and the model the fit used.

# The design as the fit built it: every row of the frame (rows of weight 0
# included, as glm does), the fit's contrasts.
.std_design <- function(object) {
  stats::model.matrix(object$terms, stats::model.frame(object), contrasts.arg = object$contrasts)
}

# The estimable columns of each of the model's terms named in `terms` (term
# labels), as the Wald tests of terms take them.
.std_term_cols <- function(object, terms) {
  X <- .std_design(object)
  asg <- attr(X, "assign")
  est <- names(object$coefficients)[!object$aliased]
  lapply(match(terms, attr(object$terms, "term.labels")), function(i) intersect(colnames(X)[asg == i], est))
}

# model.matrix(): of the fit's rows, or of the rows of `data` (a data frame
# of the model's covariates, read with the fit's factor levels and
# contrasts), as insight asks for its predictions.
.std_model_matrix <- function(fn, object, data) {
  if (is.null(data)) return(.std_design(object))
  if (!is.data.frame(data)) arg_stop(fn, "data", "must be a data frame")
  tt <- stats::delete.response(object$terms)
  mf <- tryCatch(stats::model.frame(tt, data, xlev = object$xlevels, na.action = stats::na.pass),
                 error = function(e) arg_stop(fn, "data", sprintf("does not fit the model: %s", conditionMessage(e))))
  stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
}

# Coefficients that were estimated (aliased ones are NA).
.std_rank <- function(object) sum(!object$aliased)

model.frame.vemo <- function(formula, ...) {
  arg_dots("model.frame.vemo", ...); gee_model_frame(formula)
}
model.frame.vemo_bivariate <- function(formula, ...) {
  arg_dots("model.frame.vemo_bivariate", ...); formula$model
}

model.matrix.vemo <- function(object, data = NULL, ...) {
  arg_dots("model.matrix.vemo", ...); .std_model_matrix("model.matrix.vemo", object, data)
}
model.matrix.vemo_gaussian <- function(object, data = NULL, ...) {
  arg_dots("model.matrix.vemo_gaussian", ...); .std_model_matrix("model.matrix.vemo_gaussian", object, data)
}
model.matrix.vemo_bivariate <- function(object, data = NULL, ...) {
  arg_dots("model.matrix.vemo_bivariate", ...); .std_model_matrix("model.matrix.vemo_bivariate", object, data)
}

terms.vemo <- function(x, ...) {
  arg_dots("terms.vemo", ...); x$terms
}
terms.vemo_gaussian <- function(x, ...) {
  arg_dots("terms.vemo_gaussian", ...); x$terms
}
terms.vemo_bivariate <- function(x, ...) {
  arg_dots("terms.vemo_bivariate", ...); x$terms
}

formula.vemo <- function(x, ...) {
  arg_dots("formula.vemo", ...); x$formula
}

family.vemo <- function(object, ...) {
  arg_dots("family.vemo", ...); object$family
}
# The likelihood fits are Gaussian models with the identity link.
family.vemo_gaussian <- function(object, ...) {
  arg_dots("family.vemo_gaussian", ...); stats::gaussian()
}
family.vemo_bivariate <- function(object, ...) {
  arg_dots("family.vemo_bivariate", ...); stats::gaussian()
}

# Prior weights, as weights() of a glm gives them; the likelihood fits take
# no weights (NULL, as lm without weights).
weights.vemo <- function(object, ...) {
  arg_dots("weights.vemo", ...)
  stats::naresid(object$na.action, stats::setNames(object$prior.weights, gee_row_names(object)))
}
weights.vemo_gaussian <- function(object, ...) {
  arg_dots("weights.vemo_gaussian", ...); NULL
}
weights.vemo_bivariate <- function(object, ...) {
  arg_dots("weights.vemo_bivariate", ...); NULL
}

# Observations less estimated coefficients, as for glm: what mice::pool()
# takes as the complete-data degrees of freedom.  The tests of summary()
# choose their own reference (df =), which this does not set.
df.residual.vemo <- function(object, ...) {
  arg_dots("df.residual.vemo", ...); object$df.residual
}
df.residual.vemo_gaussian <- function(object, ...) {
  arg_dots("df.residual.vemo_gaussian", ...); object$nobs - .std_rank(object)
}
df.residual.vemo_bivariate <- function(object, ...) {
  arg_dots("df.residual.vemo_bivariate", ...); object$nobs - .std_rank(object)
}

# Deviance residuals of an estimating-equations fit: sign(y - mu) times the
# root of the family's unit deviance with the prior weights (0 for rows of
# weight 0), in the rows of the model frame.  augment() gives them;
# residuals.vemo() does not take type "deviance" (yet).
.std_deviance_residuals <- function(object) {
  y <- object$y
  mu <- object$fitted.values
  d <- object$family$dev.resids(y, mu, object$prior.weights)
  sign(y - mu) * sqrt(pmax(d, 0))
}
