\name{vemo-methods}
\alias{vemo-methods}
\alias{print.vemo}
\alias{summary.vemo}
\alias{print.summary.vemo}
\alias{coef.vemo}
\alias{vcov.vemo}
\alias{confint.vemo}
\alias{fitted.vemo}
\alias{residuals.vemo}
\alias{predict.vemo}
\alias{nobs.vemo}
\alias{anova.vemo}
\alias{QIC}
\alias{QIC.vemo}
\alias{plot.vemo}
\title{Methods for vemo fits}
\description{
  Printing, summaries, estimates and covariances, intervals, fitted values,
  residuals, predictions, Wald tests and the model-selection criterion of
  fits made by \code{\link{vemo}}. \code{update} works through the default
  method. Tests and intervals use the robust (sandwich) covariance.
}
\usage{
\method{print}{vemo}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vemo}(object, ...)
\method{print}{summary.vemo}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)
\method{coef}{vemo}(object, ...)
\method{vcov}{vemo}(object, type = c("robust", "naive"), complete = TRUE, ...)
\method{confint}{vemo}(object, parm, level = 0.95, ...)
\method{fitted}{vemo}(object, ...)
\method{residuals}{vemo}(object, type = c("response", "pearson", "working", "deviance"), ...)
\method{predict}{vemo}(object, newdata, type = c("link", "response"), se.fit = FALSE,
        na.action = stats::na.pass, ...)
\method{nobs}{vemo}(object, ...)
\method{anova}{vemo}(object, ...)
QIC(object, ...)
\method{QIC}{vemo}(object, ...)
\method{plot}{vemo}(x, bins = 12L, n_grid = 200L, main = NULL, ...)
}
\arguments{
  \item{x, object}{a fit of \code{\link{vemo}} (for \code{print.summary.vemo},
    its summary).}
  \item{digits}{significant digits printed, a whole number from 0 to 22.}
  \item{signif.stars}{whether to print significance stars (\code{TRUE} or
    \code{FALSE}).}
  \item{type}{\code{vcov}: the sandwich (\code{"robust"}) or the model-based
    (\code{"naive"}) covariance. \code{residuals}: \code{"response"}
    \eqn{y - \mu}, \code{"pearson"} \eqn{(y - \mu)\sqrt{w / V(\mu)}} or
    \code{"working"} \eqn{(y - \mu) / (d\mu/d\eta)} or \code{"deviance"} (the
    signed roots of the family's deviance contributions, as \code{glm} gives them).
    \code{predict}: the
    linear predictor or the mean.}
  \item{complete}{\code{TRUE} gives rows and columns of \code{NA} for aliased
    coefficients, \code{FALSE} leaves them out.}
  \item{parm}{names or numbers of the coefficients (default all).}
  \item{level}{confidence level.}
  \item{newdata}{optional data frame of new rows; offsets of the model are
    evaluated in it.}
  \item{se.fit}{\code{TRUE} adds robust standard errors (delta method on the
    response scale).}
  \item{na.action}{what to do with missing values in \code{newdata}: a
    function such as \code{na.omit} or its name.}
  \item{bins}{\code{plot}: with more distinct lags than this, the empirical
    correlations are pooled into this many groups of lags (a whole number of
    at least 1).}
  \item{n_grid}{\code{plot}: points on the fitted curve (a whole number of
    at least 1).}
  \item{main}{\code{plot}: title, a character string or an expression
    (default: the working correlation).}
  \item{\dots}{\code{anova} and \code{QIC}: further fits to compare; ignored
    otherwise.}
}
\details{
  \code{summary} tabulates the estimates with their naive and robust standard
  errors and the robust \eqn{z} statistics and two-sided normal p-values, and
  reports the scale, the working-correlation parameter, the number of
  iterations and convergence.

  \code{anova} with one fit tests each term of the model: the robust Wald
  statistic \eqn{b' V^{-1} b} of the term's coefficients, all other terms
  staying in the model, against a \eqn{\chi^2} distribution with as many
  degrees of freedom as the term has coefficients. With several fits (of the
  same response and observations, each one's coefficients contained in the
  next one's) it sorts them by size and tests the coefficients that each fit
  adds to the one before, with the robust covariance of the larger fit.

  \code{QIC} returns the estimating-equations analogue of AIC that the engine
  computes from the last iteration: \eqn{-2 Q + 2\,\mathrm{tr}(M H^{-1})},
  \eqn{Q} the quasi-likelihood of the fitted means (for the Gaussian family
  \eqn{N \log(\mathrm{RSS}/N)} in place of \eqn{-2Q}), \eqn{H} the
  model-based information and \eqn{M} the middle of the sandwich, both
  without the scale. Smaller is better; with several fits a data frame.
  Prior weights do not enter \eqn{Q}.
}
\value{
  \code{print} methods return their argument invisibly. \code{summary}
  returns an object of class \code{"summary.vemo"} whose \code{coefficients}
  is the table. \code{anova} returns an \code{"anova"} data frame,
  \code{confint} a matrix with a row per coefficient, \code{predict} a vector
  or, with \code{se.fit = TRUE}, a list of \code{fit} and \code{se.fit}.
  \code{fitted}, \code{residuals} and \code{predict} follow the rows of the
  data (padded for \code{na.exclude}). \code{plot} draws the working
  correlation implied by the fit against the empirical correlation of the
  Pearson residuals by time lag (Markov models per the user's time unit,
  the unstructured model by lag in positions) and returns both invisibly.
}
\seealso{\code{\link{vemo}}}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  epil <- MASS::epil
  fit <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject,
              family = poisson, corstr = "exchangeable")
  print(fit)
  print(summary(fit))
  print(coef(fit))
  print(vcov(fit, type = "naive"))
  print(confint(fit))
  print(head(residuals(fit, type = "pearson")))
  print(predict(fit, newdata = epil[1:4, ], type = "response", se.fit = TRUE))
  print(nobs(fit))
  print(anova(fit))
  small <- update(fit, . ~ . - lage - V4)
  print(anova(small, fit))
  print(QIC(small, fit))
}
if (requireNamespace("nlme", quietly = TRUE)) {
  ar <- vemo(distance ~ age + Sex, data = nlme::Orthodont, id = Subject,
             time = age, corstr = "markov")
  plot(ar)
}
}
\keyword{models}
