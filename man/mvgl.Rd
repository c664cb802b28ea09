\name{mvgl}
\alias{mvgl}
\alias{tesk_mvgl}
\title{Minus twice the Gaussian log-likelihood with block-diagonal covariance}
\description{
  Minus twice the log-likelihood of the linear model \eqn{y_k \sim
  N(X_k\beta, V_k)}{y_k ~ N(X_k beta, V_k)} for clusters \eqn{k}, with
  \eqn{V_k = \sigma^2 R_k}{V_k = sigma2 R_k}:
  \deqn{N \log(2\pi) + \sum_k \log\det V_k + \sum_k r_k' V_k^{-1} r_k,\quad r_k = y_k - X_k\beta.}{N log(2 pi) + sum_k log det V_k + sum_k r_k' V_k^-1 r_k, r_k = y_k - X_k beta.}
  \code{mvgl} uses compound symmetry (\code{rho}), \code{tesk_mvgl} the
  damped exponential correlation \eqn{\gamma^{d^\theta}}{gamma^(d^theta)}
  of observations \eqn{d} time units apart.
}
\usage{
mvgl(x, y, id, beta, sigma2, rho)
tesk_mvgl(x, y, id, time, beta, sigma2, params)
}
\arguments{
  \item{x}{numeric design matrix, one row per observation (a vector is one
    column), finite.}
  \item{y}{numeric responses, one per observation, finite.}
  \item{id}{cluster identifiers (see \code{\link{gaussian_evaluators}}):
    clusters are runs of adjacent equal identifiers.}
  \item{time}{numeric observation times, one per observation, finite.}
  \item{beta}{regression coefficients, length \code{ncol(x)}.}
  \item{sigma2}{the variance: one positive number.}
  \item{rho}{compound-symmetry correlation: one finite number.}
  \item{params}{\code{c(gamma, theta)}; see \code{\link{gaussian_evaluators}}
    for the special ranges of \code{theta}.}
}
\details{
  The argument orders follow the compiled entry points: \code{rho} comes
  last in \code{mvgl}, \code{params} last in \code{tesk_mvgl}. A correlation
  block that is not positive definite (\code{rho = 1}, repeated times within
  a cluster) is not detected beforehand and gives an infinite or \code{NaN}
  value; a warning is given and the result, as computed, carries the attribute \code{degenerate = TRUE}.
}
\value{
  One number: minus twice the log-likelihood, including the constant
  \eqn{N \log(2\pi)}{N log(2 pi)}; 0 without observations.
}
\note{
  The compiled routines behind these functions (called through \code{.C})
  trust the array lengths and counts they are given: R cannot tell a C routine
  how long its arrays are. These functions are the safe door: they check every
  argument, its type, length and range, before the call.
}
\seealso{\code{\link{glsbeta_sig2}}, \code{\link{score_mvg_cs}},
  \code{\link{hess_mvg_cs}}}
\examples{
cw <- ChickWeight[ChickWeight$Chick \%in\% c("1", "2", "3", "4"), ]
x <- cbind(intercept = 1, time = cw$Time)
beta <- c(30, 8)
mvgl(x, cw$weight, cw$Chick, beta, sigma2 = 400, rho = 0.5)
tesk_mvgl(x, cw$weight, cw$Chick, cw$Time, beta, sigma2 = 400,
          params = c(0.95, 1))
}
\keyword{models}
