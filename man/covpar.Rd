\name{covpar}
\alias{covpar}
\alias{covpar.vemo_gaussian}
\alias{covpar.vemo_bivariate}
\title{Covariance parameters of a fitted model}
\description{
  The estimated covariance parameters of a likelihood fit and their standard
  errors, one named row each.
}
\usage{
covpar(object, ...)
\method{covpar}{vemo_gaussian}(object, ...)
\method{covpar}{vemo_bivariate}(object, ...)
}
\arguments{
  \item{object}{a fit returned by \code{\link{vemo_gaussian}} or \code{\link{vemo_bivariate}}.}
  \item{\dots}{not used.}
}
\value{
  A matrix with the columns \code{Estimate} and \code{Std. Error} and one row
  per parameter: \code{sigma2} and \code{rho} (compound symmetry), or
  \code{sigma2}, \code{gamma} and \code{theta} (damped exponential), for
  \code{vemo_gaussian}; \code{gamma1}, \code{theta1}, \code{v1},
  \code{gamma2}, \code{theta2}, \code{v2}, \code{gamma12}, \code{theta12}
  and \code{theta21} for \code{vemo_bivariate}. A parameter that is not
  identified, held fixed or on the boundary of its range has no standard error
  (\code{NA}).
}
\seealso{\code{\link{vemo_gaussian}}, \code{\link{vemo_bivariate}}}
\examples{
fit <- vemo_gaussian(weight ~ Time, data = ChickWeight, id = Chick, time = Time,
                     correlation = "dec", method = "ML")
covpar(fit)
## Wald 95\% intervals
cp <- covpar(fit)
cbind(cp[, 1] - 1.96 * cp[, 2], cp[, 1] + 1.96 * cp[, 2])
}
\keyword{models}
