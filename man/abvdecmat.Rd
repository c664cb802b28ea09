\name{abvdecmat}
\alias{abvdecmat}
\alias{log_det_abvdec}
\alias{quadform_abvdec}
\alias{wtd_inrprod_abvdec}
\title{Bivariate damped-exponential covariance and its block-diagonal evaluators}
\description{
  Covariance matrix of one cluster under the bivariate damped-exponential
  model, and the log-determinant, quadratic form and weighted inner product
  of the block-diagonal covariance of many clusters.
}
\usage{
abvdecmat(parm, time)
log_det_abvdec(id, time, parm)
quadform_abvdec(X, id, time, parm)
wtd_inrprod_abvdec(X, Z, id, time, parm)
}
\arguments{
  \item{parm}{numeric vector of the nine covariance parameters, in this
    order: \code{gamma1}, \code{theta1}, \code{v1} (correlation, damping
    exponent and variance of series 1), \code{gamma2}, \code{theta2},
    \code{v2} (the same for series 2), \code{gamma12} (cross-correlation at
    equal times), \code{theta12}, \code{theta21} (damping exponents of the
    cross-correlation from a series-1 observation to a later, respectively
    earlier, series-2 observation).}
  \item{time}{numeric vector of observation times, one per row.  Within a
    cluster the rows are the \eqn{m} observations of series 1 followed by the
    \eqn{m} observations of series 2, both in time order; only the times of
    the first half are read (both series are taken to be observed at them).}
  \item{id}{numeric vector of cluster identifiers, one per row.  A cluster is
    a run of adjacent rows with equal identifiers, so rows of one cluster
    must be adjacent.}
  \item{X, Z}{numeric matrices (a vector is taken as one column) with one row
    per observation, stacked like \code{time}.}
}
\details{
  For a cluster with times \eqn{t_1, \dots, t_m}, the covariance is
  \deqn{\Sigma = \left(\begin{array}{cc} v_1 R_1 & C \\ C' & v_2 R_2 \end{array}\right)}{Sigma = [v1 R1, C; C', v2 R2]}
  where \eqn{R_k} has entries \eqn{\gamma_k^{d^{\theta_k}}}{gamma_k^(d^theta_k)},
  \eqn{d = |t_i - t_j|} (with \eqn{d^\theta}{d^theta} replaced by 1 for
  \eqn{\theta < 0.001}{theta < 0.001} and by \eqn{d} for
  \eqn{0.999 < \theta < 1.001}{0.999 < theta < 1.001}), and
  \eqn{C = \sqrt{v_2}\sqrt{v_1} C_0}{C = sqrt(v2) sqrt(v1) C0} with
  \eqn{C_0}{C0} equal to \eqn{\gamma_{12}}{gamma12} on the diagonal and
  \eqn{\gamma_{12}^{D^{\theta_{12}}}}{gamma12^(D^theta12)} above it,
  \eqn{\gamma_{12}^{D^{\theta_{21}}}}{gamma12^(D^theta21)} below it,
  \eqn{D = 1 + |t_i - t_j|}.

  Every cluster of \code{log_det_abvdec}, \code{quadform_abvdec} and
  \code{wtd_inrprod_abvdec} must have an even number of rows; otherwise the
  call stops with an error that names the cluster (counted from 1 in the
  order of the rows).  Parameter values are not checked: a singular
  \eqn{\Sigma}{Sigma} gives non-finite results.
}
\value{
  \code{abvdecmat}: the \eqn{2m \times 2m}{2m x 2m} matrix \eqn{\Sigma}{Sigma},
  \eqn{m} = \code{length(time) \%/\% 2}.

  \code{log_det_abvdec}: a number, the sum over clusters of
  \eqn{\log\det\Sigma_i}{log det Sigma_i}; 0 without rows.

  \code{quadform_abvdec}: the \eqn{p \times p}{p x p} matrix
  \eqn{\sum_i X_i' \Sigma_i^{-1} X_i}{sum_i X_i' Sigma_i^-1 X_i}, dimnames from
  the column names of \code{X} (or \code{beta1}, \code{beta2}, \dots).

  \code{wtd_inrprod_abvdec}: the \eqn{p \times q}{p x q} matrix
  \eqn{\sum_i X_i' \Sigma_i^{-1} Z_i}{sum_i X_i' Sigma_i^-1 Z_i}.
}
\note{
  The compiled routines behind these functions (called through \code{.C})
  trust the array lengths and counts they are given: R cannot tell a C routine
  how long its arrays are. These functions are the safe door: they check every
  argument, its type, length and range, before the call.
}
\seealso{\code{\link{score_abvtesk}} for the score and Hessians of the model.}
\examples{
parm <- c(gamma1 = 0.3, theta1 = 1, v1 = 4, gamma2 = 0.6, theta2 = 1, v2 = 9,
          gamma12 = 0.5, theta12 = 1, theta21 = 2)
abvdecmat(parm, time = c(0, 1, 0, 1))

# two clusters: m = 2 and m = 3
id <- rep(1:2, c(4, 6))
time <- c(0, 1, 0, 1, 0, 1.5, 4, 0, 1.5, 4)
X <- cbind(intercept = 1, series2 = c(0, 0, 1, 1, 0, 0, 0, 1, 1, 1))
log_det_abvdec(id, time, parm)
quadform_abvdec(X, id, time, parm)
wtd_inrprod_abvdec(X, X[, 1, drop = FALSE], id, time, parm)
}
\keyword{models}
