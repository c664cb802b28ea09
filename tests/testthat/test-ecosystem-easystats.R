# parameters::model_parameters(), performance::model_performance() and the
# insight generics on the three fits, against tidy(), the peer fits (glm,
# geeglm, gls) and hand computations.

skip_if_not_installed("insight")
skip_if_not_installed("MASS")
skip_if_not_installed("nlme")

epil <- MASS::epil
orth <- as.data.frame(nlme::Orthodont)
ctl <- vemo_control(tol = 1e-12, maxit = 100L)
fit_x <- vemo(y ~ lbase + trt + lage, data = epil, id = subject, family = poisson, corstr = "exchangeable")
fit_g <- vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, method = "ML")
# the lymph-node pixel intensities of ten dogs, two sides (series) over days
bd <- with(as.data.frame(nlme::Pixel), data.frame(y = pixel, t = day, series = Side, subj = Dog))
fit_b <- vemo_bivariate(y ~ t + I(t^2), data = bd, id = subj, series = series, time = t, method = "ML")
fits <- list(fit_x, fit_g, fit_b)

test_that("model_parameters() is tidy()'s table in the parameters layout", {
  skip_if_not_installed("parameters")
  for (fit in fits) for (ci in c(0.9, 0.95)) {
    mp <- parameters::model_parameters(fit, ci = ci)
    t <- generics::tidy(fit, conf.int = TRUE, conf.level = ci)
    expect_s3_class(mp, "parameters_model")
    expect_identical(mp$Parameter, t$term)
    expect_equal(mp$Coefficient, t$estimate, tolerance = tol$rounding)
    expect_equal(mp$SE, t$std.error, tolerance = tol$rounding)
    expect_equal(mp$z, t$statistic, tolerance = tol$rounding)
    expect_equal(mp$p, t$p.value, tolerance = tol$rounding)
    expect_equal(cbind(mp$CI_low, mp$CI_high), cbind(t$conf.low, t$conf.high), tolerance = tol$rounding)
    expect_output(suppressMessages(print(mp)), "Coefficient")
  }
  ex <- parameters::model_parameters(fit_x, exponentiate = TRUE)
  t <- generics::tidy(fit_x, conf.int = TRUE)
  expect_equal(ex$Coefficient, exp(t$estimate), tolerance = tol$rounding)
  expect_equal(ex$SE, exp(t$estimate) * t$std.error, tolerance = tol$rounding)
  expect_equal(c(ex$CI_low, ex$CI_high), exp(c(t$conf.low, t$conf.high)), tolerance = tol$rounding)
  expect_equal(ex$p, t$p.value, tolerance = tol$rounding)
})

test_that("model_parameters() agrees with parameters on geeglm where the fits agree", {
  skip_if_not_installed("parameters")
  skip_if_not_installed("geepack")
  v <- vemo(y ~ lbase + trt + lage, data = epil, id = subject, family = poisson, control = ctl)
  g <- geepack::geeglm(y ~ lbase + trt + lage, data = epil, id = subject, family = poisson,
                       control = geepack::geese.control(epsilon = 1e-12, maxit = 100))
  a <- parameters::model_parameters(v)
  b <- parameters::model_parameters(g)
  for (col in c("Coefficient", "SE", "CI_low", "CI_high", "p"))
    expect_lt(max_rel_diff(a[[col]], b[[col]]), 1e-6, label = col)
  a <- parameters::model_parameters(v, exponentiate = TRUE)
  b <- parameters::model_parameters(g, exponentiate = TRUE)
  for (col in c("Coefficient", "SE", "CI_low", "CI_high"))
    expect_lt(max_rel_diff(a[[col]], b[[col]]), 1e-6, label = paste("exponentiated", col))
})

test_that("model_performance() gives QIC and RMSE, or the likelihood criteria", {
  skip_if_not_installed("performance")
  px <- performance::model_performance(fit_x)
  expect_identical(px$QIC, QIC(fit_x)[["QIC"]])
  expect_equal(px$RMSE, sqrt(mean(residuals(fit_x)^2)), tolerance = tol$rounding)
  # an independence fit is glm's: its RMSE is performance's of glm
  v <- vemo(y ~ lbase + trt, data = epil, id = subject, family = poisson, control = ctl)
  g <- glm(y ~ lbase + trt, data = epil, family = poisson)
  expect_equal(performance::model_performance(v)$RMSE, performance::performance_rmse(g), tolerance = 1e-8)
  gls <- nlme::gls(distance ~ age + Sex, data = orth, method = "ML",
                   correlation = nlme::corCompSymm(form = ~ 1 | Subject))
  pg <- performance::model_performance(fit_g)
  expect_equal(c(pg$AIC, pg$BIC), c(AIC(gls), BIC(gls)), tolerance = tol$gls_optimum)
  for (fit in list(fit_g, fit_b)) {
    p <- performance::model_performance(fit)
    expect_equal(c(p$AIC, p$BIC, p$RMSE), c(AIC(fit), BIC(fit), sqrt(mean(residuals(fit)^2))),
                 tolerance = tol$rounding)
    expect_output(print(p), "AIC")
  }
})

test_that("insight reads the fits: data, formula, design, family, statistics, df, convergence", {
  for (fit in fits) {
    t <- generics::tidy(fit)
    st <- insight::get_statistic(fit)
    expect_identical(st$Parameter, t$term)
    expect_equal(st$Statistic, t$statistic, tolerance = tol$rounding)
    expect_identical(insight::get_df(fit), Inf)
    expect_true(insight::is_converged(fit))
    expect_equal(insight::get_varcov(fit), vcov(fit), tolerance = tol$rounding)
    expect_equal(insight::get_modelmatrix(fit), model.matrix(fit), tolerance = tol$rounding)
    expect_identical(insight::find_response(fit), all.vars(formula(fit))[1])
    # the data of a call made inside a function are read from the model frame
    expect_identical(nrow(suppressWarnings(insight::get_data(fit))), nobs(fit))
    expect_identical(insight::n_obs(fit), nobs(fit))
    expect_equal(insight::get_parameters(fit)$Estimate, unname(coef(fit)), tolerance = tol$rounding)
  }
  expect_true(insight::model_info(fit_x)$is_poisson)
  expect_true(insight::model_info(fit_g)$is_linear)
  expect_equal(insight::link_inverse(fit_x)(0.3), exp(0.3))
  for (fit in list(fit_g, fit_b))
    expect_equal(insight::get_loglikelihood(fit), logLik(fit))
})
