\name{score_abvtesk}
\alias{score_abvtesk}
\alias{hess_abvtesk}
\alias{exphess_abvtesk}
\title{Score and Hessians of the bivariate damped-exponential model}
\description{
  Gradient, observed Hessian and expected Hessian of
  \deqn{F(\beta, \psi) = \sum_i \left[\log\det\Sigma_i + r_i'\Sigma_i^{-1} r_i\right], \quad r_i = y_i - X_i\beta,}{F(beta, parm) = sum_i [log det Sigma_i + r_i' Sigma_i^-1 r_i],  r_i = y_i - X_i beta,}
  which is \eqn{-2} times the Gaussian log-likelihood without its constant;
  \eqn{\Sigma_i}{Sigma_i} is the covariance of cluster \eqn{i} described in
  \code{\link{abvdecmat}}.
}
\usage{
score_abvtesk(X, y, id, time, beta, parm)
hess_abvtesk(X, y, id, time, beta, parm)
exphess_abvtesk(X, y, id, time, beta, parm)
}
\arguments{
  \item{X}{numeric design matrix (a vector is one column), one row per
    observation; within a cluster series 1 then series 2, each in time
    order.}
  \item{y}{numeric responses, one per row.}
  \item{id}{numeric cluster identifiers, one per row; rows of a cluster must
    be adjacent, and every cluster must have an even number of rows.}
  \item{time}{numeric observation times, one per row (only the first half of
    each cluster is read).}
  \item{beta}{numeric regression coefficients, \code{ncol(X)} of them.}
  \item{parm}{the nine covariance parameters in the order \code{gamma1},
    \code{theta1}, \code{v1}, \code{gamma2}, \code{theta2}, \code{v2},
    \code{gamma12}, \code{theta12}, \code{theta21} (see
    \code{\link{abvdecmat}}).}
}
\details{
  All three results are indexed the same way: the \eqn{p} coefficients
  (named after the columns of \code{X}, else after \code{beta}, else
  \code{beta1}, \dots), then the nine covariance parameters in the order of
  \code{parm}.

  Signs: these are derivatives of \eqn{F = -2\log L}{F = -2 log L}, so the
  score is zero and the Hessians are positive (semi)definite at a maximum of
  the likelihood.  A Fisher-scoring step for the stacked parameter vector
  \eqn{\phi = (\beta, \psi)}{phi = (beta, parm)} is
  \code{phi - solve(exphess_abvtesk(...), score_abvtesk(...))}, and
  \code{2 * solve(exphess_abvtesk(...))} estimates the covariance matrix of
  the maximum likelihood estimate (the expected Hessian of \eqn{F} is twice
  the Fisher information).

  The observed Hessian carries second derivatives of the covariance only for
  the 23 covariance pairs that have one: within the block of each series
  (\code{gamma}, \code{theta}, \code{v}), each variance with each of
  \code{gamma12}, \code{theta12}, \code{theta21}, and the cross parameters
  among themselves except (\code{theta12}, \code{theta21}).  The other 22
  covariance entries (the two series against each other, the series-1 and
  series-2 correlation parameters against the cross parameters, the pair
  (\code{v1}, \code{v2}) and (\code{theta12}, \code{theta21})) are 0 even
  though \eqn{F} is not flat in those directions; the coefficient blocks are
  exact.

  The expected Hessian, \eqn{E[\partial^2 F]}{E[d2 F]} under the model, is
  twice the Fisher information on the same pairs and in addition
  (\code{theta12}, \code{theta21}); the other 21 covariance entries are 0.
  Its coefficient block equals that of the observed Hessian, its
  coefficient-by-covariance block is exactly 0, and it does not depend on
  \code{y} or \code{beta} (they are checked but not used).

  A cluster with an odd number of rows stops the call with an error naming
  the argument \code{id} and the cluster.  Values outside the parameter
  space are not checked: a singular \eqn{\Sigma_i}{Sigma_i} (for example
  repeated times within a cluster) gives non-finite results; a warning is given and the result, as computed, carries the attribute \code{degenerate = TRUE}.  Keep
  \code{theta1} and \code{theta2} away from 0 and from the band 0.999 to
  1.001, where the correlation replaces \eqn{d^\theta}{d^theta} by 1 or
  \eqn{d} and the derivatives with respect to theta are not those of the
  correlation actually used.
}
\value{
  \code{score_abvtesk}: a named numeric vector of length \eqn{p + 9}, the
  gradient of \eqn{F}.

  \code{hess_abvtesk}, \code{exphess_abvtesk}: symmetric
  \eqn{(p + 9) \times (p + 9)}{(p + 9) x (p + 9)} matrices with those names
  as row and column names: the observed and the expected Hessian of
  \eqn{F}.
}
\note{
  The compiled routines behind these functions (called through \code{.C})
  trust the array lengths and counts they are given: R cannot tell a C routine
  how long its arrays are. These functions are the safe door: they check every
  argument, its type, length and range, before the call.
}
\seealso{\code{\link{abvdecmat}}}
\examples{
parm <- c(0.35, 1.4, 2.5, 0.55, 0.6, 1.7, 0.45, 0.8, 1.3)
id <- rep(1:2, c(4, 6))
time <- c(0, 1, 0, 1, 0, 1.5, 4, 0, 1.5, 4)
X <- cbind(intercept = 1, series2 = c(0, 0, 1, 1, 0, 0, 0, 1, 1, 1))
y <- c(0.2, 0.5, 1.1, 0.9, -0.3, 0.4, 0.1, 1.4, 0.8, 1.2)
beta <- c(0.2, 0.7)
score_abvtesk(X, y, id, time, beta, parm)
h <- hess_abvtesk(X, y, id, time, beta, parm)
e <- exphess_abvtesk(X, y, id, time, beta, parm)
round(e, 3)
# one Fisher-scoring step
c(beta, parm) - solve(e, score_abvtesk(X, y, id, time, beta, parm))
}
\keyword{models}
