\name{vemo_gaussian_control}
\alias{vemo_gaussian_control}
\alias{vemo_bivariate_control}
\title{Settings of the likelihood fits}
\description{
  Check and collect the settings of \code{\link{vemo_gaussian}} and
  \code{\link{vemo_bivariate}}, as \code{\link{vemo_control}} does for
  \code{\link{vemo}}. Each fit takes what its constructor returns or a plain
  list of the constructor's arguments; a value out of range is refused with an
  error that names the fitting function, \code{control} and the entry. The
  settings are named in snake_case, as those of \code{\link{vemo_control}}.
}
\usage{
vemo_gaussian_control(maxit = 200L, tol = 1e-9, rel_tol = 1e-10, theta_max = 10,
                      verbose = FALSE, threads = getOption("vemo.threads", 1L),
                      rel.tol, theta.max, trace)
vemo_bivariate_control(maxit = 200L, tol = 1e-8, theta_max = 10, verbose = FALSE,
                       incomplete = FALSE, threads = getOption("vemo.threads", 1L),
                       theta.max, trace)
}
\arguments{
  \item{maxit}{iteration limit of the optimiser (a whole number of at least 1).}
  \item{tol}{convergence: for \code{vemo_gaussian}, the Newton decrement of the
    profile log-likelihood; for \code{vemo_bivariate}, the scoring decrement
    in units of \eqn{-2}{-2} log-likelihood (the fit also stops when the
    decrement is below the rounding of \eqn{-2}{-2} log-likelihood itself,
    100 times the machine epsilon times its size, which only many subjects
    reach).}
  \item{rel_tol}{relative tolerance of the first, quasi-Newton stage of the
    Gaussian fit.}
  \item{theta_max}{upper limit of the damped-exponential \eqn{\theta}{theta}s.}
  \item{verbose}{\code{TRUE} prints one labelled line per iteration (the same name as in
    \code{\link{vemo_control}}): for
    \code{vemo_gaussian}, \code{"iteration k"} of the optimiser (its
    relative change against \code{rel_tol}) and \code{"Newton step k"} of the
    polish (its decrement against \code{tol}); for \code{vemo_bivariate}, a
    line of its starts and then \code{"start i of m"} (and the stage, on a
    part of the subjects or on all) with each scoring iteration's decrement
    against \code{tol}. Each line gives the seconds since the stage began,
    -2 log-likelihood and the covariance parameters in the units of the
    fit's results.}
  \item{incomplete}{\code{TRUE} fits subjects with times at which only one
    series was observed (each contributes the rows and columns of its
    covariance that were observed); \code{FALSE}, the default, refuses them.}
  \item{threads}{number of threads (a whole number from 1 to 1024) over which
    the sums over clusters of the likelihood, its scores and Hessians are
    shared. As in \code{\link{vemo_control}}, the sums are formed in blocks of
    16384 clusters added in block order, so the estimates are the same bit for
    bit on any number of threads. The observed Hessian of the bivariate model
    is summed on one thread. The default is the option \code{vemo.threads},
    or 1.}
  \item{rel.tol, theta.max, trace}{deprecated names of \code{rel_tol},
    \code{theta_max} and \code{verbose}: still taken, as arguments and as
    entries of a plain list given as \code{control}, with a warning of class
    \code{"deprecatedWarning"}. Giving both names of one setting is an
    error.}
}
\value{A list of the settings under their new names, of class \code{"vemo_gaussian_control"} or
  \code{"vemo_bivariate_control"} (both also \code{"vemo_lik_control"}).}
\examples{
ctl <- vemo_gaussian_control(theta_max = 3)
orth <- as.data.frame(nlme::Orthodont)
fit <- vemo_gaussian(distance ~ age, data = orth, id = Subject, time = age,
                     correlation = "dec", control = ctl, method = "ML")
covpar(fit)
}
