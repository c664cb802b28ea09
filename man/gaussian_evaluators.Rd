\name{gaussian_evaluators}
\alias{gaussian_evaluators}
\alias{eval_det_bdmat_cs}
\alias{eval_det_bdmat_dec}
\alias{eval_quadform_bdmat_cs}
\alias{eval_quadform_bdmat_dec}
\alias{eval_wtd_inrprod_cs}
\alias{eval_wtd_inrprod_dec}
\title{Block-diagonal correlation evaluators}
\description{
  For observations grouped into clusters, the correlation matrix \eqn{R} of
  the whole data set is block diagonal with one block \eqn{R_k} per cluster.
  These functions evaluate, one cluster at a time and without forming the
  full matrix, its log-determinant \eqn{\sum_k \log\det R_k}{sum_k log det R_k},
  the quadratic form \eqn{X' R^{-1} X = \sum_k X_k' R_k^{-1} X_k}{X' R^-1 X = sum_k X_k' R_k^-1 X_k}
  and the weighted inner product
  \eqn{X' R^{-1} Z = \sum_k X_k' R_k^{-1} Z_k}{X' R^-1 Z = sum_k X_k' R_k^-1 Z_k},
  for compound symmetry (\code{_cs}) and for the damped exponential
  correlation (\code{_dec}). The blocks are pure correlations: no variance
  factor is applied.
}
\usage{
eval_det_bdmat_cs(id, rho)
eval_det_bdmat_dec(id, time, params)
eval_quadform_bdmat_cs(x, id, rho)
eval_quadform_bdmat_dec(x, id, time, params)
eval_wtd_inrprod_cs(x, z, id, rho)
eval_wtd_inrprod_dec(x, z, id, params, time)
}
\arguments{
  \item{id}{cluster identifiers, one per observation (numeric, or a factor or
    character vector), without missing values. A cluster is a run of adjacent
    rows with equal identifiers: \code{c(1, 1, 2, 2, 1)} is three clusters.
    Any number of clusters is allowed.}
  \item{rho}{compound-symmetry correlation: one finite number. Block
    \eqn{R_k} has 1 on the diagonal and \code{rho} elsewhere.}
  \item{time}{numeric observation times, one per observation, finite.}
  \item{params}{\code{c(gamma, theta)} of the damped exponential
    correlation: two observations \eqn{d} time units apart have correlation
    \eqn{\gamma^{d^\theta}}{gamma^(d^theta)}. For \code{theta < 0.001} the
    distance is ignored (the block is compound symmetry with
    \code{rho = gamma}); for \code{0.999 < theta < 1.001} the block is
    \eqn{\gamma^d}{gamma^d}.}
  \item{x}{numeric matrix with one row per observation (a vector is one
    column), finite.}
  \item{z}{numeric matrix with as many rows as \code{x}, finite.}
}
\details{
  The argument orders follow the compiled entry points; note that
  \code{eval_quadform_bdmat_dec} takes \code{time} before \code{params} and
  \code{eval_wtd_inrprod_dec} takes \code{params} before \code{time}.

  A block that is singular or not positive definite (for example
  \code{rho = 1}) is not detected beforehand: the results then contain
  infinite or \code{NaN} values, a warning is given and the result, as computed, carries the attribute \code{degenerate = TRUE}.
}
\value{
  \code{eval_det_bdmat_cs} and \code{eval_det_bdmat_dec}: one number, the
  sum of the log-determinants of the blocks (0 without observations).

  \code{eval_quadform_bdmat_cs} and \code{eval_quadform_bdmat_dec}: the
  \eqn{p \times p}{p x p} matrix \eqn{X' R^{-1} X}{X' R^-1 X}, with the column
  names of \code{x} as row and column names.

  \code{eval_wtd_inrprod_cs} and \code{eval_wtd_inrprod_dec}: the
  \eqn{p \times q}{p x q} matrix \eqn{X' R^{-1} Z}{X' R^-1 Z}, with the column
  names of \code{x} and \code{z} as dimnames.
}
\note{
  The compiled routines behind these functions (called through \code{.C})
  trust the array lengths and counts they are given: R cannot tell a C routine
  how long its arrays are. These functions are the safe door: they check every
  argument, its type, length and range, before the call.
}
\seealso{\code{\link{glsbeta_sig2}}, \code{\link{mvgl}}}
\examples{
cw <- ChickWeight[ChickWeight$Chick \%in\% c("1", "2", "3"), ]
x <- cbind(intercept = 1, time = cw$Time)
eval_det_bdmat_cs(cw$Chick, rho = 0.5)
eval_quadform_bdmat_cs(x, cw$Chick, rho = 0.5)
eval_wtd_inrprod_dec(x, cbind(weight = cw$weight), cw$Chick,
                     params = c(0.9, 1), time = cw$Time)
# theta below 0.001: compound symmetry at rho = gamma
all.equal(eval_quadform_bdmat_dec(x, cw$Chick, cw$Time, c(0.5, 0)),
          eval_quadform_bdmat_cs(x, cw$Chick, 0.5))
}
\keyword{models}
