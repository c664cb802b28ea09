\name{QIC}
\alias{QIC}
\alias{QIC.vemo}
\alias{print.vemo_qic}
\title{Criteria for the working correlation and the mean model of vemo fits}
\description{
  QIC and QICu (Pan 2001), CIC (Hin and Wang 2009) and the criterion of
  Rotnitzky and Jewell (1990) of one or several fits of \code{\link{vemo}}.
}
\usage{
QIC(object, ...)
\method{QIC}{vemo}(object, ...)
\method{print}{vemo_qic}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{object}{a fit of \code{\link{vemo}}.}
  \item{\dots}{further fits to compare.}
  \item{x}{the table of several fits.}
  \item{digits}{significant digits printed, a whole number from 0 to 22.}
}
\details{
  With \eqn{\hat\beta} the fit's coefficients, \eqn{V_R} its robust and
  \eqn{M_R} its model-based covariance:
  \describe{
    \item{Q}{the quasi-likelihood under independence at \eqn{\hat\beta},
      \eqn{\sum_j w_j q(y_j, \mu_j)/\phi}, with \eqn{q = -(y - \mu)^2/2}
      (Gaussian), \eqn{y \log\mu + (1 - y)\log(1 - \mu)} (binomial), \eqn{y
      \log\mu - \mu} (Poisson), \eqn{\log(y/\mu) - (y - \mu)/\mu} (Gamma) and
      \eqn{-(y - \mu)^2/(2 y \mu^2)} (inverse Gaussian: the integral of
      \eqn{(y - t)/t^3}, \eqn{1/\mu - y/(2\mu^2)}, less \eqn{1/(2y)}); the
      last two are minus half the deviance, so that they are free of units.
      A quasi family takes the terms of its variance function, so
      \code{quasipoisson} and \code{quasibinomial} fits have the criteria of
      the Poisson and binomial fits they equal. \eqn{\phi = 1}
      for binomial and Poisson fits (also quasi) and for a fixed scale; otherwise the
      Pearson estimate \eqn{\sum_j w_j (y_j - \mu_j)^2 / V(\mu_j) / (N - p)}
      at \eqn{\hat\beta}; when several fits are compared, that of the fit with
      the most coefficients for all of them.}
    \item{CIC}{\eqn{\mathrm{tr}(\Omega_I V_R)}, \eqn{\Omega_I = \sum_i D_i'
      A_i^{-1} D_i / \phi} the information under independence at
      \eqn{\hat\beta}: for binomial and Poisson fits the trace itself, without
      a scale.}
    \item{QIC}{\eqn{-2Q + 2\,\mathrm{CIC}}.}
    \item{QICu}{\eqn{-2Q + 2p}.}
    \item{RJ}{\eqn{\sqrt{(1 - c_1)^2 + (1 - c_2)^2}}, \eqn{c_1 =
      \mathrm{tr}(Q)/p}, \eqn{c_2 = \mathrm{tr}(Q^2)/p}, \eqn{Q = M_R^{-1} V_R}:
      near 0 when the working covariance is right.}
  }
  Every criterion is unchanged when \eqn{y} is multiplied by a constant.
  Against \code{geepack::QIC} on independence fits: geepack's penalty divides
  by its scale estimate (divisor \eqn{N}) also for binomial and Poisson fits,
  so its CIC is this one divided by that scale; its Gaussian quasi-likelihood
  is not divided by a scale. The method is registered for geepack's generic
  too, so that \code{QIC(fit)} works with geepack attached.

  \code{summary} prints this QIC. The engine's own criterion
  (\code{fit$criterion}: \eqn{N \log(\mathrm{RSS}/N)}{N log(RSS/N)} plus a
  trace penalty for the Gaussian family, minus twice the quasi-likelihood not
  divided by a scale plus that penalty otherwise) is another number, which
  changes with the units of \eqn{y}; it is not printed.
}
\value{
  For one fit a named vector \code{c(QIC, QICu, CIC, RJ)}; for several a
  data frame of class \code{"vemo_qic"} with a row per fit (named by the
  arguments) and the columns \code{df}, \code{corstr}, \code{QIC},
  \code{QICu}, \code{CIC} and \code{RJ}, whose print marks the smallest of each
  column and returns it invisibly.
}
\references{
  Pan, W. (2001). Akaike's information criterion in generalized estimating
  equations. \emph{Biometrics} 57, 120--125.

  Hin, L.-Y. and Wang, Y.-G. (2009). Working-correlation-structure
  identification in generalized estimating equations. \emph{Statistics in
  Medicine} 28, 642--658.

  Rotnitzky, A. and Jewell, N. P. (1990). Hypothesis testing of regression
  parameters in semiparametric generalized linear models for cluster
  correlated data. \emph{Biometrika} 77, 485--497.
}
\seealso{\code{\link{vemo-inference}}}
\examples{
if (requireNamespace("nlme", quietly = TRUE)) {
  o <- nlme::Orthodont
  fits <- lapply(c("independence", "exchangeable", "markov"), function(cs)
    vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = cs))
  print(QIC(fits[[2]]))
  print(QIC(fits[[1]], fits[[2]], fits[[3]]))
}
}
\keyword{models}
