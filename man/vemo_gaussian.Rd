\name{vemo_gaussian}
\alias{vemo_gaussian}
\alias{print.vemo_gaussian}
\alias{summary.vemo_gaussian}
\alias{print.summary.vemo_gaussian}
\alias{coef.vemo_gaussian}
\alias{vcov.vemo_gaussian}
\alias{confint.vemo_gaussian}
\alias{anova.vemo_gaussian}
\alias{drop1.vemo_gaussian}
\alias{logLik.vemo_gaussian}
\alias{nobs.vemo_gaussian}
\alias{fitted.vemo_gaussian}
\alias{residuals.vemo_gaussian}
\alias{predict.vemo_gaussian}
\alias{formula.vemo_gaussian}
\alias{model.frame.vemo_gaussian}
\alias{plot.vemo_gaussian}
\title{Gaussian likelihood fits with structured or unstructured covariance}
\description{
  Fits a linear model to clustered or longitudinal Gaussian responses by
  restricted (REML, the default) or full maximum likelihood, with the covariance of the responses of a cluster equal
  to \eqn{\sigma^2 R}{sigma2 * R}. The correlation \eqn{R} is compound
  symmetry (\code{"cs"}: every pair of a cluster has correlation \eqn{\rho}{rho}),
  the damped exponential (\code{"dec"}: observations \eqn{d} time units
  apart have correlation \eqn{\gamma^{d^\theta}}{gamma^(d^theta)}), or one of
  the structures over visits (\code{"ar1"}, \code{"toeplitz"},
  \code{"unstructured"}); \code{variance} gives a variance per group.
}
\usage{
vemo_gaussian(formula, data, id, time = NULL,
              correlation = c("cs", "dec", "ar1", "unstructured", "toeplitz"),
              subset, na.action, start = NULL, control = vemo_gaussian_control(),
              offset = NULL, method = c("REML", "ML"), fixed = NULL, variance = NULL)

\method{print}{vemo_gaussian}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vemo_gaussian}(object, type = NULL, df = NULL, ...)
\method{print}{summary.vemo_gaussian}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{vemo_gaussian}(object, ...)
\method{vcov}{vemo_gaussian}(object, type = c("model", "robust", "observed", "kenward-roger"), ...)
\method{confint}{vemo_gaussian}(object, parm, level = 0.95, type = NULL, df = NULL, ...)
\method{anova}{vemo_gaussian}(object, ..., df = NULL)
\method{drop1}{vemo_gaussian}(object, scope, test = c("LRT", "Wald"), ...)
\method{logLik}{vemo_gaussian}(object, ...)
\method{nobs}{vemo_gaussian}(object, ...)
\method{fitted}{vemo_gaussian}(object, ...)
\method{residuals}{vemo_gaussian}(object,
        type = c("response", "pearson", "normalized", "deviance", "working"), ...)
\method{predict}{vemo_gaussian}(object, newdata = NULL, se.fit = FALSE,
        type = c("marginal", "conditional"), vcov.type = NULL, ...)
\method{formula}{vemo_gaussian}(x, ...)
\method{model.frame}{vemo_gaussian}(formula, ...)
\method{plot}{vemo_gaussian}(x, bins = 12L, n_grid = 200L, main = NULL, ...)
}
\arguments{
  \item{formula}{a model formula for the mean, as in \code{\link{lm}}.}
  \item{data}{a data frame holding the variables of \code{formula}, \code{id} and \code{time}.}
  \item{id}{the cluster identifier: a column of \code{data} (unquoted or as a
    string) or a vector with one value per row; numeric, character or factor.
    Rows may come in any order: clusters are formed by identifier, not by adjacency.}
  \item{time}{optional observation times (a column of \code{data}, unquoted or
    as a string, or a vector): numeric, \code{Date} (days), date-time
    (seconds) or \code{difftime} (its units; the unit is stated in the fit's
    \code{time_units} and by \code{print}). Rows are ordered by time within a cluster, and the damped
    exponential measures distances in these units. Without \code{time} the
    rows keep their order and count as times 0, 1, 2, \dots, as in \code{\link{vemo}} (only
    their differences enter the model; the damped exponential then warns that it takes these
    positions as times).
    The damped exponential needs distinct times within each cluster. With
    \code{correlation = "unstructured"} also a factor of visits (see Details).}
  \item{correlation}{\code{"cs"} (compound symmetry), \code{"dec"} (damped
    exponential), \code{"ar1"} (\eqn{\rho^{|j - k|}}{rho^|j - k|} between the
    visits at positions \eqn{j} and \eqn{k}), \code{"toeplitz"} (a correlation
    \code{rho1}, \code{rho2}, \dots per lag of visit positions) or
    \code{"unstructured"} (a correlation \code{rho(a,b)} per pair of visits and
    a standard deviation per visit: a free covariance over the visits). See
    Details.}
  \item{variance}{\code{NULL}, or a formula \code{~ 1 | g}: a standard
    deviation per level of \code{g} (a variable of \code{data}), the first
    level's \eqn{\sqrt{\sigma^2}}{sqrt(sigma2)} and the others as ratios to it
    (parameters \code{sd[B]/sd[A]}), as \pkg{nlme}'s \code{varIdent}; with the
    visits as \code{g}, a variance per visit. With every correlation but
    \code{"dec"}; \code{"unstructured"} has its variance per visit already.}
  \item{subset, na.action}{as in \code{\link{lm}}; rows with missing values in
    any variable, including \code{id} and \code{time}, are dropped by
    \code{na.omit}. With \code{na.exclude}, \code{fitted} and \code{residuals}
    are padded back to the rows of \code{data}.}
  \item{start}{optional starting values of the correlation parameters:
    \eqn{\rho}{rho} for \code{"cs"}, \code{c(gamma, theta)} for \code{"dec"}.
    By default the best point of a small grid (and, for \code{"dec"}, the best
    exponential correlation \eqn{\theta = 1}{theta = 1}).}
  \item{control}{settings made by \code{\link{vemo_gaussian_control}}, or a list of its arguments.}
  \item{offset}{an optional offset added to the linear predictor (a column of
    \code{data} or a vector); \code{offset()} terms of \code{formula} are added
    too. The model is fitted to the response minus the offset; fitted values
    include it.}
  \item{x, object}{a fit returned by \code{vemo_gaussian}.}
  \item{digits}{significant digits to print, a whole number from 0 to 22.}
  \item{newdata}{optional data frame in which to predict the mean.}
  \item{se.fit}{\code{TRUE} returns standard errors of the predicted means as well.}
  \item{bins}{with more distinct lags than \code{bins}, the empirical
    correlations are pooled into \code{bins} groups of lags (a whole number of
    at least 1).}
  \item{n_grid}{number of lags at which the fitted correlation is drawn (a
    whole number of at least 1).}
  \item{main}{plot title, a character string or an expression.}
  \item{method}{\code{"REML"} (the default, as in \code{nlme::gls}) maximises the
    restricted likelihood, which accounts for the estimation of the regression
    coefficients in the covariance parameters; \code{"ML"} the likelihood. The
    printed fit names the method.}
  \item{fixed}{an optional named numeric vector holding correlation
    parameters (\code{rho}; \code{gamma}, \code{theta}; the names of the
    structures over visits and the ratios of \code{variance}) at the given values
    instead of estimating them, under either method; for example
    \code{fixed = c(theta = 1)} fits the exponential correlation. Held
    parameters have no standard error and do not count in the degrees of
    freedom. \eqn{\sigma^2}{sigma2} is always estimated.}
  \item{type}{for \code{predict}: \code{"marginal"} or \code{"conditional"}
    (see Prediction). For \code{summary} and \code{confint} (and
    \code{tidy}, see \link{vemo-ecosystem}): the covariance of the
    coefficients their standard errors come from, any type \code{vcov} takes
    (\code{NULL}: \code{vcov}'s default); \code{"robust"} gives the robust
    standard errors and the summary's heading says so. The covariance
    parameters keep the standard errors of the information. For \code{vcov}: \code{"model"} (the default) gives the
    generalized least-squares covariance of the coefficients,
    \eqn{s^2 (X'R^{-1}X)^{-1}}{s2 (X' R^-1 X)^-1} (see Details), under both methods;
    \code{"observed"} the coefficients' block of the inverse of the whole
    observed information in \eqn{\beta}{beta}, \eqn{\sigma^2}{sigma2} and the
    correlation parameters (under REML, the information whose block of the
    covariance parameters is the restricted one);
    \code{"robust"} the cluster sandwich
    \eqn{A^{-1} \sum_k X_k'V_k^{-1}r_k r_k'V_k^{-1}X_k A^{-1}}{A^-1 (sum_k X_k' V_k^-1 r_k r_k' V_k^-1 X_k) A^-1},
    \eqn{A = \sum_k X_k'V_k^{-1}X_k}{A = sum_k X_k' V_k^-1 X_k}, around the
    generalized least-squares estimate at the fitted covariance \eqn{V_k}, which
    stays valid when the covariance model is wrong; \code{"kenward-roger"}
    (REML fits) the model-based covariance with Kenward and Roger's
    small-sample adjustment, the one behind \code{df = "kenward-roger"}. For \code{residuals}:
    \code{"response"} (the default) \eqn{y - X\hat\beta}{y - X beta};
    \code{"pearson"} divided by the fitted standard deviation of each row;
    \code{"normalized"} each cluster's residuals (its rows in time order)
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
  \item{df}{for \code{summary}, \code{confint}, \code{anova} of one fit (and
    \code{tidy}, see \link{vemo-ecosystem}): the reference distribution of the
    Wald tests and intervals. \code{NULL} or \code{"none"} (the default): the
    normal (z tests, chi-squared tests of terms); \code{"residual"}: t (and F)
    with \eqn{N - p}{N - p} degrees of freedom; a positive number: t with that
    many; \code{"satterthwaite"} and \code{"kenward-roger"}: each
    coefficient's (and each term's) approximate degrees of freedom, see
    Degrees of freedom. The approximations are defined for the model-based
    covariance only (\code{type} \code{NULL} or \code{"model"}), and
    \code{"kenward-roger"} for REML fits only; other requests are refused by
    name. \code{summary} then has a \code{df} column, and \code{anova(fit, df = )}
    gives F tests with a \code{Den.Df} column. A comparison of several fits
    takes no \code{df}. emmeans takes the same choice through its \code{mode}
    argument: \code{"asymptotic"} (the default), \code{"df.error"}
    (\eqn{N - p}{N - p}), \code{"satterthwaite"}, \code{"kenward-roger"}.}
  \item{parm, level}{for \code{confint}: the coefficients (names or
    numbers; all by default) and the confidence level of the Wald
    intervals (on the normal, or on the t of \code{df}).}
  \item{\dots}{further arguments, passed to \code{\link{plot.default}} by the
    \code{plot} method; for \code{anova}, further fits to compare. The other methods warn of any
    argument they do not use, naming it (see \link{vemo-methods}).}
}
\details{
  For given correlation parameters, the maximum-likelihood \eqn{\beta}{beta}
  is the generalized least-squares estimate and \eqn{\sigma^2}{sigma2} the
  mean of the generalized squared residuals (divisor \eqn{N}, the number of
  observations). These are profiled out, and the profile log-likelihood is
  maximised over the correlation parameters within their ranges with the
  compiled score and observed Hessian: a quasi-Newton search followed by
  Newton steps that confirm the optimum.

  With \code{method = "REML"} the restricted log-likelihood
  \deqn{-\frac{1}{2}\left[(N - p)\log 2\pi + \log|V| + \log|X'V^{-1}X| + r'V^{-1}r\right]}{-1/2 [(N - p) log(2 pi) + log|V| + log|X' V^-1 X| + r' V^-1 r]}
  (the value \code{gls} reports with \code{method = "REML"}) is maximised; the
  variance divides by \eqn{N - p}{N - p}, and the compiled code gives
  \eqn{\log|X'R^{-1}X|}{log|X' R^-1 X|} with its derivatives in the
  correlation parameters. The standard errors of the coefficients are then
  \eqn{\sigma^2 (X'R^{-1}X)^{-1}}{sigma2 (X' R^-1 X)^-1}, as in \code{gls},
  and those of the covariance parameters come from the restricted
  information. REML is the default, as in \code{gls}: the better choice for
  the covariance parameters with few clusters. Likelihood-ratio comparisons
  of different mean models need \code{method = "ML"} (restricted likelihoods
  of different fixed effects are not comparable, and \code{anova} refuses
  them); the printed fit names the method.

  Ranges: \eqn{-1/(m - 1) < \rho < 1}{-1/(m - 1) < rho < 1}, \eqn{m} the largest
  cluster, for compound symmetry; \eqn{0 < \gamma < 1}{0 < gamma < 1} and
  \eqn{0 \le \theta \le}{0 <= theta <=} \code{theta_max} for the damped
  exponential. Its limiting cases are compound symmetry
  (\eqn{\theta = 0}{theta = 0}, \eqn{\rho = \gamma}{rho = gamma}) and the exponential
  correlation \eqn{\gamma^d}{gamma^d} (\eqn{\theta = 1}{theta = 1}, the
  \code{corExp} model of \pkg{nlme}); the compiled correlation uses exactly these for
  \eqn{\theta < 0.001}{theta < 0.001} and for \eqn{0.999 < \theta < 1.001}{0.999 < theta < 1.001},
  and a fit that ends there reports \eqn{\theta}{theta} as 0 or 1. Above
  \eqn{\theta = 2}{theta = 2} the damped exponential need not be positive
  definite; such values are accepted only where the correlation matrices of all
  clusters stay positive definite.

  Standard errors of the coefficients are those of generalized least squares,
  \eqn{s^2 (X'R^{-1}X)^{-1}}{s2 (X' R^-1 X)^-1} at the fitted correlation, under
  either method, with \eqn{s^2}{s2} the variance of divisor
  \eqn{N - p}{N - p}: under REML \eqn{\sigma^2}{sigma2} itself, under ML
  \eqn{N/(N - p)}{N/(N - p)} times the estimate, as \code{gls} takes them
  (\code{summary}, \code{confint}, \code{predict}, \code{tidy} and
  \pkg{emmeans} use this matrix). Those of \eqn{\sigma^2}{sigma2} and the
  correlation parameters come from the observed information under ML (the
  negative Hessian of the log-likelihood, inverted as a whole) and from the
  restricted information under REML; the coefficients and the covariance
  parameters are asymptotically independent, and \code{vcov_all} holds no
  covariance between the two. \code{vcov(fit, type = "observed")} keeps the
  coefficients' block of the inverse of the whole observed information, which
  differs where the cross terms in \eqn{\beta}{beta} and the covariance
  parameters, zero only in expectation, are large. As in \code{gls},
  \code{coef} and \code{vcov} refer to the regression coefficients;
  \code{\link{covpar}} gives the covariance parameters. \code{logLik} carries
  the number of estimated parameters, so \code{AIC} and \code{BIC} work.

  The structures over visits (\code{"ar1"}, \code{"toeplitz"},
  \code{"unstructured"}) read \code{time} as visits: whole numbers, whose
  distinct values over all the data, in increasing order, are the visits;
  a row's position is that of its visit among them, so that a missed visit
  leaves a gap (\code{"ar1"} then correlates visits \eqn{j} and \eqn{k} by
  \eqn{\rho^{|j - k|}}{rho^|j - k|}, as \pkg{nlme}'s \code{corAR1} with the
  visit position as its covariate). For \code{"unstructured"} \code{time} may
  also be a factor: the levels present in the data, in level order, are the
  visits and name the correlations (\code{rho(a,b)} by level); elsewhere a
  factor is refused. Without \code{time} the rows' order in
  their cluster gives the positions. A cluster may not repeat a visit.
  Toeplitz and unstructured correlations are kept positive definite over
  all visits (points where they are not have no likelihood); a lag that no
  cluster observes is held at 0, with a note. A pair of visits that no cluster
  observes together leaves the unstructured covariance without an estimate,
  and the fit refuses it in words unless \code{fixed} holds that pair's
  correlation. When the search in the correlations stops short of an optimum
  (at the edge of the positive-definite correlations, as with few subjects
  observed at both visits of a pair), the search is made again in partial
  correlations (the partial autocorrelations for Toeplitz), every point of
  whose box is positive definite, and the better of the two ends is kept;
  when the maximum is a singular correlation the fit has not converged and
  its message says that the data do not determine the covariance. The
  unstructured model is \pkg{nlme}'s \code{corSymm} with \code{varIdent}
  by visit. These fits, and those with \code{variance}, compute the
  likelihood, its score and its Hessian (and, under REML, the restricted
  term's) in one compiled pass per evaluation, forming each distinct block's
  inverse once for the clusters with the same visits and groups. The semivariogram (\code{variogram}) applies
  to \code{"ar1"} and \code{"toeplitz"} without variance groups, by lag in
  visit positions; conditional prediction takes the visits of
  \code{newdata}'s times and its variance groups.

  Degenerate but legal data give a warning and a note in the printed fit: a
  singular design (aliased coefficients are \code{NA} and dropped, as in
  \code{lm}), clusters of a single observation only (the correlation is not
  identified: \code{NA}), a single cluster, one distinct within-cluster time
  distance (\eqn{\theta}{theta} is held at 1), or a parameter on the boundary
  of its range (no standard error).

  The \code{plot} method draws the fitted correlation against the time lag
  beside the empirical correlation of the residuals at each lag (points whose
  size shows the number of pairs behind them), so that a poorly fitting
  correlation shows at a glance. It returns both invisibly.
}
\section{Degrees of freedom}{
  With \eqn{\theta}{theta} the estimated covariance parameters
  (\eqn{\sigma^2}{sigma2} and the correlation parameters not held),
  \eqn{\Phi(\theta) = (\sum_k X_k'\Sigma_k^{-1}X_k)^{-1}}{Phi(theta) = (sum_k X_k' Sigma_k^-1 X_k)^-1}
  and \eqn{C} the model-based covariance of \eqn{\hat\beta}{beta}
  (\eqn{\Phi}{Phi}, times \eqn{N/(N-p)}{N/(N - p)} under ML), Satterthwaite's
  degrees of freedom of a contrast \eqn{l'\beta}{l' beta} are
  \eqn{2 (l'Cl)^2 / (g'Ag)}{2 (l' C l)^2 / (g' A g)}, with
  \eqn{g_i = l'(\partial C/\partial\theta_i) l}{g_i = l' (dC/d theta_i) l} and
  \eqn{A} the fit's covariance of \eqn{\hat\theta}{theta-hat} (the inverse of the
  observed information, restricted under REML); at the estimate they do not
  depend on how \eqn{\theta}{theta} is parametrized. A term of \eqn{q} columns is
  tested by \eqn{F = W/q}{F = W / q} on the denominator
  \eqn{2E/(E - q)}{2 E / (E - q)}, \eqn{E = \sum_m \nu_m/(\nu_m - 2)}{E = sum_m nu_m / (nu_m - 2)} over
  the eigen-directions of the contrasts' covariance. Kenward and Roger's
  approximation (REML fits) replaces \eqn{\Phi}{Phi} by the adjusted covariance
  \eqn{\Phi_A = \Phi + 2\Phi\Lambda\Phi}{Phi_A = Phi + 2 Phi Lambda Phi}
  (\eqn{\Lambda}{Lambda} from the first and second derivatives of the clusters'
  covariances and the inverse of the expected restricted information) in the
  standard errors, intervals and Wald statistics, and scales the F statistic
  and its denominator degrees of freedom as Kenward and Roger (1997) give
  them. The adjustment depends on the parametrization through the second
  derivatives: compound symmetry is taken as
  \eqn{\tau^2 J + s^2 I}{tau2 J + s2 I} (linear: none), the damped
  exponential in \eqn{(\sigma^2, \gamma, \theta)}{(sigma2, gamma, theta)}, the
  structures over visits (\code{"ar1"}, \code{"toeplitz"},
  \code{"unstructured"}) and any fit with \code{variance} in
  \eqn{\sigma^2}{sigma2}, the correlations and the standard-deviation ratios,
  as \code{covpar} reports them. For compound
  symmetry with \eqn{\rho > 0}{rho > 0}, the random-intercept model, both give the
  degrees of freedom and standard errors of \pkg{lmerTest} (with
  \pkg{pbkrtest} for Kenward-Roger). The derivatives are in closed form for
  compound symmetry and the damped exponential; over visits and with
  variances by group they are central differences of each cluster's
  covariance block (clusters with the same visits and groups share them).
  Both are summed cluster by cluster. A correlation parameter that the fit
  held at 0 because no cluster holds a pair of rows for it is not part of
  \eqn{\theta}{theta}. The bivariate fit's methods take no \code{df}.
}
\section{Likelihood-ratio tests}{
  \code{anova(fit0, fit1, ...)} compares nested fits of \code{vemo_gaussian} and
  \code{vemo_bivariate} to the same responses, ordered by their numbers of
  parameters, each against the one above it, and returns a table of class
  \code{"anova"}. Nesting is checked: the smaller mean model must lie in the
  span of the larger one, and the covariance models must nest. Two
  \code{vemo_gaussian} fits on the same clusters nest when both the
  variances and the correlations do. The variances: a common variance lies
  in any variances by group, and the smaller fit's groups must join the
  larger fit's (its variance the same within each of their groups; the
  unstructured covariance has a variance per visit, so that
  \code{variance = ~ 1 | visit} lies in it, \code{~ 1 | arm} does not). The
  correlations: the same correlation with more parameters held by
  \code{fixed}; compound symmetry inside the damped exponential
  (\eqn{\theta = 0}{theta = 0}); compound symmetry and \code{"ar1"} inside
  \code{"toeplitz"}; compound symmetry, \code{"ar1"} and \code{"toeplitz"}
  inside \code{"unstructured"}, as is the damped exponential on the same
  times. The structures over visits nest only when every row has the same
  visit in both fits. A value the larger fit holds by \code{fixed} must be
  the smaller fit's value of the same parameter. Across fits, a univariate
  damped exponential with one cluster per subject and series lies inside the
  bivariate model (\eqn{\gamma_{12} = 0}{gamma12 = 0} with the two series'
  parameters equal). The test's degrees of freedom are the difference in the
  numbers of estimated parameters (of the covariance, when the fixed effects
  are the same). When the null value is on the boundary of the parameter
  space (compound symmetry inside the damped exponential, and the bivariate
  nesting) the p-value uses the 50:50 mixture of chi-squares with
  \eqn{k - 1}{k - 1} and \eqn{k} degrees of freedom, and the heading says
  so; the other nestings take the chi-squared reference. Restricted
  likelihoods (\code{method = "REML"}) are compared only between fits with
  the same fixed effects.

  Fits that are not nested (in the mean, in the covariance, or with equal
  numbers of parameters) are compared by their criteria alone: the table has
  the columns \code{Model}, \code{df}, \code{AIC}, \code{BIC} and
  \code{logLik}, in the order the fits were given, without a test, and its
  heading says why. \code{anova(fit)} of one fit gives a Wald test of each
  term of the formula (the term's estimable coefficients, all other terms in
  the model; the columns of the design that the term makes), on the
  model-based covariance (\code{vcov(fit)}) with the chi-squared reference;
  with \code{df}, F tests on the denominator degrees of freedom it gives
  (see Degrees of freedom).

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
  An object of class \code{"vemo_gaussian"}: a list with, among others,
  \code{coefficients}, \code{sigma2}, \code{corpar} (the correlation
  parameters), \code{covpar} (the matrix returned by \code{covpar}),
  \code{vcov_all} (the covariance of all estimates, that of \code{vcov} for the
  coefficients), \code{vcov_observed} (that of \code{type = "observed"}), \code{fitted.values} and
  \code{residuals} in the caller's row order, \code{converged},
  \code{iterations}, \code{notes} and the \code{call}.
}
\seealso{\code{\link{covpar}}, \code{\link{vemo_bivariate}}, \code{\link{vemo}}}
\examples{
## Chick weights (datasets): 50 chicks weighed up to 12 times.
fit <- vemo_gaussian(weight ~ Time * Diet, data = ChickWeight, id = Chick, time = Time, method = "ML")
fit
covpar(fit)

fit_dec <- vemo_gaussian(weight ~ Time * Diet, data = ChickWeight, id = Chick,
                         time = Time, correlation = "dec", method = "ML")
summary(fit_dec)
AIC(fit, fit_dec)
plot(fit_dec)

## Dental growth (nlme): the same fit as gls(..., method = "ML").
if (requireNamespace("nlme", quietly = TRUE)) {
  orth <- as.data.frame(nlme::Orthodont)
  f <- vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, time = age, method = "ML")
  g <- nlme::gls(distance ~ age + Sex, data = orth, method = "ML",
                 correlation = nlme::corCompSymm(form = ~ 1 | Subject))
  print(rbind(vemo = coef(f), gls = coef(g)))
  print(c(vemo = logLik(f), gls = logLik(g)))
  print(predict(f, newdata = data.frame(age = 10, Sex = "Female"), se.fit = TRUE))
}
}
\keyword{models}
\keyword{regression}
