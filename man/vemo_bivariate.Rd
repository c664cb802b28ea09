\name{vemo_bivariate}
\alias{vemo_bivariate}
\alias{print.vemo_bivariate}
\alias{summary.vemo_bivariate}
\alias{print.summary.vemo_bivariate}
\alias{coef.vemo_bivariate}
\alias{vcov.vemo_bivariate}
\alias{confint.vemo_bivariate}
\alias{anova.vemo_bivariate}
\alias{drop1.vemo_bivariate}
\alias{predict.vemo_bivariate}
\alias{logLik.vemo_bivariate}
\alias{nobs.vemo_bivariate}
\alias{fitted.vemo_bivariate}
\alias{residuals.vemo_bivariate}
\alias{formula.vemo_bivariate}
\alias{plot.vemo_bivariate}
\title{The bivariate damped-exponential model}
\description{
  Restricted (REML, the default) or full maximum-likelihood fit of a linear mean model to two response series
  measured at common times on each subject, with the bivariate
  damped-exponential covariance: a variance and a damped-exponential
  correlation for each series, and a cross-correlation between the series that
  may decay differently forwards and backwards in time.
}
\usage{
vemo_bivariate(formula, data, id, series, time, subset, na.action,
               start = NULL, control = vemo_bivariate_control(), offset = NULL,
               method = c("REML", "ML"))

\method{print}{vemo_bivariate}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vemo_bivariate}(object, type = NULL, ...)
\method{print}{summary.vemo_bivariate}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{vemo_bivariate}(object, ...)
\method{vcov}{vemo_bivariate}(object, type = c("model", "robust"), ...)
\method{confint}{vemo_bivariate}(object, parm, level = 0.95, type = NULL, ...)
\method{anova}{vemo_bivariate}(object, ...)
\method{drop1}{vemo_bivariate}(object, scope, test = c("LRT", "Wald"), ...)
\method{predict}{vemo_bivariate}(object, newdata = NULL, se.fit = FALSE,
        type = c("marginal", "conditional"), vcov.type = NULL, ...)
\method{logLik}{vemo_bivariate}(object, ...)
\method{nobs}{vemo_bivariate}(object, ...)
\method{fitted}{vemo_bivariate}(object, ...)
\method{residuals}{vemo_bivariate}(object,
        type = c("response", "pearson", "normalized", "deviance", "working"), ...)
\method{formula}{vemo_bivariate}(x, ...)
\method{plot}{vemo_bivariate}(x, bins = 12L, n_grid = 200L, ...)
}
\arguments{
  \item{formula}{a model formula for the mean of both series, on the data in
    long format (one row per observation); interactions with \code{series}
    give each series its own coefficients, e.g. \code{y ~ 0 + series + series:time}.}
  \item{data}{a data frame in long format.}
  \item{id}{the subject identifier: a column of \code{data} (unquoted or as a
    string) or a vector; numeric, character or factor.}
  \item{series}{which series a row belongs to: a column or vector with exactly
    two distinct values. Its first level (of the factor, or of the sorted values)
    is series 1.}
  \item{time}{observation times: numeric, \code{Date}, date-time or
    \code{difftime} (the unit is stated in the fit's \code{time_units}). Both series of a subject must be
    observed at the same, distinct times; subjects for which they are not are
    refused with an error that names them.}
  \item{subset, na.action}{as in \code{\link{lm}}.}
  \item{start}{optional starting values of the nine covariance parameters, in
    the order (or with the names) of \code{covpar}. By default they come from
    a damped-exponential fit of each series' least-squares residuals and the
    residuals' cross-correlation.}
  \item{control}{settings made by \code{\link{vemo_bivariate_control}}, or a list of its arguments.}
  \item{offset}{an optional offset added to the linear predictor (a column of
    \code{data} or a vector); \code{offset()} terms of \code{formula} are added too.}
  \item{method}{\code{"REML"} (the default) maximises the restricted likelihood, which
    accounts for the estimation of the regression coefficients in the covariance
    parameters; \code{"ML"} the likelihood. The printed fit names the method.}
  \item{x, object}{a fit returned by \code{vemo_bivariate}.}
  \item{digits}{significant digits to print, a whole number from 0 to 22.}
  \item{bins}{with more distinct lags than \code{bins}, the empirical
    correlations are pooled into groups of lags (a whole number of at least 1).}
  \item{n_grid}{number of lags at which the fitted correlations are drawn (a
    whole number of at least 1).}
  \item{newdata}{optional data frame in which to predict.}
  \item{se.fit}{\code{TRUE} returns standard errors as well.}
  \item{type}{for \code{predict}: \code{"marginal"} or \code{"conditional"}
    (see Prediction). For \code{summary} and \code{confint} (and
    \code{tidy}, see \link{vemo-ecosystem}): the covariance of the
    coefficients their standard errors come from, any type \code{vcov} takes
    (\code{NULL}: \code{vcov}'s default); \code{"robust"} gives the robust
    standard errors and the summary's heading says so. The covariance
    parameters keep the standard errors of the information. For \code{vcov}: \code{"model"} (the default) gives the
    covariance of the coefficients from the model's information;
    \code{"robust"} the cluster sandwich
    \eqn{A^{-1} \sum_k X_k'V_k^{-1}r_k r_k'V_k^{-1}X_k A^{-1}}{A^-1 (sum_k X_k' V_k^-1 r_k r_k' V_k^-1 X_k) A^-1},
    \eqn{A = \sum_k X_k'V_k^{-1}X_k}{A = sum_k X_k' V_k^-1 X_k}, around the
    generalized least-squares estimate at the fitted covariance \eqn{V_k}, which
    stays valid when the covariance model is wrong. For \code{residuals}:
    \code{"response"} (the default) \eqn{y - X\hat\beta}{y - X beta};
    \code{"pearson"} divided by the fitted standard deviation of each row;
    \code{"normalized"} each cluster's residuals (its rows of series 1, then of series 2, each in time order)
    premultiplied by the inverse of the lower Cholesky factor of its fitted
    covariance, uncorrelated with variance 1 under the model (the types of
    \code{nlme}'s \code{residuals.gls}, whose normalized residuals may take
    another square-root factor of the same covariance). \code{"deviance"} and
    \code{"working"}, which methods written for \code{glm} ask for, are the
    response residuals of this Gaussian identity-link model.}
  \item{scope}{for \code{drop1}: the terms to test, a formula such as
    \code{~ x1 + x2} or their labels; by default every term that can be
    dropped with the model's other terms kept (\code{\link{drop.scope}}).}
  \item{test}{for \code{drop1}: \code{"LRT"} (the default of ML fits) or
    \code{"Wald"} (the default, and the only test, of REML fits); see
    Likelihood-ratio tests.}
  \item{vcov.type}{for \code{predict}: the covariance of the coefficients
    behind \code{se.fit} (in conditional prediction, its
    \eqn{\mathrm{Var}(\hat\beta)}{Var(beta)} term), as \code{type} of \code{summary}.}
  \item{parm, level}{for \code{confint}: the coefficients (names or
    numbers; all by default) and the confidence level of the Wald
    intervals on the normal.}
  \item{\dots}{further arguments, passed to \code{\link{plot.default}} by the
    \code{plot} method; for \code{anova}, further fits to compare. The other methods warn of any
    argument they do not use, naming it (see \link{vemo-methods}).}
}
\details{
  A subject observed at times \eqn{t_1 < \dots < t_m}{t_1 < ... < t_m} contributes
  \eqn{2m} observations, series 1 then series 2, with covariance
  \deqn{\Sigma = \left(\begin{array}{cc} v_1 R_1 & C \\ C' & v_2 R_2 \end{array}\right),}{Sigma = [v1 R1, C; C', v2 R2],}
  \eqn{R_s}{R_s} the damped-exponential correlation
  \eqn{\gamma_s^{d^{\theta_s}}}{gamma_s^(d^theta_s)} of series \eqn{s} at
  distance \eqn{d = |t_i - t_j|}, and \eqn{C = \sqrt{v_1 v_2}\, C_0}{C = sqrt(v1 v2) C0} with
  \eqn{C_0}{C0} holding \eqn{\gamma_{12}}{gamma12} on the diagonal,
  \eqn{\gamma_{12}^{(1 + d)^{\theta_{12}}}}{gamma12^((1 + d)^theta12)} when the
  series-2 observation is the later one and
  \eqn{\gamma_{12}^{(1 + d)^{\theta_{21}}}}{gamma12^((1 + d)^theta21)} when it is the
  earlier one. The cross-correlation is positive: \eqn{0 < \gamma_{12} < 1}{0 < gamma12 < 1}.

  The likelihood of this model can have several maxima. Without \code{start},
  Fisher scoring runs from several starts: the one from the least-squares
  residuals, and three from the marginal univariate damped-exponential fits
  of each series (with the whole mean model; \eqn{\theta}{theta} estimated,
  and held at 0.5 and 0.25), each completed by the cross parameters with the
  best profile likelihood on a small grid. The estimate is the highest end
  at which the fit converged with a covariance that is not numerically
  singular for any subject; \code{fit$starts} tabulates every end (its
  log-likelihood, convergence, singularity and whether it agrees with the
  estimate), and a note says so when the starts disagree, or when one of
  them climbed higher towards covariance parameters at which some subject's
  covariance is singular (the edge of the model's valid region, not a
  proper maximum). A \code{start} given by the caller is the only start.

  By default both series must be observed at the same times on each
  subject. With \code{control = list(incomplete = TRUE)}, a subject with times
  at which only one series was observed contributes the rows and columns of
  its covariance (at its distinct times) that were observed; the likelihood,
  its score and expected information are then evaluated subject by subject
  in R.

  The coefficients and the covariance parameters are estimated by Fisher
  scoring with the expected Hessian of \eqn{-2}{-2} log-likelihood, within the
  parameters' ranges and with step halving that keeps \eqn{\Sigma}{Sigma}
  positive definite for every subject. Standard errors come from the expected
  (Fisher) information at the estimate. The compiled expected Hessian leaves out
  the terms for pairs of parameters in different blocks of \eqn{\Sigma}{Sigma} (for
  instance \eqn{v_1}{v1} with \eqn{v_2}{v2}); the fit adds them, so that both
  the steps and the standard errors rest on the complete information.

  Under \code{method = "REML"} the scoring maximises the restricted log-likelihood
  \deqn{\ell_R = \ell - \frac{1}{2}\log\det(X'\Sigma^{-1}X) + \frac{p}{2}\log(2\pi),}{l_R = l - 1/2 log det(X' Sigma^-1 X) + (p/2) log(2 pi),}
  \eqn{\ell}{l} the log-likelihood and \eqn{p} the number of coefficients, as
  \code{nlme::gls} and \code{vemo_gaussian} write it; its added term does not
  depend on the coefficients, which are generalized least squares at the
  covariance parameters, with covariance \eqn{(X'\Sigma^{-1}X)^{-1}}{(X' Sigma^-1 X)^-1}. The covariance
  parameters' standard errors come from the expected restricted information
  \eqn{\mathrm{tr}(P \Sigma_i P \Sigma_j)/2}{tr(P Sigma_i P Sigma_j) / 2},
  \eqn{P = \Sigma^{-1} - \Sigma^{-1}X(X'\Sigma^{-1}X)^{-1}X'\Sigma^{-1}}{P = Sigma^-1 - Sigma^-1 X (X' Sigma^-1 X)^-1 X' Sigma^-1}.
  \code{logLik} is then the restricted log-likelihood (with the degrees of freedom
  of the ML fit), and the printed fit says so.

  Degenerate but legal data give a warning and a note in the printed fit:
  subjects with a single time (only \eqn{v_1}{v1}, \eqn{v_2}{v2} and
  \eqn{\gamma_{12}}{gamma12} are identified), one distinct time distance
  (\eqn{\theta_1}{theta1} and \eqn{\theta_2}{theta2} are held at 1), a single
  subject, a parameter on the boundary of its range, or a fitted covariance
  that is numerically singular (a model too rich for the data).

  The \code{plot} method draws three panels: the fitted within-series
  correlations of both series and the fitted cross-correlation (against the
  signed lag, series-2 time minus series-1 time), each beside the empirical
  correlations of the residuals.
}
\section{Likelihood-ratio tests}{
  \code{anova(fit0, fit1, ...)} compares nested fits of \code{vemo_gaussian} and
  \code{vemo_bivariate} to the same responses, ordered by their numbers of
  parameters, each against the one above it, and returns a table of class
  \code{"anova"}. Nesting is checked: the smaller mean model must lie in the
  span of the larger one, and the covariance models must nest: two
  bivariate fits of the same covariance model (the same subjects, series,
  times and held parameters), whose mean models then decide; the
  \code{vemo_gaussian} structures nested as \code{?vemo_gaussian} lists; or a
  univariate damped exponential with one cluster per subject and series
  inside the bivariate model (\eqn{\gamma_{12} = 0}{gamma12 = 0} with the
  two series' parameters equal). When the null value is on the boundary of
  the parameter space (compound symmetry inside the damped exponential, and
  the last case) the p-value uses the 50:50 mixture of
  chi-squares with \eqn{k - 1}{k - 1} and \eqn{k} degrees of freedom, and the
  heading says so. Restricted likelihoods (\code{method = "REML"}) are
  compared only between fits with the same fixed effects.

  Fits that are not nested (in the mean, in the covariance, or with equal
  numbers of parameters) are compared by their criteria alone: the table has
  the columns \code{Model}, \code{df}, \code{AIC}, \code{BIC} and
  \code{logLik}, in the order the fits were given, without a test, and its
  heading says why. \code{anova(fit)} of one fit gives a Wald test of each
  term of the formula (the term's estimable coefficients, all other terms in
  the model; the columns of the design that the term makes), on the
  model-based covariance (\code{vcov(fit)}) with the chi-squared reference.

  \code{drop1(fit)} tests each term of \code{scope}. For ML fits the default
  \code{test = "LRT"} (or \code{"Chisq"}) refits the model without the term (through
  \code{update}, in the environment of the formula) and gives the AIC of
  each fit and the likelihood ratio with its chi-squared p-value, as
  \code{drop1} of a \code{glm} with \code{test = "Chisq"}; a refit on
  fewer or more observations (missing values in the term's variables) is
  refused. \code{test = "Wald"}, the default and only test of REML fits
  (whose restricted likelihoods of different fixed effects are not
  comparable), gives the Wald tests of \code{anova(fit)} for the terms of
  \code{scope} without refitting.
}
\section{Prediction}{
  \code{predict(fit, newdata)} gives the marginal mean \eqn{X\beta}{X beta}
  (\code{se.fit}: its standard error). With \code{type = "conditional"} the
  rows of \code{newdata} whose response is \code{NA} are predicted by the best
  linear predictor given the same subject's rows of \code{newdata} that have
  a response (for the bivariate fit, those of both series):
  \eqn{\mu_P + V_{PO}V_{OO}^{-1}(y_O - \mu_O)}{mu_P + V_PO V_OO^-1 (y_O - mu_O)},
  at the fitted covariance. \code{newdata} must then hold the response and
  the fit's \code{id} (and \code{time}, \code{series}) variables; rows with a
  response return it. \code{se.fit} is then the standard error of the
  prediction error, \eqn{V_{PP} - V_{PO}V_{OO}^{-1}V_{OP} + L\,\mathrm{Var}(\hat\beta)L'}{V_PP - V_PO V_OO^-1 V_OP + L Var(beta) L'}
  with \eqn{L = X_P - V_{PO}V_{OO}^{-1}X_O}{L = X_P - V_PO V_OO^-1 X_O} (the
  covariance parameters are taken as known). A subject without observed
  responses gets the marginal mean.
}
\value{
  An object of class \code{"vemo_bivariate"}: a list with, among others,
  \code{coefficients}, \code{parm} (the nine covariance parameters),
  \code{covpar}, \code{vcov_all}, \code{fitted.values} and \code{residuals}
  in the caller's row order, \code{method}, \code{series_levels}, \code{converged},
  \code{iterations}, \code{notes}, \code{starts} (see Details) and the \code{call}.
}
\seealso{\code{\link{covpar}}, \code{\link{vemo_gaussian}}, \code{\link{abvdecmat}}}
\examples{
## Pixel intensities of lymph nodes on the left and right side of ten dogs,
## both sides scanned on the same days (nlme).
if (requireNamespace("nlme", quietly = TRUE)) {
  px <- as.data.frame(nlme::Pixel)
  fit <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog,
                        series = Side, time = day, method = "ML")
  print(summary(fit))
  print(covpar(fit))
  print(logLik(fit))
  plot(fit)
}
}
\keyword{models}
\keyword{multivariate}
