\name{vemo-ecosystem}
\alias{vemo-ecosystem}
\alias{tidy.vemo}
\alias{tidy.vemo_gaussian}
\alias{tidy.vemo_bivariate}
\alias{glance.vemo}
\alias{glance.vemo_gaussian}
\alias{glance.vemo_bivariate}
\alias{augment.vemo}
\alias{augment.vemo_gaussian}
\alias{augment.vemo_bivariate}
\alias{recover_data.vemo}
\alias{recover_data.vemo_gaussian}
\alias{emm_basis.vemo}
\alias{emm_basis.vemo_gaussian}
\alias{recover_data.vemo_bivariate}
\alias{emm_basis.vemo_bivariate}
\alias{model_parameters.vemo}
\alias{model_parameters.vemo_gaussian}
\alias{model_parameters.vemo_bivariate}
\alias{model_performance.vemo}
\alias{model_performance.vemo_gaussian}
\alias{model_performance.vemo_bivariate}
\alias{r2.vemo}
\alias{r2.vemo_gaussian}
\alias{r2.vemo_bivariate}
\alias{print.vemo_r2}
\alias{get_statistic.vemo}
\alias{get_statistic.vemo_gaussian}
\alias{get_statistic.vemo_bivariate}
\alias{get_df.vemo}
\alias{get_df.vemo_gaussian}
\alias{get_df.vemo_bivariate}
\alias{is_converged.vemo}
\alias{is_converged.vemo_gaussian}
\alias{is_converged.vemo_bivariate}
\alias{get_loglikelihood.vemo_gaussian}
\alias{get_loglikelihood.vemo_bivariate}
\title{Tidy tables, marginal means and parameter tables of vemo fits}
\description{
  Methods that let other packages read fits of \code{\link{vemo}},
  \code{\link{vemo_gaussian}} and \code{\link{vemo_bivariate}}:
  \code{tidy}, \code{glance} and \code{augment} of the \pkg{generics} package
  (re-exported by \pkg{broom}), the reference-grid methods of \pkg{emmeans},
  \code{model_parameters} of \pkg{parameters}, \code{model_performance} and
  \code{r2} of \pkg{performance} and the \pkg{insight} generics that need a method. Each is
  registered when its package is loaded; none of these packages is needed to
  install or use \pkg{vemo}. The tables also make \code{mice::pool} work
  over fits to multiply imputed data.
}
\usage{
\method{tidy}{vemo}(x, conf.int = FALSE, conf.level = 0.95, type = NULL, df = NULL,
        exponentiate = FALSE, effects = "fixed", ...)
\method{tidy}{vemo_gaussian}(x, effects = "fixed", conf.int = FALSE, conf.level = 0.95,
        type = NULL, exponentiate = FALSE, df = NULL, ...)
\method{tidy}{vemo_bivariate}(x, effects = "fixed", conf.int = FALSE, conf.level = 0.95,
        type = NULL, exponentiate = FALSE, ...)
\method{glance}{vemo}(x, ...)
\method{glance}{vemo_gaussian}(x, ...)
\method{glance}{vemo_bivariate}(x, ...)
\method{augment}{vemo}(x, newdata = NULL, type.predict = c("link", "response"),
        type.residuals = c("deviance", "response", "pearson", "working"),
        se_fit = FALSE, ...)
\method{augment}{vemo_gaussian}(x, newdata = NULL, se_fit = FALSE, ...)
\method{augment}{vemo_bivariate}(x, newdata = NULL, se_fit = FALSE, ...)
\method{recover_data}{vemo}(object, ...)
\method{recover_data}{vemo_gaussian}(object, ...)
\method{emm_basis}{vemo}(object, trms, xlev, grid, ..., vcov.type = NULL, mode = NULL)
\method{emm_basis}{vemo_gaussian}(object, trms, xlev, grid, ..., vcov.type = NULL, mode = NULL)
\method{recover_data}{vemo_bivariate}(object, ...)
\method{emm_basis}{vemo_bivariate}(object, trms, xlev, grid, ..., vcov.type = NULL)
\method{model_parameters}{vemo}(model, ci = 0.95, exponentiate = FALSE, ...)
\method{model_parameters}{vemo_gaussian}(model, ci = 0.95, exponentiate = FALSE, ...)
\method{model_parameters}{vemo_bivariate}(model, ci = 0.95, exponentiate = FALSE, ...)
\method{model_performance}{vemo}(model, ...)
\method{model_performance}{vemo_gaussian}(model, ...)
\method{model_performance}{vemo_bivariate}(model, ...)
\method{r2}{vemo}(model, ...)
\method{r2}{vemo_gaussian}(model, ...)
\method{r2}{vemo_bivariate}(model, ...)
\method{print}{vemo_r2}(x, digits = 3L, ...)
\method{get_statistic}{vemo}(x, ...)
\method{get_statistic}{vemo_gaussian}(x, ...)
\method{get_statistic}{vemo_bivariate}(x, ...)
\method{get_df}{vemo}(x, ...)
\method{get_df}{vemo_gaussian}(x, ...)
\method{get_df}{vemo_bivariate}(x, ...)
\method{is_converged}{vemo}(x, ...)
\method{is_converged}{vemo_gaussian}(x, ...)
\method{is_converged}{vemo_bivariate}(x, ...)
\method{get_loglikelihood}{vemo_gaussian}(x, ...)
\method{get_loglikelihood}{vemo_bivariate}(x, ...)
}
\arguments{
  \item{x, object, model}{a fit.}
  \item{conf.int}{whether to add the Wald interval (\code{conf.low},
    \code{conf.high}).}
  \item{conf.level, ci}{confidence level, a number between 0 and 1.}
  \item{type}{the covariance of the coefficients, one of the types the
    fit's \code{vcov} method takes (\code{vemo}: \code{"robust"},
    \code{"naive"}, ...; the likelihood fits: \code{"model"},
    \code{"robust"}, ...); \code{NULL} is \code{vcov}'s default (the robust
    one for \code{vemo}, the model-based one for the likelihood fits).}
  \item{df}{\code{tidy} of a \code{vemo} fit: the reference of the tests and
    intervals, as \code{df} of \code{\link{summary.vemo}} takes it
    (\code{"normal"}, \code{"t"}, \code{"satterthwaite"} or a number;
    \code{NULL} follows \code{type}); with finite degrees of freedom
    \code{statistic} is \eqn{t} and the table has a column \code{df}.
    \code{tidy} of a \code{vemo_gaussian} fit: as \code{df} of its
    \code{summary} (\code{"none"}, \code{"residual"}, \code{"satterthwaite"},
    \code{"kenward-roger"} or a number; see \code{\link{vemo_gaussian}});
    Kenward-Roger's also gives its adjusted standard errors. The covariance
    parameters' rows then have \code{df} \code{NA}.}
  \item{mode}{the degrees of freedom of the marginal means of a \code{vemo}
    fit, given to \code{emmeans()} or \code{ref_grid()} as for \code{gls}:
    \code{"asymptotic"} (infinite), \code{"df.error"} (\eqn{K - p}) or
    \code{"satterthwaite"} (each linear function's, under
    \code{vcov.type}; see \code{\link{vemo-inference}}). \code{NULL}
    follows \code{vcov.type}: infinite for the robust and naive covariances,
    \eqn{K - p} for the small-sample ones. A \code{vcov.} given does not
    change them. Of a \code{vemo_gaussian} fit: \code{"asymptotic"} (the
    default), \code{"df.error"} (\eqn{N - p}), \code{"satterthwaite"} or
    \code{"kenward-roger"} (with its adjusted covariance), as \code{df} of its
    \code{summary}.}
  \item{exponentiate}{whether the estimates are given as \eqn{e^b} (rate
    or odds ratios under a log or logit link), with the interval ends
    exponentiated. \code{tidy} keeps \code{std.error}, \code{statistic}
    and \code{p.value} those of \eqn{b}, as \pkg{broom} does for
    \code{glm}; \code{model_parameters} gives standard errors \eqn{e^b}
    times those of \eqn{b}, as \pkg{parameters} does. Only the
    coefficients are exponentiated, never the covariance parameters.}
  \item{effects}{\code{"fixed"} (the regression coefficients),
    \code{"covariance"} (the covariance parameters of \code{\link{covpar}})
    or both; with the covariance parameters the table has a column
    \code{effect}. A \code{vemo} fit has only \code{"fixed"}.}
  \item{newdata}{a data frame of new rows; without it, the model frame of the
    fit.}
  \item{type.predict}{\code{.fitted} on the scale of the linear predictor or
    of the mean.}
  \item{type.residuals}{the residuals in \code{.resid}: \code{"deviance"}
    \eqn{\mathrm{sign}(y - \mu)\sqrt{d_i}}, \eqn{d_i} the family's unit
    deviance with the prior weights, or one of the types of
    \code{\link{residuals.vemo}}.}
  \item{se_fit}{whether to add \code{.se.fit}, the standard error of
    \code{.fitted} (robust for \code{vemo} fits).}
  \item{trms, xlev, grid}{the terms, factor levels and reference grid that
    \pkg{emmeans} hands over.}
  \item{vcov.type}{the covariance of the coefficients for the marginal means,
    as \code{type} above; give it to \code{emmeans()} or \code{ref_grid()}.
    A covariance matrix, or a function of the fit that returns one, can be
    given there as \code{vcov.} instead.}
  \item{digits}{decimals printed, a whole number from 0 to 22.}
  \item{\dots}{what \pkg{emmeans} and \pkg{insight} pass on (not checked);
    the other methods warn of an argument they do not use (see
    \link{vemo-methods}), but for those the packages themselves pass.}
}
\details{
  Tests and intervals are Wald ones with the reference of the fits'
  summaries: for the robust and naive covariances the normal
  (\code{statistic} is \eqn{z}, and \pkg{emmeans} reports infinite degrees of
  freedom), for the small-sample covariances of \code{vemo} fits t on
  \eqn{K - p}, unless \code{df} (\code{mode} for \pkg{emmeans}) asks for
  another. \pkg{insight}'s \code{get_df} stays infinite (the default
  tests). Aliased coefficients are left out of the
  tables; \pkg{emmeans} marks the means that depend on them as not
  estimable. Covariance parameters have standard errors but no test.

  \code{glance} gives, for \code{vemo} fits, \code{nobs}, \code{clusters},
  \code{df.residual}, \code{scale}, \code{QIC}, \code{iterations} and
  \code{converged}; for the likelihood fits \code{nobs}, \code{clusters}
  (subjects), \code{df} (estimated parameters), \code{df.residual},
  \code{logLik}, \code{AIC}, \code{BIC}, \code{iterations} and
  \code{converged}.

  Marginal means of \code{vemo} fits are on the scale of the linear
  predictor; \code{type = "response"} in \code{emmeans()} takes them through
  the inverse link, with delta-method standard errors.
  \code{model_performance} gives \code{QIC} and \code{RMSE} (of the response
  residuals) for \code{vemo} fits and \code{AIC}, \code{BIC} and \code{RMSE}
  for the likelihood fits.

  \code{performance::r2} gives, for all three fits, the squared correlation
  of the response and the fitted mean over the rows of the fit (weighted by
  the prior weights of a \code{vemo} fit; 0 when the fitted mean is
  constant), under the name \code{R2}. Neither estimating equations nor
  the likelihood fits' correlated errors have a residual variance that the
  usual \eqn{R^2} of a linear model could divide; this one is defined for
  every fit, lies in [0, 1] and is free of the units of \eqn{y}. It
  measures how much of the response's variation the mean model tracks, not
  the fit of the working or modelled covariance.
}
\value{Tibbles (\code{tidy}, \code{glance}, \code{augment}), as
  \pkg{broom}'s own methods give them (plain data frames when \pkg{tibble} is
  not installed); \code{augment} puts the data's row names in a first column
  \code{.rownames} when they are not \code{1..n}, as \pkg{broom} does. The
  structures \pkg{emmeans}, \pkg{parameters} and \pkg{performance} expect,
  and single values for the \pkg{insight} generics.}
\seealso{\code{\link{vemo-methods}}, \code{\link{vemo-accessors}},
  \code{vignette("vemo")}}
\examples{
d <- data.frame(id = rep(1:20, each = 3), x = rep(c(0, 1, 2), 20),
                g = factor(rep(c("a", "b"), each = 30)))
d$y <- rpois(60, exp(0.2 + 0.3 * d$x + 0.4 * (d$g == "b")))
fit <- vemo(y ~ x + g, data = d, id = id, family = poisson, corstr = "exchangeable")
if (requireNamespace("generics", quietly = TRUE)) {
  print(generics::tidy(fit, conf.int = TRUE))
  print(generics::glance(fit))
}
if (requireNamespace("emmeans", quietly = TRUE))
  print(emmeans::emmeans(fit, ~ g, type = "response"))
}
\keyword{models}
