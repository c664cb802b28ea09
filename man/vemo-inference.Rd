\name{vemo-inference}
\alias{vemo-inference}
\alias{estfun.vemo}
\alias{bread.vemo}
\title{Covariance types of vemo fits for inference with few clusters}
\description{
  The covariances of the coefficients of a \code{\link{vemo}} fit that
  \code{vcov(fit, type = )}, and through it \code{summary}, \code{confint},
  \code{anova} and \code{predict}, offer; the degrees of freedom of their
  references; and methods for the \pkg{sandwich} package.
}
\usage{
\method{estfun}{vemo}(x, ...)
\method{bread}{vemo}(x, ...)
}
\arguments{
  \item{x}{a fit of \code{\link{vemo}}.}
  \item{\dots}{ignored.}
}
\details{
  Cluster \eqn{i} of \eqn{K} has \eqn{D_i = \partial\mu_i/\partial\beta}, the
  working covariance \eqn{V_i = \phi A_i^{1/2} R_i(\alpha) A_i^{1/2}} at the
  fit (for the unstructured model \eqn{A_i^{1/2} R_i A_i^{1/2}}, its estimate
  being a covariance) and residuals \eqn{e_i = y_i - \mu_i}; \eqn{M = (\sum_i
  D_i' V_i^{-1} D_i)^{-1}}, \eqn{U_i = D_i' V_i^{-1} e_i}, \eqn{N}
  observations and \eqn{p} estimable coefficients.
  \describe{
    \item{\code{"robust"}}{\eqn{M (\sum_i U_i U_i') M} (Liang and Zeger 1986),
      as the fit keeps it.}
    \item{\code{"naive"}}{\eqn{M}, as the fit keeps it.}
    \item{\code{"df"}}{\eqn{K/(K - p)} times \code{"robust"}.}
    \item{\code{"md"}}{Mancl and DeRouen (2001): \eqn{e_i} replaced by
      \eqn{(I - H_i)^{-1} e_i}, \eqn{H_i = D_i M D_i' V_i^{-1}}.}
    \item{\code{"kc"}}{Kauermann and Carroll (2001): \eqn{e_i} replaced by
      \eqn{(I - H_i)^{-1/2} e_i}, the principal inverse square root, formed as
      \eqn{L (I - G_i)^{-1/2} L^{-1}} with \eqn{L L' = V_i} and the symmetric
      \eqn{G_i = L^{-1} D_i M D_i' L'^{-1}} (the same matrix for every such
      \eqn{L}, as \eqn{H_i} is similar to \eqn{G_i}).}
    \item{\code{"fg"}}{Fay and Graubard (2001): \eqn{U_i} replaced by
      \eqn{\mathrm{diag}\{(1 - \min(b, [Q_i]_{jj}))^{-1/2}\} U_i},
      \eqn{Q_i = D_i' V_i^{-1} D_i M}, \eqn{b = 0.75} by default.}
    \item{\code{"mbn"}}{Morel, Bokossa and Neerchal (2003): \eqn{c} robust
      \eqn{+ \delta\xi M} with \eqn{c = (N - 1)/(N - p) \cdot K/(K - 1)},
      \eqn{\delta = p/(K - p)} when \eqn{K > (d + 1) p} and \eqn{1/d}
      otherwise, \eqn{\xi = \max(r, \mathrm{tr}(M \sum_i U_i U_i')/p)},
      \eqn{d = 2} and \eqn{r = 1} by default.}
    \item{\code{"jackknife"}}{\eqn{(K - p)/K \sum_i (\beta_{(-i)} -
      \beta)(\beta_{(-i)} - \beta)'} with \eqn{\beta_{(-i)}} the fit without
      cluster \eqn{i}, iterated to convergence from the full fit's estimates
      with its settings (K refits; a refit that does not converge gives a
      warning naming its clusters).}
    \item{\code{"jackknife1"}}{the same with the one-step \eqn{\beta_{(-i)} -
      \beta = (\sum_{j \ne i} D_j' V_j^{-1} D_j)^{-1} \sum_{j \ne i} U_j},
      \eqn{\alpha} and \eqn{\phi} held at the fit's values.}
  }
  All but \code{"robust"}, \code{"naive"} and \code{"df"} are computed in a
  pass over the clusters at the fit's coefficients, working correlation and
  scale (the fit's own two matrices belong to its last iteration, which
  differs from the final coefficients by the convergence tolerance).
  Where a cluster makes \eqn{I - H_i} singular (a cluster that alone
  determines a combination of the coefficients, such as a coefficient of its
  own), \code{"md"}, \code{"kc"} and \code{"jackknife1"} stop with an error
  that names the cluster; none falls back to another type. The types with
  \eqn{K - p} need more clusters than coefficients.

  The references: \code{df = "t"} takes \eqn{K - p} degrees of freedom;
  \code{anova(..., test = "F")} takes \eqn{(q, K - p)}.
  \code{lmtest::coeftest(fit, df = Inf)} makes the \eqn{z} tests of
  \code{summary(fit)}, and \code{coeftest(fit, vcov. = vcov(fit, type =
  "md"), df = fit$n_clusters - fit$rank)} those of \code{summary(fit, type =
  "md", df = "t")}. (\code{df.residual(fit)} is \eqn{N - p}, as for
  \code{glm}, and is what \code{coeftest(fit)} takes by default.)

  \code{estfun} has a row per row of the fit's data; cluster \eqn{i}'s
  \eqn{U_i} sits on its first row (rows of weight 0 and the other rows of
  the cluster are zero), so that the cross-products of the rows and their
  sums by cluster are those of the \eqn{U_i}. \code{bread} is \eqn{n M},
  \eqn{n} the rows of \code{estfun}. Both are formed at the final
  coefficients, so that \code{sandwich::sandwich(fit)} is \code{vcov(fit)}
  to the accuracy of the fit's convergence (\code{vemo_control(tol = )}), and so is \code{sandwich::vcovCL(fit, cluster = ~ id,
  cadjust = FALSE)}; vcovCL's default multiplies by \eqn{K/(K - 1)}.
}
\value{
  \code{estfun}: a matrix with a row per row
  of the data and a column per estimable coefficient. \code{bread}: a
  \eqn{p \times p} matrix.
}
\references{
  Liang, K.-Y. and Zeger, S. L. (1986). Longitudinal data analysis using
  generalized linear models. \emph{Biometrika} 73, 13--22.

  Mancl, L. A. and DeRouen, T. A. (2001). A covariance estimator for GEE with
  improved small-sample properties. \emph{Biometrics} 57, 126--134.

  Kauermann, G. and Carroll, R. J. (2001). A note on the efficiency of
  sandwich covariance matrix estimation. \emph{JASA} 96, 1387--1396.

  Fay, M. P. and Graubard, B. I. (2001). Small-sample adjustments for
  Wald-type tests using sandwich estimators. \emph{Biometrics} 57,
  1198--1206.

  Morel, J. G., Bokossa, M. C. and Neerchal, N. K. (2003). Small sample
  correction for the variance of GEE estimators. \emph{Biometrical Journal}
  45, 395--409.
}
\seealso{\code{\link{vemo-methods}}, \code{\link{QIC}}}
\examples{
if (requireNamespace("nlme", quietly = TRUE)) {
  fit <- vemo(pixel ~ day + I(day^2), data = nlme::Pixel, id = Dog,
              corstr = "exchangeable")
  print(summary(fit))
  print(summary(fit, type = "md", df = "t"))
  print(sqrt(diag(vcov(fit, type = "kc"))))
}
}
\keyword{models}
