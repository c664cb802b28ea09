\name{glsbeta_sig2}
\alias{glsbeta_sig2}
\title{Generalized least squares under compound symmetry}
\description{
  For clustered Gaussian responses whose within-cluster covariance is
  \eqn{\sigma^2 R_k}{sigma2 R_k}, \eqn{R_k} compound symmetry with known
  \code{rho}, computes the generalized least-squares coefficients
  \deqn{\hat\beta = (\sum_k X_k' R_k^{-1} X_k)^{-1} \sum_k X_k' R_k^{-1} y_k}{beta = (sum_k X_k' R_k^-1 X_k)^-1 sum_k X_k' R_k^-1 y_k}
  and the variance
  \deqn{\hat\sigma^2 = \sum_k e_k' R_k^{-1} e_k / N,\quad e_k = y_k - X_k \hat\beta,}{sigma2 = sum_k e_k' R_k^-1 e_k / N, e_k = y_k - X_k beta,}
  with \eqn{N} the number of observations. For fixed \code{rho} these are
  the maximum-likelihood estimates of \eqn{\beta}{beta} and
  \eqn{\sigma^2}{sigma2} under the model of \code{\link{mvgl}}.
}
\usage{
glsbeta_sig2(x, y, id, rho)
}
\arguments{
  \item{x}{numeric design matrix, one row per observation (a vector is one
    column), finite; its column names name the coefficients.}
  \item{y}{numeric responses, one per observation, finite.}
  \item{id}{cluster identifiers (see \code{\link{gaussian_evaluators}}):
    clusters are runs of adjacent equal identifiers.}
  \item{rho}{compound-symmetry correlation: one finite number.}
}
\details{
  The divisor of the variance is \eqn{N}, not \eqn{N - p}. A design without
  full column rank, no observations or \code{rho = 1} is not detected
  beforehand and gives infinite or \code{NaN} results; a warning is given and the result, as computed, carries the attribute \code{degenerate = TRUE}.
}
\value{
  A list with components
  \item{beta}{numeric vector of length \code{ncol(x)}, the coefficients,
    named by the columns of \code{x}.}
  \item{sigma2}{one number, the variance estimate.}
}
\note{
  The compiled routines behind these functions (called through \code{.C})
  trust the array lengths and counts they are given: R cannot tell a C routine
  how long its arrays are. These functions are the safe door: they check every
  argument, its type, length and range, before the call.
}
\seealso{\code{\link{mvgl}}, \code{\link{score_mvg_cs}}}
\examples{
cw <- ChickWeight[ChickWeight$Chick \%in\% c("1", "2", "3", "4"), ]
x <- cbind(intercept = 1, time = cw$Time)
fit <- glsbeta_sig2(x, cw$weight, cw$Chick, rho = 0.6)
fit
# minus twice the log-likelihood at this fit
mvgl(x, cw$weight, cw$Chick, fit$beta, fit$sigma2, rho = 0.6)
}
\keyword{models}
