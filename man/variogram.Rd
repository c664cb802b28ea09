\name{variogram}
\alias{variogram}
\alias{variogram.vemo_gaussian}
\alias{variogram.vemo_bivariate}
\alias{plot.vemo_variogram}
\title{Sample and fitted semivariograms of the likelihood fits}
\description{
  The sample semivariogram of a fit's residuals by time lag, next to the
  semivariogram of the fitted covariance, and a plot of both.
}
\usage{
variogram(object, ...)
\method{variogram}{vemo_gaussian}(object, bins = 20L, breaks = NULL, ...)
\method{variogram}{vemo_bivariate}(object, bins = 20L, breaks = NULL, ...)
\method{plot}{vemo_variogram}(x, n_grid = 200L, main = NULL, ...)
}
\arguments{
  \item{object}{a fit of \code{\link{vemo_gaussian}} or \code{\link{vemo_bivariate}}.}
  \item{bins}{with more distinct lags than \code{bins}, the pairs are grouped
    into \code{bins} intervals at quantiles of their distances.}
  \item{breaks}{optional increasing break points of the intervals (used instead of \code{bins}).}
  \item{x}{a \code{"vemo_variogram"} object.}
  \item{n_grid}{number of lags at which the fitted curve is drawn.}
  \item{main}{plot title, a character string or an expression.}
  \item{\dots}{unused by \code{variogram}; passed to \code{\link{plot.default}} by \code{plot}.}
}
\details{
  Each pair of observations of a cluster (for the bivariate fit: of a
  subject within one series) contributes half the squared difference of its
  residuals, \eqn{(r_i - r_j)^2/2}, at its time distance \eqn{d}. The values
  are averaged by distinct distance, or by interval when there are more
  distances than \code{bins}; the lag of an interval is the median of its
  distances, as in \code{nlme}'s \code{Variogram} with \code{resType = "response"}.
  The fitted semivariogram is \eqn{\sigma^2(1 - \rho)}{sigma2 (1 - rho)} at every
  positive lag for compound symmetry, \eqn{\sigma^2(1 - \gamma^{d^\theta})}{sigma2 (1 - gamma^(d^theta))}
  for the damped exponential and \eqn{v_i(1 - \gamma_i^{d^{\theta_i}})}{v_i (1 - gamma_i^(d^theta_i))}
  within series \eqn{i} of the bivariate model.
}
\value{
  \code{variogram}: a data frame of class \code{"vemo_variogram"} with columns
  \code{lag}, \code{variog} (the sample semivariance), \code{n.pairs} and
  \code{fitted} (and \code{series} for a bivariate fit); its attribute
  \code{fitted_at} is the fitted semivariogram as a function of the lag.
  \code{plot} draws the sample values (points sized by their numbers of pairs)
  and the fitted curve, one panel per series, and returns \code{x} invisibly.
}
\seealso{\code{\link{vemo_gaussian}}, \code{\link{vemo_bivariate}}}
\examples{
bw <- as.data.frame(ChickWeight)
fit <- vemo_gaussian(weight ~ Time * Diet, data = bw, id = Chick, time = Time, correlation = "dec", method = "ML")
vg <- variogram(fit)
vg
plot(vg)
}
\keyword{models}
