# The plot of a GEE fit: the fitted working correlation by lag beside the
# empirical correlation of the Pearson residuals.
test_that("plot.vemo draws every working correlation and returns its curves", {
  skip_if_not_installed("nlme")
  o <- nlme::Orthodont
  pdf(NULL)
  on.exit(grDevices::dev.off())
  for (cs in c("independence", "exchangeable", "markov", "unstructured", "equicorrelation")) {
    fit <- suppressWarnings(vemo(distance ~ age + Sex, data = o, id = Subject, time = age,
                                 corstr = cs))
    p <- plot(fit)
    expect_named(p, c("fitted", "empirical"))
    expect_true(all(p$empirical$lag > 0))
    expect_true(all(abs(p$empirical$corr) <= 1))
    if (cs == "independence") expect_true(all(p$fitted$corr == 0))
    if (cs == "exchangeable") expect_true(all(p$fitted$corr == fit$alpha))
    if (cs == "markov") expect_equal(p$fitted$corr, fit$alpha^p$fitted$lag)
    if (cs == "unstructured") {
      # lags in positions; a correlation from the estimated covariance
      expect_equal(p$fitted$lag, 1:3)
      a <- fit$alpha
      expect_equal(p$fitted$corr[3], a[1, 4] / sqrt(a[1, 1] * a[4, 4]))
    }
  }
  # empirical lag-2 correlation worked from the residuals themselves
  fit <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = "exchangeable")
  r <- residuals(fit, "pearson")
  m <- matrix(r[order(o$Subject, o$age)], nrow = 4)
  a <- c(m[1, ], m[2, ], m[3, ]); b <- c(m[2, ], m[3, ], m[4, ])
  emp <- plot(fit)$empirical
  expect_equal(emp$corr[emp$lag == 2], sum(a * b) / sqrt(sum(a^2) * sum(b^2)))
})

test_that("plot.vemo(which = ) draws the residual diagnostics beside the correlation plot", {
  skip_if_not_installed("nlme")
  o <- nlme::Orthodont
  pdf(NULL)
  on.exit(grDevices::dev.off())
  w <- rep(1, nrow(o)); w[1:3] <- 0
  fits <- list(vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = "markov", weights = w),
               vemo(distance ~ age + Sex, data = o, id = Subject, corstr = "exchangeable"))
  for (fit in fits) {
    keep <- weights(fit) > 0
    for (k in 1:3) {
      r <- plot(fit, which = k)
      # the Pearson residuals of the rows that count, with what they are drawn against
      expect_equal(r$pearson, unname(residuals(fit, "pearson")[keep]))
      expect_equal(r$fitted, unname(fitted(fit)[keep]))
    }
    # panel 4 alone is the plot of before, with its curves
    expect_identical(plot(fit, which = 4), plot(fit))
    expect_named(plot(fit, which = c(3, 1, 4)), c("fitted", "empirical"))
    expect_silent(plot(fit, which = 1:4, main = "all"))
  }
  expect_equal(plot(fits[[1]], which = 2)$time, o$age[-(1:3)])
  # without a time: positions within the cluster
  expect_equal(plot(fits[[2]], which = 2)$time, rep(0:3, 27))
  for (bad in list(0, 5, 1.5, NA, "1", c(1, 1), integer(0)))
    expect_error(plot(fits[[1]], which = bad), "plot.vemo: argument 'which' must be distinct panel numbers from 1 to 4")
  expect_error(plot(fits[[1]], which = 1:2, ask = NA), "plot.vemo: argument 'ask'")
})
