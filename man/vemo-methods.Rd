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
\alias{drop1.vemo}
\alias{logLik.vemo}
\alias{plot.vemo}
\title{Methods for vemo fits}
\description{
  Printing, summaries, estimates and covariances, intervals, fitted values,
  residuals, predictions, Wald tests and the model-selection criterion of
  fits made by \code{\link{vemo}}. \code{update} works through the default
  method. Tests and intervals use the robust (sandwich) covariance with the
  normal reference unless \code{type} and \code{df} ask for another (a
  small-sample \code{type} brings t on \eqn{K - p} with it); the
  covariance types are defined in \code{\link{vemo-inference}}, the
  criteria in \code{\link{QIC}}.
}
\usage{
\method{print}{vemo}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vemo}(object, type = "robust", df = NULL, ...)
\method{print}{summary.vemo}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)
\method{coef}{vemo}(object, ...)
\method{vcov}{vemo}(object, type = c("robust", "naive", "df", "md", "kc", "fg", "mbn",
     "jackknife", "jackknife1"), complete = TRUE, b = 0.75, d = 2, r = 1,
     weights = c("estimated", "known"), ...)
\method{confint}{vemo}(object, parm, level = 0.95, type = "robust", df = NULL, ...)
\method{fitted}{vemo}(object, ...)
\method{residuals}{vemo}(object, type = c("response", "pearson", "working", "deviance"), ...)
\method{predict}{vemo}(object, newdata, type = c("link", "response"), se.fit = FALSE,
        na.action = stats::na.pass, vcov.type = "robust", ...)
\method{nobs}{vemo}(object, ...)
\method{anova}{vemo}(object, ..., type = "robust", test = c("Chisq", "F"), df = NULL)
\method{drop1}{vemo}(object, scope, type = "robust", test = c("Chisq", "F"), ...)
\method{logLik}{vemo}(object, ...)
\method{plot}{vemo}(x, which = 4L, bins = 12L, n_grid = 200L, main = NULL,
     ask = length(which) > 1L && prod(graphics::par("mfcol")) < length(which) &&
       grDevices::dev.interactive(), ...)
}
\arguments{
  \item{x, object}{a fit of \code{\link{vemo}} (for \code{print.summary.vemo},
    its summary).}
  \item{digits}{significant digits printed, a whole number from 0 to 22.}
  \item{signif.stars}{whether to print significance stars (\code{TRUE} or
    \code{FALSE}).}
  \item{type}{\code{vcov}, \code{summary}, \code{confint}, \code{anova} and \code{drop1}:
    the covariance, one of \code{"robust"} (the sandwich), \code{"naive"}
    (model-based), \code{"df"}, \code{"md"}, \code{"kc"}, \code{"fg"},
    \code{"mbn"}, \code{"jackknife"} and \code{"jackknife1"} (see
    \code{\link{vemo-inference}}). \code{residuals}: \code{"response"}
    \eqn{y - \mu}, \code{"pearson"} \eqn{(y - \mu)\sqrt{w / V(\mu)}} or
    \code{"working"} \eqn{(y - \mu) / (d\mu/d\eta)} or \code{"deviance"} (the
    signed roots of the family's deviance contributions, as \code{glm} gives them).
    \code{predict}: the
    linear predictor or the mean.}
  \item{weights}{fits with dropout weights (\code{vemo(dropout = )}) only:
    \code{"estimated"} (the default), the robust covariance that allows for
    the estimation of the staying model, or \code{"known"}, the weighted
    fit's own covariances, the weights taken as known. With estimated weights
    the types \code{"robust"}, \code{"naive"} and \code{"df"} are given and
    the others refused; with known weights every type is that of the
    weighted fit. Other fits ignore it. \code{summary}, \code{confint},
    \code{anova} and \code{tidy} hand it on.}
  \item{b}{the bound of the Fay-Graubard correction, inside (0, 1).}
  \item{d, r}{the constants of the Morel-Bokossa-Neerchal correction
    (\code{d > 0}).}
  \item{df}{the reference of Wald statistics: \code{"normal"}, \code{"t"}
    with \eqn{K - p} degrees of freedom (clusters less estimable
    coefficients), \code{"satterthwaite"} (t with each coefficient's
    Satterthwaite degrees of freedom under the covariance \code{type}, one of
    \code{"robust"}, \code{"df"}, \code{"md"}, \code{"kc"}, \code{"fg"} and
    \code{"mbn"}; see \code{\link{vemo-inference}}), or a positive number of
    degrees of freedom of a t. \code{NULL} (the default) is \code{"normal"}
    for the types \code{"robust"} and \code{"naive"} and \code{"t"} for the
    others (\code{"normal"} when there are no more clusters than
    coefficients). \code{anova}: the denominator of \code{test = "F"}, by
    default \code{"t"} for every type.}
  \item{scope}{\code{drop1}: the terms to test, a formula such as
    \code{~ x1 + x2} or their labels; by default every term that can be
    dropped with the model's other terms kept (\code{\link{drop.scope}}).}
  \item{test}{\code{anova} and \code{drop1}: \code{"Chisq"} refers the Wald statistic
    \eqn{W} to \eqn{\chi^2_q}; \code{"F"} refers \eqn{W/q} to \eqn{F} on
    \eqn{(q, K - p)} degrees of freedom, \eqn{K - p} of the larger fit (or the
    denominator \code{df} asks for; with \code{df = "satterthwaite"} the
    statistic and its denominator are those of the Hotelling
    \eqn{T^2} approximation, see \code{\link{vemo-inference}}).}
  \item{vcov.type}{\code{predict}: the covariance of the standard errors, a
    \code{type} as above.}
  \item{complete}{\code{TRUE} gives rows and columns of \code{NA} for aliased
    coefficients, \code{FALSE} leaves them out.}
  \item{parm}{names or numbers of the coefficients (default all).}
  \item{level}{confidence level.}
  \item{newdata}{optional data frame of new rows; offsets of the model are
    evaluated in it.}
  \item{se.fit}{\code{TRUE} adds standard errors from \code{vcov.type} (delta method on the
    response scale).}
  \item{na.action}{what to do with missing values in \code{newdata}: a
    function such as \code{na.omit} or its name.}
  \item{which}{\code{plot}: the panels to draw, distinct numbers from 1 to 4:
    1 the Pearson residuals against the fitted values, 2 against time (the
    positions within the cluster when the model has no time), 3 their normal
    quantile plot, 4 the working correlation (the default, the picture of
    earlier versions). \code{which = 1:4} draws all four.}
  \item{ask}{\code{plot}: whether to ask before each new page (by default
    when several panels do not fit the page of an interactive device).}
  \item{bins}{\code{plot}: with more distinct lags than this, the empirical
    correlations are pooled into this many groups of lags (a whole number of
    at least 1).}
  \item{n_grid}{\code{plot}: points on the fitted curve (a whole number of
    at least 1).}
  \item{main}{\code{plot}: title of every panel drawn, a character string or
    an expression (default: the panel's name; panel 4, the working
    correlation).}
  \item{\dots}{\code{anova}: further fits to compare; \code{summary},
    \code{confint} and \code{predict}: \code{b}, \code{d} and \code{r} for
    \code{vcov}; \code{plot}: graphical parameters. Any other argument a
    method does not use gives a warning (see Unused arguments).}
}
\details{
  \code{summary} tabulates the estimates with their naive and robust standard
  errors and the robust \eqn{z} statistics and two-sided normal p-values
  (with \code{type} or \code{df} given: the standard errors of that type and
  \eqn{z} or \eqn{t} statistics with their p-values, and print says which;
  with \code{df = "satterthwaite"} a column \code{df} holds each
  coefficient's degrees of freedom), and
  reports the scale, the working-correlation parameter, the number of
  iterations and convergence. Its \code{QIC} is the value
  \code{QIC(fit)["QIC"]} gives (free of the units of \eqn{y}); the engine's
  own selection criterion stays in \code{fit$criterion} and is not printed.
  A fit that keeps no rows (data in chunks or shards) prints no QIC.

  \code{anova} with one fit tests each term of the model: the robust Wald
  statistic \eqn{b' V^{-1} b} of the term's coefficients, all other terms
  staying in the model, against a \eqn{\chi^2} distribution with as many
  degrees of freedom as the term has coefficients. With several fits (of the
  same response and observations, each one's coefficients contained in the
  next one's) it sorts them by size and tests the coefficients that each fit
  adds to the one before, with the covariance of the larger fit.

  \code{drop1} tests each term of \code{scope} in the same way as
  \code{anova} of one fit: a Wald test of the term's coefficients on the
  covariance of \code{type}, one row per term (no refitting: the fit has no
  likelihood to compare).

  A fit of estimating equations has no likelihood: \code{logLik}, and
  \code{AIC} and \code{BIC} through it, stop with an error that points to
  \code{\link{QIC}}.
}
\section{Unused arguments}{
  Every method of the three fits (these, those of \code{\link{vemo_gaussian}}
  and \code{\link{vemo_bivariate}}, the accessors of
  \code{\link{vemo-accessors}} and the \pkg{broom}, \pkg{parameters} and
  \pkg{performance} methods of \code{\link{vemo-ecosystem}}) warns of an
  argument that reaches it and that it does not use, naming it, as in
  \code{summary(fit, tpye = "kc")}: "summary.vemo: argument 'tpye' is not
  used". It is a warning (of class \code{"vemo_unused_argument"}), not an
  error, so that code written for other models keeps running. Not warned
  of: what \code{plot} hands to the graphics; \code{use.fallback} of
  \code{nobs} (passed by \pkg{stats}); \code{parametric} of \code{tidy}
  (passed by \pkg{mice}); \code{verbose}, \code{metrics} and
  \code{estimator} of the \pkg{parameters} and \pkg{performance} methods
  (passed by those packages, which have no other use here). The
  \pkg{emmeans} and \pkg{insight} methods take whatever those packages pass
  and are not checked.
}
\value{
  \code{print} methods return their argument invisibly. \code{summary}
  returns an object of class \code{"summary.vemo"} whose \code{coefficients}
  is the table. \code{anova} and \code{drop1} return an \code{"anova"} data frame,
  \code{confint} a matrix with a row per coefficient, \code{predict} a vector
  or, with \code{se.fit = TRUE}, a list of \code{fit} and \code{se.fit}.
  \code{fitted}, \code{residuals} and \code{predict} follow the rows of the
  data (padded for \code{na.exclude}). \code{plot} draws, as panel 4, the
  working correlation implied by the fit against the empirical correlation of
  the Pearson residuals by time lag (Markov models per the user's time unit,
  the unstructured model by lag in positions) and returns both invisibly;
  panels 1 to 3 are residual diagnostics of the Pearson residuals (rows of
  weight zero left out), with a lowess smooth on 1 and 2. Without panel 4 it
  returns the residuals drawn (a data frame of \code{fitted}, \code{time}
  and \code{pearson}) invisibly.
}
\seealso{\code{\link{vemo}}, \code{\link{vemo-inference}}, \code{\link{QIC}}}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  epil <- MASS::epil
  fit <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject,
              family = poisson, corstr = "exchangeable")
  print(fit)
  print(summary(fit))
  print(summary(fit, type = "md", df = "t"))
  print(coef(fit))
  print(vcov(fit, type = "naive"))
  print(confint(fit))
  print(head(residuals(fit, type = "pearson")))
  print(predict(fit, newdata = epil[1:4, ], type = "response", se.fit = TRUE))
  print(nobs(fit))
  print(anova(fit))
  print(drop1(fit, test = "F"))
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
