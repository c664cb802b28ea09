\name{vemo-accessors}
\alias{vemo-accessors}
\alias{model.frame.vemo}
\alias{model.frame.vemo_bivariate}
\alias{model.matrix.vemo}
\alias{model.matrix.vemo_gaussian}
\alias{model.matrix.vemo_bivariate}
\alias{terms.vemo}
\alias{terms.vemo_gaussian}
\alias{terms.vemo_bivariate}
\alias{formula.vemo}
\alias{family.vemo}
\alias{family.vemo_gaussian}
\alias{family.vemo_bivariate}
\alias{weights.vemo}
\alias{weights.vemo_gaussian}
\alias{weights.vemo_bivariate}
\alias{df.residual.vemo}
\alias{df.residual.vemo_gaussian}
\alias{df.residual.vemo_bivariate}
\title{Model frame, design, family and weights of vemo fits}
\description{
  The accessors that code written for \code{lm} and \code{glm} fits uses, for
  fits of \code{\link{vemo}}, \code{\link{vemo_gaussian}} and
  \code{\link{vemo_bivariate}}.
}
\usage{
\method{model.frame}{vemo}(formula, ...)
\method{model.frame}{vemo_bivariate}(formula, ...)
\method{model.matrix}{vemo}(object, data = NULL, ...)
\method{model.matrix}{vemo_gaussian}(object, data = NULL, ...)
\method{model.matrix}{vemo_bivariate}(object, data = NULL, ...)
\method{terms}{vemo}(x, ...)
\method{terms}{vemo_gaussian}(x, ...)
\method{terms}{vemo_bivariate}(x, ...)
\method{formula}{vemo}(x, ...)
\method{family}{vemo}(object, ...)
\method{family}{vemo_gaussian}(object, ...)
\method{family}{vemo_bivariate}(object, ...)
\method{weights}{vemo}(object, ...)
\method{weights}{vemo_gaussian}(object, ...)
\method{weights}{vemo_bivariate}(object, ...)
\method{df.residual}{vemo}(object, ...)
\method{df.residual}{vemo_gaussian}(object, ...)
\method{df.residual}{vemo_bivariate}(object, ...)
}
\arguments{
  \item{formula, object, x}{a fit.}
  \item{data}{\code{model.matrix}: an optional data frame of the model's
    covariates whose design is wanted (read with the fit's factor levels and
    contrasts; \pkg{insight} asks for it).}
  \item{\dots}{not used: an argument given here gives a warning naming it.}
}
\value{
  \code{model.frame}: the model frame the fit used (rows left out by
  \code{na.action} are not in it). \code{model.matrix}: the design built from
  it with the fit's contrasts (or, with \code{data}, from those rows), aliased columns included; for \code{vemo} fits
  rows of weight 0 are included, as for \code{glm}. \code{terms},
  \code{formula}: the model's. \code{family}: the family of a \code{vemo}
  fit; \code{gaussian()} for the likelihood fits. \code{weights}: the prior
  weights of a \code{vemo} fit (padded with \code{NA} under
  \code{na.exclude}); \code{NULL} for the likelihood fits, which take no
  weights. \code{df.residual}: observations used minus estimated coefficients, for
  all three fits as for \code{glm} (\code{fit$df.residual}): the complete-data degrees of
  freedom that \code{mice::pool} takes, and the t that
  \code{lmtest::coeftest(fit)} takes by default. The tests of
  \code{summary(fit)} choose their own reference (\code{df =}: the normal,
  t on \eqn{K - p} clusters less coefficients, or Satterthwaite's; see
  \code{\link{vemo-inference}}), which \code{df.residual} does not set.
}
\seealso{\code{\link{vemo-methods}}, \code{\link{vemo-ecosystem}}}
\examples{
d <- data.frame(id = rep(1:10, each = 3), x = rep(c(0, 1, 2), 10))
d$y <- 1 + 0.5 * d$x + rep(rnorm(10), each = 3) + rnorm(30)
fit <- vemo(y ~ x, data = d, id = id, corstr = "exchangeable")
head(model.matrix(fit))
family(fit)
df.residual(fit)
}
\keyword{models}
