\name{vemo_engine_fit}
\alias{vemo_engine_fit}
\title{Estimating-equations engine for clustered responses}
\description{
  Low-level interface to the compiled estimating-equations engine. It fits
  the coefficients of a marginal mean model \eqn{\mu = h(X\beta + o)} for
  clustered responses by Fisher scoring, re-estimating the scale and a
  working-correlation parameter in every pass, and returns the coefficients,
  the correlation estimate, the scale, model-based and sandwich covariance
  matrices and a few further summaries. All arguments are checked and
  coerced here; front ends build on this function.
}
\usage{
vemo_engine_fit(x, y, id, time = NULL, family = 1L, corstr = 1L, beta = NULL,
                alpha = 0, offset = NULL, var_mult = NULL, maxit = 25L, tol = 1e-6,
                solver_tol = 1e-6, solver_maxit = 50L, grid = c(0, 1, 20),
                secant_step = 0.01, fix_scale = FALSE, verbose = FALSE)
}
\arguments{
  \item{x}{numeric design matrix, \eqn{N \times P}{N x P}, finite; its column
    names name the results.}
  \item{y}{numeric response vector of length \eqn{N}, finite.}
  \item{id}{numeric cluster identifiers of length \eqn{N}, without missing
    values. A cluster is a run of adjacent rows with equal identifiers, so the
    rows of each cluster must be adjacent; identifiers must be finite whole numbers.}
  \item{time}{observation times (Markov codes 3 to 5) or 0-based positions
    (unstructured code 6) of length \eqn{N}, finite. By default each row's
    position within its cluster, \code{0, 1, \dots}. For code 6 the positions
    must be whole non-negative numbers that do not decrease within a cluster.}
  \item{family}{family code: 1 identity link with constant variance
    (Gaussian), 2 logit link with binomial variance (0/1 responses), 3 log
    link with variance \eqn{\mu}{mu} (Poisson), 4 reciprocal link with
    variance \eqn{\mu^2}{mu^2} (gamma); further links of the same variance
    functions: 5 log (gamma), 6 log, 7 probit and 8 cloglog (binomial),
    9 identity and 10 square root (Poisson), 11 log (Gaussian); and the
    variance \eqn{\mu^3}{mu^3} (inverse Gaussian): 12 with the link
    \eqn{1/\mu^2}{1/mu^2}, 13 with the log link.}
  \item{corstr}{working-correlation code: 1 independence, 2 exchangeable
    (moment estimate), 3 to 5 Markov \eqn{\alpha^{|t_j - t_k|}}{alpha^|t_j - t_k|}
    with three estimating functions, 6 unstructured, 7 and 8 exchangeable with
    an equicorrelation estimating function (8: on raw residuals with the scale
    fixed at 1), 9 ar1 by whole-number waves, 10 a fixed correlation matrix
    (given as \code{alpha}, a matrix over the positions 0, 1, \dots) and
    11 the unstructured correlation (unit diagonal).}
  \item{beta}{start values of the coefficients, length \eqn{P}; default 0.}
  \item{alpha}{start vector of the correlation parameter (its first element
    is the initial value).}
  \item{offset}{offsets added to the linear predictor, length \eqn{N};
    default 0.}
  \item{var_mult}{positive variance multipliers \eqn{m}, length \eqn{N}: the
    variance of an observation is \eqn{\phi V(\mu) m}{phi V(mu) m}; default 1.}
  \item{maxit}{largest number of passes, at least 1.}
  \item{tol}{convergence tolerance on the largest absolute change of the
    coefficients; a value of 1 or more runs no pass.}
  \item{solver_tol, solver_maxit}{tolerance and largest number of secant steps
    of the root finder used by codes 3, 4, 5, 7 and 8.}
  \item{grid}{\code{c(grid_lo, grid_hi, grid_n)}: the root finder first
    evaluates its estimating function at the \code{grid_n} points
    \code{grid_lo}, \code{grid_lo + step}, \dots with
    \code{step = (grid_hi - grid_lo) / grid_n} and starts from the point with
    the smallest absolute value.}
  \item{secant_step}{offset of the second secant start point from the best
    grid point.}
  \item{fix_scale}{if \code{TRUE} the scale is fixed at 1.}
  \item{verbose}{if \code{TRUE} one line \code{"starting iter i"} is printed
    per pass.}
}
\details{
  The secant iteration stops when both its last step and its last function
  value are within \code{solver_tol}, when a value that is not a number
  appears, or after \code{solver_maxit} steps; in the last case the newest
  iterate is taken as the estimate. This is the engine's own search, kept
  as it is for the callers of this entry point: from the grid's point of
  smallest \eqn{|U|} the secant steps of the Markov codes can miss a root
  near 1 or leave (0, 1), and a root where \eqn{U} falls is taken as any
  other. \code{\link{vemo}} runs a bracketing search around it (its section
  "Which root").

  Everything reported except the coefficients belongs to the last pass, that
  is to the coefficients before the final update. There is no separate mark
  of non-convergence: \code{iterations} then equals \code{maxit}.

  The scale is \eqn{\sum r^2 / (N - P)}{sum r^2 / (N - P)}, \eqn{r} the
  Pearson residuals. The exchangeable estimate (code 2) is the sum of the
  within-cluster residual cross-products over \eqn{\phi (K - P)}{phi (K - P)},
  \eqn{K} the number of within-cluster pairs. The unstructured estimate
  (code 6) is a covariance matrix of the Pearson residuals by position,
  not scaled to a unit diagonal.
}
\value{
  A list with components (when the coefficients or their robust covariance
  are not finite, for example with a singular design, a warning is given and
  the list carries the attribute \code{degenerate = TRUE})
  \item{coefficients}{fitted coefficients, named by \code{colnames(x)}.}
  \item{iterations}{number of passes made.}
  \item{alpha}{the correlation estimate: a number, or for code 6 the
    \eqn{T \times T}{T x T} unstructured estimate, \eqn{T} one more than the
    largest position.}
  \item{scale}{the scale estimate \eqn{\phi}{phi} (1 when fixed).}
  \item{naive_var}{model-based covariance matrix of the coefficients.}
  \item{robust_var}{sandwich covariance matrix of the coefficients.}
  \item{aux}{three auxiliary values of the root finder (codes 3, 4 and 7;
    otherwise 0).}
  \item{quadform}{sum over clusters of \eqn{r_k' R_k^{-1} r_k}{r_k' R_k^-1 r_k}.}
  \item{criterion}{model-selection criterion: for family 1
    \eqn{N \log(RSS/N) + 2\,\mathrm{tr}(M H^{-1})}{N log(RSS/N) + 2 tr(M H^-1)},
    otherwise \eqn{-2Q + 2\,\mathrm{tr}(M H^{-1})}{-2Q + 2 tr(M H^-1)} with
    \eqn{Q} the quasi-likelihood.}
}
\note{
  The compiled routines behind these functions (called through \code{.C})
  trust the array lengths and counts they are given: R cannot tell a C routine
  how long its arrays are. These functions are the safe door: they check every
  argument, its type, length and range, before the call.
}
\examples{
data(ChickWeight)
cw <- ChickWeight[order(ChickWeight$Chick, ChickWeight$Time), ]
x <- cbind("(Intercept)" = 1, Time = cw$Time)
fit <- vemo_engine_fit(x, cw$weight, as.integer(cw$Chick), corstr = 2L)
fit$coefficients
fit$alpha
sqrt(diag(fit$robust_var))

# Markov working correlation in the measurement times
ar <- vemo_engine_fit(x, cw$weight, as.integer(cw$Chick), time = cw$Time / 2,
                      corstr = 3L)
ar$alpha
}
\keyword{models}
\keyword{regression}
