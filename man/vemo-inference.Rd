\name{vemo-inference}
\alias{vemo-inference}
\alias{estfun.vemo}
\alias{bread.vemo}
\title{Covariance types of vemo fits for inference with few clusters}
\description{
  The covariances of the coefficients of a \code{\link{vemo}} fit that
  \code{vcov(fit, type = )}, and through it \code{summary}, \code{confint},
  \code{anova} and \code{predict}, offer; the degrees of freedom of their
  references, Satterthwaite's among them; and methods for the \pkg{sandwich} package.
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
      warning naming its clusters). Both jackknives are computed once per
      fit and kept with it (copies of the fit share them; their warnings
      are given again at every call).}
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
  own), \code{"md"}, \code{"kc"}, \code{"jackknife1"} and \code{"jackknife"}
  (whose refit without that cluster has no unique solution) stop with an
  error that names the cluster; none falls back to another type. The types with
  \eqn{K - p} need more clusters than coefficients.

  The references: \code{df = "t"} takes \eqn{K - p} degrees of freedom;
  \code{anova(..., test = "F")} takes \eqn{(q, K - p)}. Without \code{df},
  \code{summary}, \code{confint}, \code{tidy} and \pkg{emmeans} take the
  normal for \code{"robust"} and \code{"naive"} and \eqn{K - p} for the
  other types. \code{df.residual(fit)} does not follow them (it is described in
  \code{\link{vemo-accessors}}); \code{lmtest::coeftest(fit, df = Inf)}
  makes the \eqn{z} tests of \code{summary(fit)}, and \code{coeftest(fit,
  vcov. = vcov(fit, type = "md"), df = fit$n_clusters - fit$rank)} those of
  \code{summary(fit, type = "md")}.

  \code{df = "satterthwaite"} (\code{mode = "satterthwaite"} in
  \pkg{emmeans}) gives each contrast \eqn{c} of the coefficients its own
  degrees of freedom: Satterthwaite's \eqn{2 E^2 / \mathrm{Var}} of the
  estimate \eqn{c' \hat V c} of the type, its mean and variance taken to first
  order under the working model (the residuals' covariance \eqn{V_i} as
  fitted, normal). In the whitened form \eqn{W_i = L_i^{-1} D_i}, \eqn{s_i =
  L_i^{-1} e_i} (\eqn{L_i L_i' = V_i/\phi}) with \eqn{M_w = (\sum_i W_i'
  W_i)^{-1}}, the sandwich types are \eqn{a M_w (\sum_i u_i u_i') M_w} (plus a
  fixed term for \code{"mbn"}) with \eqn{u_i = \Delta_i W_i' F_i s_i},
  \eqn{F_i} the type's correction of the whitened residuals (\eqn{G_i = W_i
  M_w W_i'}), \eqn{\Delta_i} its diagonal on the scores and \eqn{a} its
  factor. To first order \eqn{s = (I - W M_w W') \epsilon}, \eqn{W} all
  clusters' \eqn{W_i} stacked and \eqn{\epsilon} of covariance \eqn{\phi I}
  under the working model, so that \eqn{c' M_w u_i = p_i' \epsilon} with
  \deqn{p_i = (E_i' - W M_w W_i') F_i W_i \Delta_i M_w c,}
  \eqn{E_i} the \eqn{n_i \times N} selection of cluster \eqn{i}'s rows:
  \describe{
    \item{\code{"robust"}, \code{"df"}}{\eqn{F_i = I}, \eqn{\Delta_i = I}
      (Bell and McCaffrey's degrees of freedom of the uncorrected sandwich;
      the factor \eqn{K/(K - p)} does not change them);}
    \item{\code{"kc"}}{\eqn{F_i = (I - G_i)^{-1/2}} (Bell and McCaffrey
      2002);}
    \item{\code{"md"}}{\eqn{F_i = (I - G_i)^{-1}};}
    \item{\code{"fg"}}{\eqn{F_i = I} and \eqn{\Delta_i} the Fay-Graubard
      diagonal, held at its value;}
    \item{\code{"mbn"}}{\eqn{F_i = I} for its \eqn{c} times the robust part;
      the term \eqn{\delta \xi M} is taken as fixed, so it adds to the mean and
      not to the variance (which makes the degrees of freedom larger than the
      robust ones).}
  }
  With \eqn{\Gamma_{ij} = p_i' p_j}, \eqn{E \propto a \sum_i \Gamma_{ii}}
  (plus the fixed term) and \eqn{\mathrm{Var} \propto 2 a^2 \sum_{i,j}
  \Gamma_{ij}^2}, \eqn{\phi} cancelling; the sums over pairs of clusters are
  formed from sums over clusters. For
  \eqn{q} contrasts at once (\code{anova(..., test = "F", df =
  "satterthwaite")}, a term or the coefficients a larger fit adds) the test
  is Tipton and Pustejovsky's Hotelling \eqn{T^2} approximation (their
  "HTZ"): with \eqn{\Omega = E[C \hat V C']} and the \eqn{\Gamma_{ij}}
  normalized by \eqn{\Omega^{-1/2}}, \eqn{\eta = q(q+1) / \sum_{i,j}
  [\mathrm{tr}(\Gamma_{ij})^2 + \mathrm{tr}(\Gamma_{ij}^2)]}, and
  \eqn{F = (\eta - q + 1) W / (\eta q)} on \eqn{(q, \eta - q + 1)}
  degrees of freedom (for \eqn{q = 1}, \eqn{W} on \eqn{(1, \eta)}, the
  Satterthwaite t). On a linear model fitted under independence without
  weights, \code{"kc"}, \code{"md"}, \code{"robust"} and \code{"df"} give
  the degrees of freedom and tests of \pkg{clubSandwich}'s \code{CR2},
  \code{CR3}, \code{CR0} and \code{CR1p} (\code{coef_test(test =
  "Satterthwaite")}, \code{Wald_test(test = "HTZ")}); with weights, all
  but \code{"kc"}, whose inverse square root is formed from the inverse of
  the working covariance where \code{CR2}'s is formed from the covariance
  itself. The jackknives and \code{"naive"} have no such degrees of freedom
  (an error). Cost: one covariance pass that keeps two \eqn{p \times p}
  matrices per cluster (\eqn{16 K p^2} bytes), then \eqn{O(K p^2 q^2)} per
  contrast, nothing \eqn{K \times K}; a summary forms \eqn{p} such
  contrasts.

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

  Bell, R. M. and McCaffrey, D. F. (2002). Bias reduction in standard errors
  for linear regression with multi-stage samples. \emph{Survey Methodology}
  28, 169--181.

  Tipton, E. and Pustejovsky, J. E. (2015). Small-sample adjustments for
  tests of moderators and model fit using robust variance estimation in
  meta-regression. \emph{Journal of Educational and Behavioral Statistics}
  40, 604--634.
}
\seealso{\code{\link{vemo-methods}}, \code{\link{QIC}}}
\examples{
if (requireNamespace("nlme", quietly = TRUE)) {
  fit <- vemo(pixel ~ day + I(day^2), data = nlme::Pixel, id = Dog,
              corstr = "exchangeable")
  print(summary(fit))
  print(summary(fit, type = "md", df = "t"))
  print(summary(fit, type = "kc", df = "satterthwaite"))
  print(anova(fit, type = "kc", test = "F", df = "satterthwaite"))
  print(sqrt(diag(vcov(fit, type = "kc"))))
}
}
\keyword{models}
