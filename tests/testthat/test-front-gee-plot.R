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
