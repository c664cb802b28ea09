\name{vemo}
\alias{vemo}
\title{Marginal regression for clustered responses by estimating equations}
\description{
  Fits a marginal (population-averaged) regression model for clustered or
  longitudinal responses by generalized estimating equations, with one of
  eleven working correlations, and returns the coefficients with model-based
  (naive) and sandwich (robust) covariance matrices.
}
\usage{
vemo(formula, data, id, time = NULL, family = gaussian, corstr = "independence",
     weights = NULL, offset = NULL, subset, na.action, scale.fix = FALSE,
     start = NULL, control = vemo_control(), R = NULL, cluster = NULL, ...,
     dropout = NULL, alpha = NULL, fix.alpha = FALSE, model = FALSE)
}
\arguments{
  \item{formula}{a two-sided model formula, as for \code{\link{glm}} (a
    character string is converted). Terms \code{offset()} are allowed.}
  \item{data}{a data frame holding the variables of the model and, usually,
    \code{id} and \code{time}. Without it, variables are taken from the
    environment of the formula. Data never held whole by this process: a
    function of \code{reset} that returns successive chunks of whole
    clusters (\code{\link{vemo_chunks}}, or \code{\link{vemo_dbi}} for a
    database table or query), or \code{\link{vemo_shards}(cl, files)}, files
    that each worker reads.}
  \item{id}{cluster identifiers: a column of \code{data} given unquoted (or as
    a single string), or a vector with one value per row of \code{data}.
    Numbers, strings or a factor. Rows may come in any order: clusters are
    formed by equal identifiers, not by adjacent rows. A single string is
    always taken as the name of a column (as for \code{time},
    \code{weights} and \code{offset}); a name that is not a column of
    \code{data} is refused with the list of its columns.}
  \item{time}{optional observation times: a column of \code{data} (unquoted
    or as a string) or a vector; numeric, \code{Date} (days), date-time
    (seconds) or \code{difftime} (its units), the unit kept in the fit's
    \code{time_units} and printed. Within a cluster the
    rows are ordered by time. The Markov models use the times themselves
    (\eqn{\alpha} is per unit of these times, whatever the unit: the root search
    does not depend on it), the unstructured, unstructured-correlation and
    fixed models the rank of each distinct time, the ar1 model the times in
    waves of the smallest gap within clusters (lags are their differences:
    \eqn{\alpha} per wave is the same in any unit); the other models use them
    for ordering only. Without times the rows
    of a cluster keep their order and count as times 0, 1, 2, \dots (the
    Markov and ar1 models then warn that they take these positions as
    times). The times are given here, never as \code{waves}.}
  \item{family}{a family object, family function or family name:
    \code{gaussian} (links identity, log), \code{binomial} (logit, log,
    probit, cloglog), \code{poisson} (log, identity, sqrt), \code{Gamma}
    (inverse, log) or \code{inverse.gaussian} (1/mu^2, log), the first link
    of each being the default; for example \code{binomial(link = "log")} for
    risk ratios. \code{quasipoisson} and \code{quasibinomial} (with the links
    above) give the same fits as \code{poisson} and \code{binomial}: the
    scale \eqn{\phi} is estimated in every fit unless \code{scale.fix =
    TRUE}, which fixes it at 1 for any family. \code{quasi(variance = ,
    link = )} gives the fit of the family with that variance function and
    link: \code{"constant"} (identity, log), \code{"mu(1-mu)"} (logit, log,
    probit, cloglog), \code{"mu"} (log, identity, sqrt), \code{"mu^2"}
    (inverse, log) or \code{"mu^3"} (1/mu^2, log). The fit keeps and prints
    the family object given. Other families, links and pairs are refused.
    \code{"cumulative"} or \code{\link{cumulative}(link)}: an ordered
    response by cumulative-link estimating equations (see the section
    Ordered responses).
    See \sQuote{Links} below.}
  \item{corstr}{the working correlation: one of the names in the table below
    (unique abbreviations are accepted) or its code 1 to 11.}
  \item{weights}{optional prior weights (non-negative), as in \code{glm}: the
    variance of an observation is \eqn{\phi V(\mu) / w}. Rows of weight 0 are
    left out of the fit but get fitted values.}
  \item{offset}{optional offset added to the linear predictor, besides any
    \code{offset()} terms of the formula.}
  \item{subset}{optional expression selecting rows, as for \code{glm}.}
  \item{na.action}{what to do with missing values (default
    \code{getOption("na.action")}); \code{id}, \code{time}, \code{weights}
    and \code{offset} count as variables of the model.
    \code{\link{na.exclude}} pads fitted values and residuals with \code{NA}.}
  \item{scale.fix}{\code{TRUE} fixes the scale \eqn{\phi} at 1 in the
    model-based covariance instead of estimating it. The working correlation
    is still estimated from residuals standardised by the estimated
    dispersion, so that it stays a correlation (as other packages do).}
  \item{start}{optional start values of the coefficients, one per column of
    the design. By default the start comes from iteratively reweighted
    least-squares steps of the independence fit, stopped once they settle
    (on \eqn{10^5} rows or more, started from the fit to every tenth row); when
    these fail, from the independence fit of \code{\link{glm.fit}}. The
    estimates do not depend on the start beyond the tolerance of
    \code{control}.}
  \item{control}{settings made by \code{\link{vemo_control}} (or a list of
    its arguments).}
  \item{R}{for \code{corstr = "fixed"} only: the working correlation, a
    symmetric positive-definite matrix with unit diagonal, one row and column
    per position of the largest cluster (or, with \code{time}, per distinct
    time, in increasing order). It is used as given.}
  \item{cluster}{\code{NULL}, or a cluster made by
    \code{parallel::makeCluster()} (sockets, on this machine or across
    hosts), or one of the \pkg{snow} package's (its socket clusters, and its
    MPI clusters: \code{snow::makeMPIcluster()}, or
    \code{\link{vemo_mpi_cluster}()} under \command{mpirun}), whose workers have the same build of vemo installed: the fit
    first asks every worker for its host, process id, vemo version and
    library, and refuses a worker without vemo, with another version or
    build, or listed twice (\code{cl[c(1, 1)]}). The sorted and standardized
    data are then cut once into runs of whole clusters of about equal numbers
    of rows, one run a worker, and stay there for the fit; every iteration
    sends the workers the coefficients and the working-correlation parameter
    and adds the sums they return (the score, the information, the middle of
    the sandwich, the moment sums, the estimating-function values) in worker
    order. The estimates equal those of the fit in this process to rounding
    (about \eqn{10^{-12}} relative for converged fits), for every working
    correlation. For data the workers read themselves, see
    \code{\link{vemo_shards}}. A worker that stops
    during the fit, or does not answer within
    \code{vemo_control(worker_timeout = )} seconds, ends it with an error
    naming the worker; the cluster must then be made anew. What the fit left on the workers is removed when
    it ends.}
  \item{dropout}{\code{NULL}, or a one-sided formula of the model of staying
    in the study, such as \code{~ x + .prev}, for inverse-probability weights
    under monotone dropout (see the section Dropout weights). \code{.prev} is the previous visit's
    response. Needs \code{data} (a data frame with every planned visit as a
    row, the response \code{NA} from the dropout on) and
    \code{corstr = "independence"}; not available with \code{cluster} or
    with data in chunks or shards. It comes after \code{\dots}: give it by
    its full name.}
  \item{alpha}{with \code{fix.alpha = TRUE}, the value at which the working
    correlation's parameter is held in every iteration instead of being
    estimated: for \code{"exchangeable"}, \code{"equicorrelation"} and
    \code{"equicorrelation-raw"} inside \eqn{(-1/(n_{max} - 1), 1)}, with
    \eqn{n_{max}} the size of the largest cluster; for \code{"ar1"} in
    \eqn{(-1, 1)}, per wave; for the Markov models in \eqn{(0, 1)}, per unit
    of \code{time} (\eqn{\alpha^{|t_j - t_k|}} at gaps of any length). The
    fit is then that of \code{corstr = "fixed"} with the matrix it implies,
    with the usual scale and sandwich; print and summary show it as
    \dQuote{(held)}. \code{alpha} without \code{fix.alpha = TRUE} is
    refused: the estimates need no start value. For a whole matrix use
    \code{corstr = "fixed"} with \code{R}. Given by its full name, as
    \code{fix.alpha}.}
  \item{fix.alpha}{\code{TRUE} to hold the working correlation's parameter at
    \code{alpha} (the working correlations of one parameter only).}
  \item{model}{\code{TRUE} keeps the model frame in the fit (as
    \code{model} of \code{\link{glm}}, whose default is \code{TRUE}). The
    default keeps the fit small (about the size of the data): the methods
    that need the frame (\code{model.frame()}, \code{model.matrix()},
    \code{predict()} without new data, \code{vcov()} of the other types,
    \code{anova()}, \code{augment()}, \code{emmeans}, \code{estfun()}) rebuild
    it from the call, evaluated where the call was made, as \code{glm}'s
    methods do without their frame. What \code{model = FALSE} gives up: the
    data of the call must still be there, unchanged, when those methods run
    (a changed number of rows is an error; other changes are not seen), and
    \code{fit$model} is \code{NULL}. Fits with \code{dropout} always keep the
    frame.}
  \item{\dots}{nothing: any other argument is refused by name; \code{waves}
    with the advice to give the times as \code{time}.}
}
\details{
  In every iteration the scale \eqn{\phi} is estimated by the mean square of
  the Pearson residuals (divided by \eqn{N - p}), the working-correlation
  parameter \eqn{\alpha} from the residuals, and the coefficients take one
  Fisher-scoring step. The iterations stop when the largest change of the
  (standardized) coefficients is at most \code{control$tol}.

  The working correlations, by name and code:
  \describe{
    \item{\code{"independence"} (1)}{None (identity). \emph{Use:} the default; robust standard
      errors still account for clustering.}
    \item{\code{"exchangeable"} (2)}{One correlation \eqn{\alpha} between any two observations
      of a cluster, moment estimate from Pearson residuals. \emph{Use:} clusters without time
      order (litters, centres, families).}
    \item{\code{"markov"} (3)}{\eqn{\alpha^{|t_j - t_k|}}, root of a least-squares equation for
      the one-step predictions of consecutive observations (forward and backward). \emph{Use:}
      repeated measures whose correlation decays with the time apart, times possibly irregular.}
    \item{\code{"markov-gaussian"} (4)}{\eqn{\alpha^{|t_j - t_k|}}, root of the Gaussian
      pseudo-likelihood score of the one-step predictions (uses the scale). \emph{Use:} as
      \code{"markov"}, for roughly Gaussian residuals.}
    \item{\code{"markov-quadratic"} (5)}{\eqn{\alpha^{|t_j - t_k|}}, from the minimum of the
      standardized one-step prediction errors, transformed \eqn{x \mapsto 2x/(1+x^2)}{x ->
      2x/(1+x^2)}. \emph{Use:} as \code{"markov"}, a variant that does not use the scale.}
    \item{\code{"unstructured"} (6)}{A free covariance of the Pearson residuals between any two
      times, estimated by moments. \emph{Use:} few distinct times, many clusters.}
    \item{\code{"equicorrelation"} (7)}{Exchangeable, \eqn{\alpha} a root of an estimating
      equation built from the triangular factors of the inverse correlation, Pearson residuals.
      \emph{Use:} exchangeable data, an alternative to the moment estimate.}
    \item{\code{"equicorrelation-raw"} (8)}{As 7 on the raw residuals \eqn{y - \mu}, scale fixed
      at 1. \emph{Use:} binary responses.}
    \item{\code{"ar1"} (9)}{\eqn{\alpha^{|w_j - w_k|}} over waves \eqn{w} (positions, or
      times in waves of their smallest gap), least squares of \eqn{\alpha^{lag}} on the products of Pearson
      residuals of all pairs. \emph{Use:} equally spaced visits.}
    \item{\code{"fixed"} (10)}{The matrix \code{R}, not estimated. \emph{Use:} a correlation
      known from elsewhere.}
    \item{\code{"unstructured-correlation"} (11)}{A free correlation between any two times, unit
      diagonal, moment estimate. \emph{Use:} as 6, when the variance is \eqn{\phi V(\mu)} at
      every time.}
  }


  \bold{Markov models.} The estimating functions of the Markov models carry a
  factor \eqn{\alpha^{d-1}} for a time gap \eqn{d}, so when every gap exceeds
  one time unit \eqn{\alpha = 0} is always a (spurious) root. \code{vemo}
  therefore measures time in units of the smallest gap within clusters while
  solving, starts the search grid above 0, and reports \eqn{\alpha} per unit
  of the caller's time (\code{alpha}), together with the estimate per
  smallest gap (\code{alpha_gap}) and that gap (\code{time_unit}); the
  printed fit says which. Times must not repeat within a cluster.

  \bold{Which root.} In every pass \eqn{\alpha} (per smallest gap) is a root
  in (0, 1) of the code's estimating function \eqn{U(\alpha)}, a sum over the
  consecutive pairs of each cluster. With \eqn{\rho = \alpha^d} for a pair
  of gap \eqn{d} and Pearson residuals \eqn{g, h}, \eqn{U} is the derivative
  in \eqn{\alpha} of a criterion summed over the pairs:
  \tabular{ll}{
    \code{"markov"} \tab \eqn{-\frac{g^2 + h^2}{2} \log(1 - \rho^2) - g h \,
      \log\frac{1 + \rho}{1 - \rho}}{-(g^2 + h^2)/2 log(1 - rho^2) - g h log((1 + rho)/(1 - rho))}
      \cr
    \code{"markov-gaussian"} \tab half of \eqn{\frac{(g - \rho h)^2 + (h - \rho
      g)^2}{1 - \rho^2} + 2 \phi \log(1 - \rho^2)}{((g - rho h)^2 + (h - rho
      g)^2) / (1 - rho^2) + 2 phi log(1 - rho^2)}: \eqn{\phi} times the
      Gaussian pseudo-likelihood deviance of the forward and backward one-step
      predictions \cr
    \code{"markov-quadratic"} \tab half of \eqn{\frac{(g - \rho h)^2 + (h - \rho
      g)^2}{1 - \rho^2}}{((g - rho h)^2 + (h - rho g)^2) / (1 - rho^2)}, the
      standardized one-step prediction errors \cr
  }
  The root taken is a minimum of that criterion, where \eqn{U} crosses from
  negative to positive; a root where it crosses from positive to negative is
  a maximum, and spurious. The search evaluates \eqn{U} on the grid of
  \code{control$grid} (by default 0.01, 0.02, \dots, 0.99) and on the points
  \eqn{1 - 10^{-e}}{1 - 10^(-e)}, \eqn{e = 2.5, 3, \dots, 5, 6, 7}, dense
  near 1 where the roots lie when the typical gap spans many smallest gaps; it brackets every sign change, solves inside each bracket by
  Brent's method (which never leaves the bracket), and takes the minimum
  of the criterion (of several, the lowest, the criterion integrated along
  the points). The grid's secant iterate of \code{\link{vemo_engine_fit}} is
  kept when it lies in that bracket. With several roots \code{vemo} warns
  and lists them all in \code{alpha_roots}. Where \eqn{U} has no root in
  (0, 1) in a pass, the root of the pass before is kept (with a warning if
  that is the last pass); with no root at the start values there is no
  estimate to keep and \code{vemo} stops, saying whether \eqn{U} is
  positive throughout (the criterion falls towards \eqn{\alpha = 0}: no
  correlation) or negative. \code{vemo(cluster = )} and data in chunks run
  the same search on the workers' sums.

  \bold{\code{"markov-quadratic"} is biased on irregular times.} Its root
  \eqn{x} is mapped to \eqn{\alpha = 2x/(1 + x^2)}; that undoes the bias of
  the minimum of standardized prediction errors only for pairs one
  smallest gap apart. With gaps of several lengths its estimating function
  has a mean different from 0 at the true \eqn{\alpha}, and the estimate is
  biased however many clusters there are. Mean estimates at a true
  correlation of 0.70 per time unit, 40 clusters of 6, 200 data sets
  (\file{bench/gee_markov_roots.R}):
  \tabular{llll}{
    \bold{times} \tab \code{"markov"} \tab \code{"markov-gaussian"} \tab
      \code{"markov-quadratic"} \cr
    0, 1, \dots, 5 \tab 0.692 \tab 0.695 \tab 0.692 \cr
    gaps of 1 or 4 \tab 0.697 \tab 0.699 \tab 0.728 \cr
    drawn from the 0.01 grid of (0, 10) \tab 0.694 \tab 0.699 \tab 0.992 \cr
  }
  For irregular times use \code{"markov"} or \code{"markov-gaussian"}.

  \bold{ar1 and Markov.} Both have the correlation \eqn{\alpha^{lag}}.
  \code{"ar1"} takes discrete lags: the difference of positions within the
  cluster, or of waves (so that a missed visit leaves a gap). The waves are
  the times in units of the smallest gap within clusters, as the Markov
  models measure time, when every gap is a whole multiple of it (times in
  days, thousandths or seconds then give the same fit); whole-number times
  whose gaps are not take their gaps' greatest common divisor as the wave
  (times 0, 3, 4: waves of 1); other times are refused (use \code{"markov"}
  for irregular times). The wave's length is the fit's \code{time_unit}.
  \eqn{\alpha} minimises \eqn{\sum (r_j r_k / \phi - \alpha^{|w_j -
  w_k|})^2} over all pairs of a cluster, with \eqn{\phi} the mean square of
  the Pearson residuals over \eqn{N} (or the fixed scale). The Markov models
  take continuous times and estimate \eqn{\alpha} by estimating functions
  of one-step predictions of consecutive observations. With equally spaced
  complete visits both describe the same correlation and differ in the
  estimate of \eqn{\alpha} only. When every pair of a cluster is an even
  number of waves apart (waves 0, 2, 4, \dots, given to
  \code{\link{vemo_engine_fit}}; \code{vemo()}'s waves always have lags of
  one), the criterion takes the same values at \eqn{\alpha} and
  \eqn{-\alpha}: the sign of \eqn{\alpha} is not identified, and the
  engine reports the non-negative root.

  \bold{Unstructured model.} The working covariance between the times of
  positions \eqn{u} and \eqn{v} is the average product of the Pearson
  residuals observed at those times, divided by the number of such pairs
  less the number of coefficients; its diagonal is not scaled to one, so
  \code{alpha} holds a covariance matrix (see \code{\link{cov2cor}}), and the
  model-based covariance uses it as the working covariance (the scale is not
  applied a second time). Times must not repeat within a cluster.

  \bold{Unstructured covariance and unstructured correlation.} Code 6
  (\code{"unstructured"}) estimates a covariance: its own variance at every
  time, each element divided by its pair count less \eqn{p}, the scale not
  used. Code 11 (\code{"unstructured-correlation"}) estimates a correlation:
  unit diagonal, the element of times \eqn{u, v} the mean product of the
  Pearson residuals of the clusters observed at both, divided by the mean
  square of all Pearson residuals (over \eqn{N}), 0 for times never observed
  together; the scale \eqn{\phi} (over \eqn{N - p}) multiplies it as for the
  other correlations. On data with complete visits code 11 is the usual
  unstructured working correlation; with visits missing, its pair means
  use the clusters that have both times. The estimates differ: code 6
  weighs each time by its own residual variance. Where the variances differ
  from time to time (counts over periods of unequal length), code 11's
  estimate may not be positive definite on the way to the solution: its
  fit starts from the converged independence fit, and a fit that does not
  settle stops with an error (no estimates) rather than a warning.

  \bold{Fixed.} \code{R} is used as given in every pass; only the
  coefficients and the scale are estimated.

  \bold{Links.} The quasi-likelihood, the variance function and the range of
  the response belong to the family whatever its link: \eqn{\mu(1-\mu)} and
  responses in [0, 1] for \code{binomial}, \eqn{\mu} and non-negative
  responses for \code{poisson}, \eqn{\mu^2} and positive responses for
  \code{Gamma}, \eqn{\mu^3} and positive responses for
  \code{inverse.gaussian}, a constant for \code{gaussian} (and so for the
  quasi families of each variance function). The probit and cloglog
  means are bounded away from 0 and 1 as by \code{\link{binomial}}. The
  log-binomial, identity-Poisson and square-root-Poisson links do not keep
  the mean inside its range: their start is found from the constant mean
  (the weighted mean of the response) by \code{glm.fit}, which halves every
  step that would leave the range, so the start has every mean inside it.
  The estimating-equation iterations do not halve steps: an iterate with a
  log-binomial mean at or above 1 (or an identity-Poisson mean at or below
  0) has no variance, the estimates become non-finite and \code{vemo}
  warns that the fit failed. This happens when the maximum lies on the
  boundary (some fitted probability near 1); a start closer to the
  solution, or a Poisson working model with the log link (whose
  coefficients estimate the same log risk ratios), then serves. The
  square-root link's mean is \eqn{\eta^2}, as in \code{\link{poisson}}; the
  inverse Gaussian's 1/mu^2 link has the mean \eqn{\eta^{-1/2}}, and an
  iterate with a linear predictor at or below 0 has none (the fit then
  fails in the same way). Its start, as the Gamma family's, comes from
  steps of the independence fit from the family's own start (the response
  itself), failing that from \code{glm.fit} or from the constant mean.

  \bold{Accuracy.} The design columns are centred (when the model has an
  intercept) and scaled to unit variance before the fit, an exact
  reparametrisation; coefficients and covariances are mapped back. This
  keeps ill-conditioned designs accurate; \code{vemo_control(standardize =
  FALSE)} turns it off.

  Degenerate fits warn: a design of deficient rank (aliased coefficients are
  \code{NA}, as in \code{lm}), a single cluster (the sandwich is then not
  meaningful), clusters of one observation only (fitted as independence),
  and fits that fail or do not converge.

  \bold{Separation.} A binomial or Poisson response that the design separates
  has no fit, under any working correlation, and is refused with an error
  that names the rows and the coefficients: before the fit, a level of a
  factor (or a cell of an interaction of factors) or a column of one sign
  whose responses are all 0 (or all 1, binomial) where it is not 0, when the
  design can move those rows alone; after an engine run that ends in
  non-finite estimates, a binomial response whose fitted probabilities reach
  0 or 1. The estimates of such rows diverge for the links that reach the
  bound only at infinity; for the log-binomial at 1 and the identity-Poisson
  at 0 the fitted means reach the edge of the link's range, where the
  variance is 0. The square-root Poisson link reaches a mean of 0 inside its
  range, and a level of zero counts is fitted. Data in chunks or shards,
  which this process never holds whole, are not checked before the fit.
}
\section{Ordered responses}{
  With \code{family = "cumulative"} (or \code{cumulative("probit")},
  \code{cumulative("cloglog")}) the response is an ordered factor (a factor
  is taken in the order of its levels) and the model is \eqn{F^{-1}\{P(Y \le
  k)\} = \zeta_k - x'\beta}{F^-1(P(Y <= k)) = zeta_k - x'beta}, with
  \eqn{J - 1} thresholds and common slopes, as \code{MASS::polr} writes it.
  The working covariance of a row's cumulative indicators is their
  multinomial covariance; across rows, \code{"independence"} (the estimates
  are \code{polr}'s) or \code{"exchangeable"} (a common correlation of the
  rows' whitened residuals, estimated by moments). The fit is of class
  \code{"vemo_ordinal"}, with robust and naive covariances, \code{summary},
  \code{predict(type = "prob")}, \code{anova}, \code{confint}, \code{QIC},
  broom's \code{tidy} and emmeans. Weights, workers, chunks, dropout
  weights, a fixed or held correlation and the other working correlations
  are refused. See \code{\link{vemo-ordinal}}.
}

\section{Dropout weights}{
  With \code{dropout = ~ z}, the data hold every planned visit of every
  cluster as a row, and the response is \code{NA} from a cluster's dropout
  on. The rows are put in order of \code{id} and \code{time} (the order of
  the data within a cluster without \code{time}) before anything is dropped.
  The visits at risk are those after the first whose previous visit was
  observed; on them a logistic regression of staying (the visit observed)
  on \code{z} is fitted by \code{glm}, where \code{.prev} is the previous
  visit's response (\code{fit$dropout}). Each observed row is weighted by
  \eqn{1 / \prod_k \hat\pi_k}{1 / prod(pi_k)}, the product of its fitted
  staying probabilities up to it (1 at the first visit), times its prior
  \code{weights}; the weighted estimating equations are then solved on the
  observed rows, which gives the coefficients of \code{glm} with those
  weights. A response observed after a missing one of the same cluster
  (intermittent missingness) is refused, as are data with no dropout. The
  default robust covariance allows for the estimation of the staying
  model: each cluster's estimating function \eqn{U_i} is replaced by
  \eqn{U_i + E I^{-1} S_i}, with \eqn{S_i} the cluster's score of the
  staying model, \eqn{I} its information and \eqn{E} the derivative of
  \eqn{\sum U_i} in its parameters (the stacked sandwich of both sets of
  equations); it is no larger than the covariance with the weights taken as
  known, \code{vcov(fit, weights = "known")}, the weighted fit's own
  sandwich. The working correlation must be independence: with weights per
  visit, a working correlation over the observed visits depends on the
  dropout, and the weighted equations would no longer have mean zero.
  Methods: \code{print} and \code{summary} say how many visits were at risk
  and the range of the weights; \code{summary}, \code{confint},
  \code{anova}, \code{predict}, \code{tidy} and emmeans take the robust
  covariance with estimated weights; \code{QIC()} and the Satterthwaite
  degrees of freedom are not defined for such fits and refused (and
  \code{summary} and \code{glance} show no QIC); the covariance types other
  than \code{"robust"}, \code{"naive"} and \code{"df"} need
  \code{weights = "known"}. \code{weights(fit)} gives the weights the fit
  used (prior times inverse-probability), \code{fit$dropout_weights} the
  inverse-probability weights alone. Threads (\code{vemo_control(threads = )})
  serve as for any fit.
}
\value{
  An object of class \code{"vemo"}, a list with, among others:
  \item{coefficients}{the estimates (\code{NA} for aliased columns).}
  \item{vcov_robust, vcov_naive}{sandwich and model-based covariances of the
    estimable coefficients (see \code{\link{vcov.vemo}}).}
  \item{alpha}{the working-correlation parameter: 0 for independence, a
    number for the exchangeable, equicorrelation and Markov models (Markov:
    per unit of time; ar1: per wave), the covariance matrix by time for the
    unstructured model, the correlation matrix by time for the
    unstructured-correlation and fixed models.}
  \item{alpha_gap, time_unit}{Markov models: \eqn{\alpha} per smallest gap and
    that gap; ar1 (\code{time_unit} only): the wave's length in the units of
    \code{time} (\code{NA} without times).}
  \item{alpha_held}{with \code{fix.alpha = TRUE}: the value held, per
    smallest gap and in the engine's terms; \code{NULL} otherwise.}
  \item{alpha_roots}{Markov models: a data frame of every root of the
    estimating function in (0, 1) that the last pass's search found, in
    increasing order: \code{alpha} (per unit of time), \code{alpha_gap} (per
    smallest gap), \code{crossing} (\code{"- to +"}, a minimum of the
    criterion, or \code{"+ to -"}) and \code{chosen} (the root taken); at most
    8 rows. Its attribute \code{"search"} says how the root was found:
    \code{"kept"} (the grid's secant iterate, in the bracket of the root),
    \code{"solved"} (in the bracket) or \code{"previous"} (no root in that
    pass: the root of the pass before). Zero rows when there was none.}
  \item{scale}{the scale \eqn{\phi} (1 when fixed).}
  \item{iterations, converged}{passes made, and whether one more pass would
    have moved the coefficients by at most the tolerance.}
  \item{fitted.values, linear.predictors, y, prior.weights, offset}{in the rows
    of the model frame, the caller's order, without names (\code{fitted()},
    \code{residuals()}, \code{weights()} and \code{predict()} name them by the
    frame's row names). Only \code{linear.predictors} and \code{y} are
    stored: \code{fit$fitted.values} is formed from the linear predictor, and
    unit prior weights and a zero offset are made when asked for.}
  \item{n_clusters, cluster_sizes, nobs}{number and sizes of the clusters,
    number of observations used.}
  \item{criterion}{the engine's own model-selection criterion, which is not
    \code{\link{QIC}()} and changes with the units of \eqn{y} (see there).}
  \item{solver}{the root finder's last grid, whether its secant steps were
    restarted (the equicorrelation models; the Markov models' search needs no
    restart), and the factor by which the variances were multiplied for it.}
  \item{dropout, dropout_weights, vcov_known}{fits with \code{dropout}: the
    staying model (a \code{glm}), the inverse-probability weights of the rows
    of the model frame, and the robust covariance with the weights taken as
    known.}
  \item{row_names}{the row names of the model frame when the data set them
    (\code{NULL} for automatic ones, 1, 2, \dots).}
  \item{caller}{the environment the call was made in (a reference), where
    the methods rebuild the model frame.}
  \item{aliased, rank, corstr, family, call, formula, terms}{as their
    names say.}
  \item{model}{the model frame with \code{model = TRUE}, else \code{NULL}.}
}
\seealso{
  \code{\link{vemo_control}}, \code{\link{summary.vemo}} and the other
  methods, \code{\link{QIC}}; the engine \code{\link{vemo_engine_fit}}.
}
\examples{
## Seizure counts: Poisson model, exchangeable working correlation
if (requireNamespace("MASS", quietly = TRUE)) {
  epil <- MASS::epil
  fit <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject,
              family = poisson, corstr = "exchangeable")
  print(summary(fit))
  print(anova(fit))

  ## rows in any order give the same fit
  shuffled <- epil[sample(nrow(epil)), ]
  refit <- update(fit, data = shuffled)
  print(all.equal(coef(fit), coef(refit)))
}

## Orthodontic growth, measured at ages 8, 10, 12 and 14:
## Markov correlation per year of age
if (requireNamespace("nlme", quietly = TRUE)) {
  orth <- as.data.frame(nlme::Orthodont)
  ar <- vemo(distance ~ age + Sex, data = orth, id = Subject, time = age,
             corstr = "markov")
  print(ar)
  ## the correlation between measurements two years apart
  print(ar$alpha^2)
  un <- vemo(distance ~ age + Sex, data = orth, id = Subject, time = age,
             corstr = "unstructured")
  print(cov2cor(un$alpha))
}
}
\keyword{models}
\keyword{regression}
