\name{vemo_engine_vcov}
\alias{vemo_engine_vcov}
\title{Covariance pass of the estimating-equations engine}
\description{
  The covariance types of \code{\link{vemo-inference}} for the engine's own
  arrays: a design, responses, clusters and times, and a fit's coefficients,
  working-correlation parameter and scale. This is the checked door to the
  compiled entry point \code{vemo_gee_vcov}, which trusts its counts:
  every argument is checked here (type, length, range) before the call.
  \code{vcov()} of a fit calls the pass with arrays it has built itself.
}
\usage{
vemo_engine_vcov(x, y, id, beta, time = NULL, family = 1L, corstr = 1L, alpha = 0,
                 scale = 1, offset = NULL, var_mult = NULL, type = "robust", b = 0.75,
                 d = 2, r = 1)
}
\arguments{
  \item{x}{the design, a numeric matrix with a row per observation.}
  \item{y}{responses.}
  \item{id}{cluster identifiers, whole numbers, the rows of a cluster
    adjacent.}
  \item{beta}{coefficients, one per column of \code{x}.}
  \item{time}{times (the working correlation's positions, gaps or waves, as
    \code{\link{vemo_engine_fit}} takes them); by default the position of each
    row within its cluster.}
  \item{family, corstr}{the engine's family (with link) and working
    correlation codes, as in \code{\link{vemo_engine_fit}}.}
  \item{alpha}{the working-correlation parameter: one number, or the
    \eqn{T \times T} matrix (\eqn{T} = 1 + the largest position) of the
    matrix codes.}
  \item{scale}{the scale \eqn{\phi}, positive.}
  \item{offset}{offsets (default 0).}
  \item{var_mult}{positive variance multipliers, \eqn{1 / w} for prior
    weights \eqn{w} (default 1).}
  \item{type}{a covariance type of \code{\link{vemo-inference}} but
    \code{"jackknife"}.}
  \item{b, d, r}{the constants of the Fay-Graubard and
    Morel-Bokossa-Neerchal corrections.}
}
\value{
  A list: \code{vcov} (the type's covariance), \code{naive} (\eqn{M}),
  \code{meat} (the sum of the type's \eqn{U_i U_i'}, or of the one-step
  jackknife's differences), \code{scores} (a row per cluster), and
  \code{failure} and \code{cluster}: \code{"none"} and 0, or why the pass
  stopped and at which cluster (1-based, 0 when no single cluster is to
  blame); the matrices are then \code{NA}.
}
\seealso{\code{\link{vemo-inference}}, \code{\link{vemo_engine_fit}}}
\examples{
x <- cbind(1, c(0.5, 1.2, -0.3, 0.8, 2.1, -1, 0.4, 0.9, 1.5, -0.7, 0.2, 1.1))
y <- c(1, 2, 0.5, 1.5, 3, -0.5, 1, 1.2, 2.2, -0.2, 0.7, 1.9)
id <- rep(1:4, each = 3)
fit <- vemo_engine_fit(x, y, id, corstr = 2)
v <- vemo_engine_vcov(x, y, id, fit$coefficients, corstr = 2, alpha = fit$alpha,
                      scale = fit$scale, type = "md")
v$vcov
}
\keyword{models}
