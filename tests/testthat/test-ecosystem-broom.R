# tidy(), glance() and augment() of the three fits: against the fit's own
# estimates and covariances, against broom on geepack's fit where vemo()
# and geeglm() agree, and against broom's augment() of the equal glm fit.

skip_if_not_installed("generics")
skip_if_not_installed("MASS")
skip_if_not_installed("nlme")

epil <- MASS::epil
orth <- as.data.frame(nlme::Orthodont)
ctl <- vemo_control(tol = 1e-12, maxit = 100L)
fit_x <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject, family = poisson,
              corstr = "exchangeable")
fit_g <- vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, time = age, correlation = "dec", method = "ML")
# the lymph-node pixel intensities of ten dogs, two sides (series) over days
bd <- with(as.data.frame(nlme::Pixel), data.frame(y = pixel, t = day, series = Side, subj = Dog))
fit_b <- vemo_bivariate(y ~ t + I(t^2), data = bd, id = subj, series = series, time = t, method = "ML")

test_that("tidy() is the Wald table of the fit's estimates and covariance, of each type", {
  cases <- list(list(fit_x, list(), vcov(fit_x)), list(fit_x, list(type = "naive"), vcov(fit_x, "naive")),
                list(fit_g, list(), vcov(fit_g)), list(fit_b, list(), vcov(fit_b)))
  for (cs in cases) {
    fit <- cs[[1]]
    for (level in c(0.9, 0.99)) {
      t <- do.call(generics::tidy, c(list(fit, conf.int = TRUE, conf.level = level), cs[[2]]))
      se <- sqrt(diag(cs[[3]]))
      z <- coef(fit) / se
      expect_identical(t$term, names(coef(fit)))
      expect_equal(t$estimate, unname(coef(fit)), tolerance = tol$rounding)
      expect_equal(t$std.error, unname(se), tolerance = tol$rounding)
      expect_equal(t$statistic, unname(z), tolerance = tol$rounding)
      expect_equal(t$p.value, unname(2 * pnorm(-abs(z))), tolerance = tol$rounding)
      q <- qnorm(1 - (1 - level) / 2)
      expect_equal(t$conf.low, unname(coef(fit) - q * se), tolerance = tol$rounding)
      expect_equal(t$conf.high, unname(coef(fit) + q * se), tolerance = tol$rounding)
    }
  }
  expect_identical(names(generics::tidy(fit_x)), c("term", "estimate", "std.error", "statistic", "p.value"))
  # the robust intervals are confint()'s
  expect_equal(unname(as.matrix(generics::tidy(fit_x, conf.int = TRUE)[, c("conf.low", "conf.high")])),
               unname(confint(fit_x)), tolerance = tol$rounding)
})

test_that("tidy() of the likelihood fits adds the covariance parameters", {
  for (fit in list(fit_g, fit_b)) {
    t <- generics::tidy(fit, effects = c("fixed", "covariance"), conf.int = TRUE)
    cp <- covpar(fit)
    k <- length(coef(fit))
    expect_identical(t$effect, rep(c("fixed", "covariance"), c(k, nrow(cp))))
    expect_identical(t$term, c(names(coef(fit)), rownames(cp)))
    cv <- t[t$effect == "covariance", ]
    expect_equal(cv$estimate, unname(cp[, "Estimate"]), tolerance = tol$rounding)
    expect_equal(cv$std.error, unname(cp[, "Std. Error"]), tolerance = tol$rounding)
    expect_true(all(is.na(cv$statistic) & is.na(cv$p.value)))
    expect_equal(cv$conf.high - cv$conf.low, 2 * qnorm(0.975) * cv$std.error, tolerance = tol$rounding)
    expect_identical(generics::tidy(fit, effects = "covariance")$term, rownames(cp))
  }
})

test_that("tidy() of an aliased design leaves the aliased coefficient out", {
  f <- suppressWarnings(vemo(y ~ lbase + I(2 * lbase) + trt, data = epil, id = subject, family = poisson))
  expect_identical(generics::tidy(f)$term, c("(Intercept)", "lbase", "trtprogabide"))
})

test_that("tidy() agrees with broom's table of geeglm where the two fits agree", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("broom")
  v <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject, family = poisson, control = ctl)
  g <- geepack::geeglm(y ~ lbase + trt + lage + V4, data = epil, id = subject, family = poisson,
                       control = geepack::geese.control(epsilon = 1e-12, maxit = 100))
  expect_lt(max_rel_diff(coef(v), coef(g)), 1e-8)
  tv <- generics::tidy(v, conf.int = TRUE)
  tg <- broom::tidy(g, conf.int = TRUE)
  for (col in c("estimate", "std.error", "conf.low", "conf.high"))
    expect_lt(max_rel_diff(tv[[col]], tg[[col]]), 1e-6, label = col)
  # geeglm reports the Wald chi-square (z squared) and its p-value
  expect_lt(max_rel_diff(tv$statistic^2, tg$statistic), 1e-6)
  expect_lt(max(abs(tv$p.value - tg$p.value)), 1e-8)
})

test_that("glance() gives one row of the fit's counts and criteria", {
  gx <- generics::glance(fit_x)
  expect_identical(nrow(gx), 1L)
  expect_identical(gx$nobs, nobs(fit_x))
  expect_identical(gx$clusters, 59L)
  expect_identical(gx$QIC, QIC(fit_x)[["QIC"]])
  expect_identical(gx$df.residual, df.residual(fit_x))
  for (p in list(list(fit_g, 27L), list(fit_b, 10L))) {
    gl <- generics::glance(p[[1]])
    ll <- logLik(p[[1]])
    expect_identical(gl$clusters, p[[2]])
    expect_equal(c(gl$logLik, gl$AIC, gl$BIC, gl$df),
                 c(as.numeric(ll), AIC(p[[1]]), BIC(p[[1]]), attr(ll, "df")), tolerance = tol$rounding)
    expect_identical(gl$nobs, nobs(p[[1]]))
  }
  skip_if_not_installed("nlme")
  gls <- nlme::gls(distance ~ age + Sex, data = orth, method = "ML",
                   correlation = nlme::corCompSymm(form = ~ 1 | Subject))
  gc <- generics::glance(vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, method = "ML"))
  expect_equal(c(gc$logLik, gc$AIC, gc$BIC), c(as.numeric(logLik(gls)), AIC(gls), BIC(gls)),
               tolerance = tol$gls_optimum)
})

test_that("augment() equals broom's augment of the equal glm fit, and predicts new data", {
  skip_if_not_installed("broom")
  v <- vemo(y ~ lbase + trt, data = epil, id = subject, family = poisson, control = ctl)
  g <- glm(y ~ lbase + trt, data = epil, family = poisson, control = list(epsilon = 1e-14))
  for (tp in c("link", "response")) for (tr in c("deviance", "pearson")) {
    av <- generics::augment(v, type.predict = tp, type.residuals = tr, se_fit = TRUE)
    ag <- broom::augment(g, type.predict = tp, type.residuals = tr, se_fit = TRUE)
    expect_equal(av$.fitted, ag$.fitted, tolerance = 1e-8, label = paste(tp, tr))
    expect_equal(av$.resid, ag$.resid, tolerance = 1e-8, label = paste(tp, tr))
    expect_identical(av$y, epil$y)
  }
  nd <- epil[c(5, 9, 100), ]
  an <- generics::augment(fit_x, newdata = nd, type.predict = "response", se_fit = TRUE)
  p <- predict(fit_x, newdata = nd, type = "response", se.fit = TRUE)
  expect_equal(an$.fitted, unname(p$fit), tolerance = tol$rounding)
  expect_equal(an$.se.fit, unname(p$se.fit), tolerance = tol$rounding)
  # the rows' names first, as broom's augment() of the glm gives them
  expect_identical(names(an), c(".rownames", names(nd), ".fitted", ".se.fit"))
  expect_identical(names(an), names(broom::augment(g, newdata = nd, se_fit = TRUE)))
  expect_identical(an$.rownames, rownames(nd))
})

test_that("augment() of the likelihood fits gives the mean and its standard error", {
  a <- generics::augment(fit_g, se_fit = TRUE)
  X <- model.matrix(fit_g)
  expect_equal(a$.fitted, unname(fitted(fit_g)), tolerance = tol$rounding)
  expect_equal(a$.resid, unname(residuals(fit_g)), tolerance = tol$rounding)
  expect_equal(a$.se.fit, unname(sqrt(rowSums((X %*% vcov(fit_g)) * X))), tolerance = tol$rounding)
  p <- predict(fit_g, newdata = orth[1:4, ], se.fit = TRUE)
  an <- generics::augment(fit_g, newdata = orth[1:4, ], se_fit = TRUE)
  expect_equal(an$.fitted, unname(p$fit), tolerance = tol$rounding)
  expect_equal(an$.se.fit, unname(p$se.fit), tolerance = tol$rounding)
  ab <- generics::augment(fit_b, newdata = bd[1:3, ])
  expect_equal(ab$.fitted, unname(fitted(fit_b)[1:3]), tolerance = tol$rounding)
})

test_that("the methods are found whichever of vemo and broom is attached first, or broom not at all", {
  skip_on_cran()
  skip_if_not_installed("broom")
  lib <- dirname(find.package("vemo"))
  fit <- 'fit <- vemo::vemo(y ~ x, data = data.frame(y = sin(1:12), x = 1:12), id = rep(1:4, each = 3))'
  scripts <- list(
    c("library(broom)", "library(vemo)", fit, "cat(nrow(tidy(fit)), nrow(glance(fit)))"),
    c("library(vemo)", fit, "library(broom)", "cat(nrow(tidy(fit)), nrow(glance(fit)))"),
    c(fit, "cat(nrow(generics::tidy(fit)), nrow(generics::glance(fit)))"))
  for (s in scripts) {
    f <- tempfile(fileext = ".R")
    writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)), s), f)
    out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(f)),
                                    stdout = TRUE, stderr = TRUE, env = "R_TESTS="))
    expect_identical(utils::tail(out, 1), "2 1", label = paste(s, collapse = "; "))
  }
})
