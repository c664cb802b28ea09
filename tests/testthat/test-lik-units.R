# The likelihood fits in any units of the covariates and the response: the
# fits see the design standardized and the response in units of its spread,
# so a covariate in units k times larger gives its coefficient divided by k
# (and the covariances to match) from 1e-8 to 1e8, and a response s times
# larger gives s times the coefficients, with the log-likelihood moved by
# the Jacobian term, where doubles hold the results.

units_tol <- 1e-6

# Relative difference, element by element for estimates, against the
# largest element for a covariance (whose entries near 0 carry the others'
# rounding).
units_rel <- function(a, b) max(abs(a - b) / abs(b))
units_rel_cov <- function(a, b) max_rel_diff(a, b)

orth <- as.data.frame(nlme::Orthodont)
px <- as.data.frame(nlme::Pixel)
# one row per subject, at ages that differ: the closed-form least-squares fit
orth_one <- orth[4L * (0:26) + 1L + (0:26) %% 4L, ]

units_gau <- function(data, k = 1, s = 1, correlation = "cs", method = "ML") {
  data$x <- data$age * k
  data$yy <- data$distance * s
  suppressWarnings(vemo_gaussian(yy ~ x + Sex, data, id = Subject, time = age, correlation = correlation,
                                 method = method))
}

units_biv <- function(k = 1, s = 1) {
  d <- px
  d$x <- d$day * k
  d$yy <- d$pixel * s
  vemo_bivariate(yy ~ x + I(day^2), data = d, id = Dog, series = Side, time = day, method = "ML")
}

test_that("a covariate in units from 1e-8 to 1e8 gives the same Gaussian fit (cs, dec, ML, REML, closed form)", {
  cases <- expand.grid(correlation = c("cs", "dec"), method = c("ML", "REML"), one = FALSE, stringsAsFactors = FALSE)
  cases <- rbind(cases, data.frame(correlation = "cs", method = c("ML", "REML"), one = TRUE))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    data <- if (cs$one) orth_one else orth
    ref <- units_gau(data, 1, 1, cs$correlation, cs$method)
    types <- c("model", "robust", if (!cs$one) "observed")
    for (k in 10^c(-8, -4, 4, 8)) {
      lab <- sprintf("%s %s%s, covariate times %g", cs$correlation, cs$method, if (cs$one) " (closed form)" else "", k)
      f <- units_gau(data, k, 1, cs$correlation, cs$method)
      D <- c(1, 1 / k, 1)
      expect_lt(units_rel(coef(f), coef(ref) * D), units_tol, label = lab)
      if (!cs$one) expect_lt(units_rel(f$corpar, ref$corpar), units_tol, label = lab)
      expect_lt(units_rel(f$sigma2, ref$sigma2), units_tol, label = lab)
      expect_lt(units_rel(fitted(f), fitted(ref)), units_tol, label = lab)
      for (type in types)
        expect_lt(units_rel_cov(vcov(f, type = type), vcov(ref, type = type) * outer(D, D)), units_tol,
                  label = paste(lab, type))
      # the restricted likelihood holds log det(X' R^-1 X), which moves by 2 log k
      shift <- if (cs$method == "REML") -log(k) else 0
      expect_lt(abs(as.numeric(logLik(f)) - as.numeric(logLik(ref)) - shift), 1e-8 * abs(as.numeric(logLik(ref))),
                label = lab)
    }
  }
})

test_that("a response in units from 1e-200 to 1e200 gives the same Gaussian fit, the logLik moved by the Jacobian", {
  n <- nrow(orth)
  for (correlation in c("cs", "dec")) for (method in c("ML", "REML")) {
    ref <- units_gau(orth, 1, 1, correlation, method)
    for (s in 10^c(-200, -100, 100, 200)) {
      lab <- sprintf("%s %s, response times %g", correlation, method, s)
      f <- units_gau(orth, 1, s, correlation, method)
      expect_lt(units_rel(coef(f), coef(ref) * s), units_tol, label = lab)
      expect_lt(units_rel(f$corpar, ref$corpar), units_tol, label = lab)
      # log L(s y) = log L(y) - (n, or n - p) log s
      jac <- (n - if (method == "REML") 3 else 0) * log(s)
      expect_lt(abs(as.numeric(logLik(f)) - (as.numeric(logLik(ref)) - jac)), 1e-8 * abs(jac), label = lab)
      # the variances (s^2 units) are doubles at 1e+-100 only
      if (abs(log10(s)) <= 100) {
        expect_lt(units_rel(f$sigma2, ref$sigma2 * s^2), units_tol, label = lab)
        for (type in c("model", "robust", "observed"))
          expect_lt(units_rel_cov(vcov(f, type = type), vcov(ref, type = type) * s^2), units_tol,
                    label = paste(lab, type))
      }
    }
  }
})

test_that("the bivariate fit is the same in any units of a covariate and of the response", {
  ref <- units_biv()
  n <- nrow(px)
  dv <- c(1, 1, 0, 1, 1, 0, 1, 1, 1)  # the variances' entries among the nine parameters
  for (k in 10^c(-8, 8)) {
    lab <- sprintf("covariate times %g", k)
    f <- units_biv(k = k)
    D <- c(1, 1 / k, 1)
    expect_lt(units_rel(coef(f), coef(ref) * D), units_tol, label = lab)
    expect_lt(units_rel(f$parm, ref$parm), units_tol, label = lab)
    expect_lt(abs(as.numeric(logLik(f)) - as.numeric(logLik(ref))), 1e-8 * abs(as.numeric(logLik(ref))), label = lab)
    for (type in c("model", "robust"))
      expect_lt(units_rel_cov(vcov(f, type = type), vcov(ref, type = type) * outer(D, D)), units_tol,
                label = paste(lab, type))
  }
  for (s in 10^c(-200, -100, 100, 200)) {
    lab <- sprintf("response times %g", s)
    f <- units_biv(s = s)
    expect_lt(units_rel(coef(f), coef(ref) * s), units_tol, label = lab)
    expect_lt(units_rel(f$parm[dv == 1], ref$parm[dv == 1]), units_tol, label = lab)
    jac <- n * log(s)
    expect_lt(abs(as.numeric(logLik(f)) - (as.numeric(logLik(ref)) - jac)), 1e-8 * abs(jac), label = lab)
    if (abs(log10(s)) <= 100) {
      expect_lt(units_rel(f$parm[dv == 0], ref$parm[dv == 0] * s^2), units_tol, label = lab)
      for (type in c("model", "robust"))
        expect_lt(units_rel_cov(vcov(f, type = type), vcov(ref, type = type) * s^2), units_tol,
                  label = paste(lab, type))
    }
  }
  # a start is taken in the caller's units
  st <- c(0.9, 0.5, 500, 0.9, 0.5, 500, 0.8, 0.3, 0.3)
  from <- function(s) vemo_bivariate(yy ~ x + I(day^2), data = transform(px, x = day, yy = pixel * s), id = Dog,
                                     series = Side, time = day, start = st * ifelse(dv == 0, s^2, 1), method = "ML")
  g <- from(1)
  h <- from(1e3)
  expect_lt(units_rel(coef(h), coef(g) * 1e3), units_tol)
  expect_lt(units_rel(h$parm, g$parm * ifelse(dv == 0, 1e6, 1)), units_tol)
})

test_that("the likelihood fits' standardized design is exact and free of the rows' order", {
  set.seed(5)
  X <- cbind(1, rnorm(500) * 1e8 + 3e9, runif(500) * 1e-6, rep(0:1, 250), 7)
  s <- vemo:::.vl_standardize(X)
  # the scales are powers of two and the centres on their grid: Z = X M to the bit
  expect_identical(unname(s$Z), X %*% s$M)
  expect_true(all(log2(1 / diag(s$M)[2:4]) %% 1 == 0))
  expect_equal(diag(s$M)[5], 1)  # a constant column other than the intercept is left as it is
  o <- sample(500)
  so <- vemo:::.vl_standardize(X[o, ])
  expect_identical(so$M, s$M)
  expect_identical(so$Z, s$Z[o, ])
  # spreads about 1 and means within a grid step of 0 after standardizing
  expect_true(all(abs(log2(apply(s$Z[, 2:4], 2, sd))) < 0.6))
  expect_true(all(abs(colMeans(s$Z[, 2:4])) <= 2^-8))
})
