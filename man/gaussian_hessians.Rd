\name{gaussian_hessians}
\alias{gaussian_hessians}
\alias{hess_mvg_cs}
\alias{hess_mvg_dec}
\title{Observed Hessian blocks of the Gaussian log-likelihood}
\description{
  Blocks of the second derivatives of the log-likelihood \eqn{l} (minus one
  half of the value of \code{\link{mvgl}} or \code{\link{tesk_mvgl}}) at the
  given parameters and data: the observed Hessian, with the sign of
  \eqn{l} itself (the negative of the observed information). With
  \eqn{B_k = V_k^{-1}}{B_k = V_k^-1}, \eqn{K_k = r_k r_k'},
  \eqn{C1_k = B_k (2K_k - V_k) B_k} and \eqn{C2_k = B_k (K_k - V_k) B_k},
  the blocks are sums over clusters of
  \eqn{-X_k' B_k X_k} (coefficients),
  \eqn{-X_k' B_k V_i B_k r_k} (coefficients and covariance parameter \eqn{i})
  and \eqn{-\frac12\mathrm{tr}(B_k V_i C1_k V_j) + \frac12\mathrm{tr}(C2_k V_{ij})}{-1/2 trace(B_k V_i C1_k V_j) + 1/2 trace(C2_k V_ij)}
  (covariance parameters \eqn{i, j}), where \eqn{V_i} and \eqn{V_{ij}}{V_ij}
  are derivatives of \eqn{V_k}.
}
\usage{
hess_mvg_cs(rho, beta, sigma2, x, y, id)
hess_mvg_dec(params, beta, sigma2, x, y, id, time)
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
  Not every block is returned. Neither function gives the
  coefficient--variance block; \code{hess_mvg_dec} gives no
  coefficient--coefficient block either. Both follow in closed form:
  \eqn{\partial^2 l/\partial\beta\,\partial\sigma^2 = -\sum_k X_k' V_k^{-1} r_k / \sigma^2}{d2l/dbeta dsigma2 = -sum_k X_k' V_k^-1 r_k / sigma2}
  and \eqn{\partial^2 l/\partial\beta\,\partial\beta' = -X' R^{-1} X / \sigma^2}{d2l/dbeta dbeta' = -X' R^-1 X / sigma2}
  (see \code{\link{eval_quadform_bdmat_dec}}).

  In the ranges \code{theta < 0.001} and \code{0.999 < theta < 1.001} the
  theta and gamma derivatives use the general formulas with
  \eqn{d^\theta}{d^theta} replaced by 1 or \eqn{d}, keeping
  \eqn{d^{2\theta}}{d^(2 theta)}; for example the gamma--gamma entry below
  0.001 is not the rho--rho entry of compound symmetry at \code{rho = gamma}.
}
\value{
  \code{hess_mvg_cs}: a list with
  \item{hess_beta}{\eqn{p \times p}{p x p} matrix
    \eqn{\partial^2 l/\partial\beta\,\partial\beta'}{d2l/dbeta dbeta'},
    dimnames from the columns of \code{x}.}
  \item{hess_beta_rho}{numeric vector of length \eqn{p},
    \eqn{\partial^2 l/\partial\beta\,\partial\rho}{d2l/dbeta drho}.}
  \item{hess_sigma2}{one number, \eqn{\partial^2 l/\partial(\sigma^2)^2}{d2l/dsigma2^2}.}
  \item{hess_sigma2_rho}{one number, \eqn{\partial^2 l/\partial\sigma^2\,\partial\rho}{d2l/dsigma2 drho}.}
  \item{hess_rho}{one number, \eqn{\partial^2 l/\partial\rho^2}{d2l/drho^2}.}
  \code{hess_mvg_dec}: a list with
  \item{hess_beta_gamma, hess_beta_theta}{numeric vectors of length \eqn{p}:
    the coefficient--gamma and coefficient--theta blocks.}
  \item{hess_sigma2}{one number, \eqn{\partial^2 l/\partial(\sigma^2)^2}{d2l/dsigma2^2}.}
  \item{hess_sigma2_gamma, hess_sigma2_theta}{one number each.}
  \item{hess_corr}{the symmetric \eqn{2 \times 2}{2 x 2} block for
    \code{(gamma, theta)}, with dimnames \code{gamma}, \code{theta}.}
}
\note{
  The compiled routines behind these functions (called through \code{.C})
  trust the array lengths and counts they are given: R cannot tell a C routine
  how long its arrays are. These functions are the safe door: they check every
  argument, its type, length and range, before the call.
}
\seealso{\code{\link{score_mvg_cs}}, \code{\link{mvgl}}}
\examples{
cw <- ChickWeight[ChickWeight$Chick \%in\% c("1", "2", "3", "4"), ]
x <- cbind(intercept = 1, time = cw$Time)
fit <- glsbeta_sig2(x, cw$weight, cw$Chick, rho = 0.6)
hess_mvg_cs(0.6, fit$beta, fit$sigma2, x, cw$weight, cw$Chick)
hess_mvg_dec(c(0.9, 1.5), fit$beta, fit$sigma2, x, cw$weight, cw$Chick,
             cw$Time)$hess_corr
}
\keyword{models}
