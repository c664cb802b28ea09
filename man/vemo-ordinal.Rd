\name{vemo-ordinal}
\alias{vemo-ordinal}
\alias{cumulative}
\alias{print.vemo_cumulative}
\alias{print.vemo_ordinal}
\alias{summary.vemo_ordinal}
\alias{print.summary.vemo_ordinal}
\alias{coef.vemo_ordinal}
\alias{vcov.vemo_ordinal}
\alias{confint.vemo_ordinal}
\alias{predict.vemo_ordinal}
\alias{fitted.vemo_ordinal}
\alias{anova.vemo_ordinal}
\alias{drop1.vemo_ordinal}
\alias{QIC.vemo_ordinal}
\alias{logLik.vemo_ordinal}
\alias{nobs.vemo_ordinal}
\alias{formula.vemo_ordinal}
\alias{terms.vemo_ordinal}
\alias{family.vemo_ordinal}
\alias{model.frame.vemo_ordinal}
\alias{tidy.vemo_ordinal}
\alias{glance.vemo_ordinal}
\alias{augment.vemo_ordinal}
\alias{residuals.vemo_ordinal}
\alias{plot.vemo_ordinal}
\alias{recover_data.vemo_ordinal}
\alias{emm_basis.vemo_ordinal}
\title{Ordered responses by cumulative-link estimating equations}
\description{
  \code{vemo(y ~ x, id = , family = "cumulative")} (or \code{family =
  cumulative(link)}) fits a marginal cumulative-link model to a clustered
  ordered response with \eqn{J} levels:
  \deqn{F^{-1}\{P(Y_{it} \le k)\} = \zeta_k - x_{it}'\beta, \quad k = 1, \dots, J - 1,}{
    F^-1(P(Y <= k)) = zeta_k - x'beta, k = 1, ..., J - 1,}
  with \eqn{J - 1} thresholds \eqn{\zeta_k} (in place of the intercept) and
  slopes \eqn{\beta} common to every threshold, the sign convention of
  \code{MASS::polr}. The functions here are the family and the methods of
  these fits.
}
\usage{
cumulative(link = "logit")

\method{print}{vemo_ordinal}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vemo_ordinal}(object, type = "robust", ...)
\method{print}{summary.vemo_ordinal}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{vemo_ordinal}(object, ...)
\method{vcov}{vemo_ordinal}(object, type = "robust", ...)
\method{confint}{vemo_ordinal}(object, parm, level = 0.95, type = "robust", ...)
\method{predict}{vemo_ordinal}(object, newdata = NULL, type = "prob", ...)
\method{fitted}{vemo_ordinal}(object, ...)
\method{anova}{vemo_ordinal}(object, ..., type = "robust")
\method{drop1}{vemo_ordinal}(object, scope, type = "robust", ...)
\method{QIC}{vemo_ordinal}(object, ...)
\method{logLik}{vemo_ordinal}(object, ...)
\method{nobs}{vemo_ordinal}(object, ...)
}
\arguments{
  \item{link}{the link of the cumulative probabilities: \code{"logit"},
    \code{"probit"} or \code{"cloglog"} (\eqn{F(s) = 1 - \exp(-e^s)}, as
    \code{polr}'s \code{method = "cloglog"}).}
  \item{x, object}{an ordinal fit of \code{\link{vemo}} (for
    \code{print.summary.vemo_ordinal}, its summary); for \code{QIC}, more
    ordinal fits in the dots give a table.}
  \item{digits}{significant digits printed.}
  \item{type}{\code{vcov}, \code{summary}, \code{confint}, \code{anova},
    \code{drop1}: the
    covariance, \code{"robust"} (the sandwich over clusters) or
    \code{"naive"}. \code{predict}: \code{"prob"} (each level's
    probability, a matrix with a column per level), \code{"cum.prob"}
    (\eqn{P(Y \le k)} for each threshold), \code{"class"} (the most
    probable level) or \code{"link"} (\eqn{x'\beta} plus any offset, as
    \code{polr}'s \code{lp}).}
  \item{scope}{\code{drop1}: the terms to drop, a formula or their labels;
    by default those \code{drop.scope} allows.}
  \item{parm}{names or positions of coefficients; all by default.}
  \item{level}{the confidence level.}
  \item{newdata}{a data frame of new rows; without it, the fit's rows in
    the order of the data.}
  \item{...}{\code{anova}: no other fit (the tests are of the terms of one
    fit). Other methods: unused (a warning names each argument given).}
}
\details{
  \strong{Response.} An ordered factor; a factor that is not ordered is taken
  in the order of its levels (as \code{polr} takes it). Levels that no row
  of the fit takes are dropped; at least two levels must remain. Numbers,
  strings and logicals are refused. The formula must keep its intercept,
  whose place the thresholds take.

  \strong{Estimating equations.} Each row gives the \eqn{J - 1} cumulative
  indicators \eqn{z_k = [y \le k]} with means \eqn{\mu_k = F(\zeta_k -
  \eta)}; their working covariance within a row is their multinomial
  covariance \eqn{V_{kl} = \mu_{\min(k,l)} (1 - \mu_{\max(k,l)})}. With
  \eqn{V = L L'} (Cholesky, in the order of the thresholds) each row's
  whitened residuals are \eqn{e = L^{-1}(z - \mu)}, with unit covariance
  under the model.
  \describe{
    \item{\code{corstr = "independence"}}{independence across the rows of a
      cluster (not across a row's indicators): the equations are the
      multinomial likelihood's score equations, and the estimates are
      \code{polr}'s.}
    \item{\code{corstr = "exchangeable"}}{\eqn{Cov(z_t, z_s) = \alpha L_t
      L_s'} for rows \eqn{t \ne s} of a cluster: a common correlation
      \eqn{\alpha} between the same components of any two rows' whitened
      residuals, estimated by moments, \eqn{\hat\alpha = \sum_{t < s} e_t'e_s
      / ((J - 1) N_p - q)} over the \eqn{N_p} pairs of rows within clusters
      (\eqn{q} the number of parameters), and kept inside the range where
      the working covariance is positive definite. Clusters of one row give
      \eqn{\alpha = 0}.}
  }
  The scale is 1. The fit runs Fisher scoring, \eqn{\alpha} re-estimated
  before every step, with the tolerance and iterations of
  \code{vemo_control(tol, maxit)}; the per-cluster sums run in the compiled
  core in blocks of clusters on \code{vemo_control(threads = )} (the same
  numbers on any number of threads).

  \strong{Covariances.} The robust covariance is \eqn{B^{-1} M B^{-T}}, with
  \eqn{M} the sum over clusters of the outer products of their estimating
  functions and \eqn{B} minus the derivative of the estimating function at
  the estimate (\eqn{\alpha} held): under independence the likelihood's
  observed information, so that the robust covariance is
  \code{sandwich::vcovCL(polr_fit, cluster = ~ id, type = "HC0", cadjust =
  FALSE)} and the naive one (the inverse of \eqn{B}'s symmetric part)
  \code{vcov(polr_fit)}.

  \strong{Coefficients.} \code{coef()} gives the slopes and then the
  thresholds, named \code{"a|b"} after the levels they separate (the
  order of \code{vcov(polr_fit)}); the fit's \code{beta} and \code{zeta}
  hold them apart. \code{start} of \code{vemo} is in the same order.

  \strong{Methods.} \code{anova} gives Wald chi-square tests of each term's
  slopes (all other terms in the model), \code{drop1} the same tests for
  the terms that can be dropped. \code{QIC} takes the multinomial log-likelihood as the
  quasi-likelihood and the independence model's information at the
  estimate for the trace term (QIC, QICu, CIC and RJ as for other fits).
  broom's \code{tidy} labels the slopes \code{"coefficient"} and the
  thresholds \code{"scale"}, as it labels \code{polr}'s; \code{glance}
  gives the counts, \eqn{\alpha} and the iterations, \code{augment} the
  data (or \code{newdata}) with the most probable level \code{.fitted}
  (\code{NA} in rows the fit left out). \code{residuals} and \code{plot}
  refuse: an ordered response has no residuals on one scale. emmeans follows its
  protocol of cumulative-link models: \code{mode = "latent"} (the default),
  \code{"linear.predictor"}, \code{"cum.prob"}, \code{"exc.prob"},
  \code{"prob"} and \code{"mean.class"}, on the robust covariance unless
  \code{vcov.type = "naive"}.

  \strong{Not available} (refused by name): \code{weights}, \code{cluster}
  (workers), data in chunks or shards, \code{dropout}, \code{R},
  \code{alpha} and \code{fix.alpha}, \code{scale.fix}, the other working
  correlations, the small-sample and jackknife covariance types,
  \code{anova} of several fits, \code{residuals},
  \code{plot}. There is no likelihood: \code{logLik} points to \code{QIC}.
}
\value{
  \code{cumulative} returns an object of class \code{"vemo_cumulative"}.
  \code{vemo} with it returns an object of class \code{"vemo_ordinal"}, a
  list with \code{coefficients}, \code{beta}, \code{zeta}, \code{vcov}
  (robust), \code{naive}, \code{alpha}, \code{corstr}, \code{family},
  \code{levels}, \code{iterations}, \code{converged}, \code{nobs},
  \code{n_clusters}, \code{cluster_sizes} and \code{call}, among others.
}
\seealso{\code{\link{vemo}}, \code{\link{QIC}}.}
\examples{
set.seed(1)
d <- data.frame(id = rep(1:60, each = 3), x = rnorm(180))
d$y <- cut(d$x + rep(rnorm(60), each = 3) + rlogis(180), c(-Inf, -1, 0.5, 2, Inf),
           labels = c("low", "mid", "high", "top"), ordered_result = TRUE)
f <- vemo(y ~ x, data = d, id = id, family = "cumulative", corstr = "exchangeable")
summary(f)
predict(f, newdata = data.frame(x = c(-1, 0, 1)))
}
