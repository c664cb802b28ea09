\name{gaussian_scores}
\alias{gaussian_scores}
\alias{score_mvg_cs}
\alias{score_mvg_dec}
\title{Scores of the Gaussian log-likelihood with block-diagonal covariance}
\description{
  The gradient of the log-likelihood \eqn{l} (minus one half of the value of
  \code{\link{mvgl}} or \code{\link{tesk_mvgl}}) of the model with cluster
  covariance \eqn{V_k = \sigma^2 R_k}{V_k = sigma2 R_k}. With
  \eqn{B_k = V_k^{-1}}{B_k = V_k^-1} and
  \eqn{M_k = B_k (r_k r_k' - V_k) B_k}, the score of a covariance parameter
  is \eqn{\frac12 \sum_k \mathrm{tr}(M_k\, \partial V_k)}{1/2 sum_k trace(M_k dV_k)}
  and the coefficient score is \eqn{\sum_k X_k' B_k r_k}{sum_k X_k' B_k r_k}.
  \code{score_mvg_cs} (compound symmetry) returns all three parts;
  \code{score_mvg_dec} (damped exponential) returns only the parts for
  \eqn{\gamma}{gamma} and \eqn{\theta}{theta}.
}
\usage{
score_mvg_cs(rho, beta, sigma2, x, y, id)
score_mvg_dec(params, beta, sigma2, x, y, id, time)
}
\arguments{
  \item{rho}{compound-symmetry correlation: one finite number.}
  \item{params}{\code{c(gamma, theta)}; see \code{\link{gaussian_evaluators}}.}
  \item{beta}{regression coefficients, length \code{ncol(x)}.}
  \item{sigma2}{the variance: one positive number.}
  \item{x}{numeric design matrix, one row per observation, finite.}
  \item{y}{numeric responses, one per observation, finite.}
  \item{id}{cluster identifiers: clusters are runs of adjacent equal
    identifiers.}
  \item{time}{numeric observation times, one per observation, finite.}
}
\details{
  The parameters come first, as in the compiled entry points. In the ranges
  \code{theta < 0.001} and \code{0.999 < theta < 1.001} the theta score uses
  the derivative formula of the general case with \eqn{d^\theta}{d^theta}
  replaced by 1 or \eqn{d}; it is then not the exact derivative of the
  likelihood. Equal times within a cluster make the theta score not finite.
}
\value{
  \code{score_mvg_cs}: a list with
  \item{score_beta}{numeric vector of length \code{ncol(x)},
    \eqn{\partial l/\partial\beta}{dl/dbeta}, named by the columns of
    \code{x} (or the names of \code{beta}).}
  \item{score_sigma2}{one number, \eqn{\partial l/\partial\sigma^2}{dl/dsigma2}.}
  \item{score_rho}{one number, \eqn{\partial l/\partial\rho}{dl/drho}.}
  \code{score_mvg_dec}: the named numeric vector
  \code{c(gamma = , theta = )} of \eqn{\partial l/\partial\gamma}{dl/dgamma}
  and \eqn{\partial l/\partial\theta}{dl/dtheta}.
}
\note{
  The compiled routines behind these functions (called through \code{.C})
  trust the array lengths and counts they are given: R cannot tell a C routine
  how long its arrays are. These functions are the safe door: they check every
  argument, its type, length and range, before the call.
}
\seealso{\code{\link{hess_mvg_cs}}, \code{\link{mvgl}}}
\examples{
cw <- ChickWeight[ChickWeight$Chick \%in\% c("1", "2", "3", "4"), ]
x <- cbind(intercept = 1, time = cw$Time)
fit <- glsbeta_sig2(x, cw$weight, cw$Chick, rho = 0.6)
# at the GLS estimate the beta and sigma2 scores vanish
score_mvg_cs(0.6, fit$beta, fit$sigma2, x, cw$weight, cw$Chick)
score_mvg_dec(c(0.9, 1.5), fit$beta, fit$sigma2, x, cw$weight, cw$Chick,
              cw$Time)
}
\keyword{models}
