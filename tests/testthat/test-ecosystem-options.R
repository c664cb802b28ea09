# Options of the methods are honoured or refused, never swallowed: the
# covariance type of every method that takes one, for all three fits;
# tidy()'s exponentiate; a warning for an argument a method does not use
# (and none for what other packages pass); performance's r2(); the QIC
# that summary() prints.

skip_if_not_installed("MASS")
skip_if_not_installed("nlme")

epil <- MASS::epil
orth <- as.data.frame(nlme::Orthodont)
bd <- with(as.data.frame(nlme::Pixel), data.frame(y = pixel, t = day, series = Side, subj = Dog))
fit_x <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject, family = poisson,
              corstr = "exchangeable")
fit_g <- vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, time = age, correlation = "dec", method = "ML")
fit_b <- vemo_bivariate(y ~ t + I(t^2), data = bd, id = subj, series = series, time = t, method = "ML")
fits <- list(vemo = list(fit = fit_x, new = epil[c(1, 50, 100), ], types = c("robust", "naive", "kc")),
             vemo_gaussian = list(fit = fit_g, new = orth[c(1, 30, 60), ], types = c("robust", "model")),
             vemo_bivariate = list(fit = fit_b, new = bd[c(1, 40, 80), ], types = c("robust", "model")))

# The warnings of unused arguments that an expression gives (other warnings
# are muffled).
unused_warnings <- function(expr) {
  w <- character()
  withCallingHandlers(expr, warning = function(c) {
    if (inherits(c, "vemo_unused_argument")) w <<- c(w, conditionMessage(c))
    invokeRestart("muffleWarning")
  })
  w
}

test_that("every method that takes a covariance type gives the standard errors of vcov() of that type", {
  skip_if_not_installed("generics")
  skip_if_not_installed("emmeans")
  # each method: the standard errors it gives, and those vcov(fit, type) implies
  se_of <- function(V) sqrt(diag(V))
  methods <- list(
    summary = function(f, type, nd) {
      ct <- summary(f, type = type)$coefficients
      list(ct[, if (inherits(f, "vemo")) 3L else 2L], NULL)
    },
    confint = function(f, type, nd) {
      # vemo fits: the normal reference (small-sample types default to t)
      ci <- if (inherits(f, "vemo")) confint(f, type = type, level = 0.9, df = "normal")
        else confint(f, type = type, level = 0.9)
      list((ci[, 2] - ci[, 1]) / (2 * qnorm(0.95)), NULL)
    },
    tidy = function(f, type, nd) list(generics::tidy(f, type = type, conf.int = TRUE)$std.error, NULL),
    emmeans = function(f, type, nd) list(se_of(emmeans::ref_grid(f, vcov.type = type)@V), NULL),
    predict = function(f, type, nd) {
      X <- model.matrix(f, data = nd)
      list(predict(f, newdata = nd, se.fit = TRUE, vcov.type = type)$se.fit, X)
    })
  for (cls in names(fits)) for (type in fits[[cls]]$types) for (m in names(methods)) {
    f <- fits[[cls]]$fit
    V <- vcov(f, type = type)
    r <- methods[[m]](f, type, fits[[cls]]$new)
    want <- if (is.null(r[[2]])) se_of(V) else sqrt(rowSums((r[[2]] %*% V) * r[[2]]))
    expect_equal(unname(r[[1]]), unname(want), tolerance = tol$same_fit, label = paste(m, cls, type))
  }
  # robust and model-based errors differ here, so the test above tells them apart
  for (f in list(fit_g, fit_b))
    expect_gt(max(abs(sqrt(diag(vcov(f, type = "robust")) / diag(vcov(f))) - 1)), 0.02)
  # the defaults are vcov()'s default, and the heading names the robust type
  for (f in list(fit_g, fit_b)) {
    expect_equal(summary(f)$coefficients[, 2], sqrt(diag(vcov(f))), tolerance = tol$rounding)
    expect_equal(confint(f), confint(f, type = "model"))
    out <- capture.output(print(summary(f, type = "robust")))
    expect_true(any(grepl("Coefficients (robust (cluster sandwich) standard errors):", out, fixed = TRUE)))
    expect_false(any(grepl("robust", capture.output(print(summary(f))))))
  }
})

test_that("conditional prediction carries the chosen covariance of beta", {
  # a subject with no observed response: the prediction is the mean, and only
  # its L Var(beta) L' term (L = X) depends on the type
  nd <- data.frame(distance = NA_real_, age = c(8, 12), Sex = "Female", Subject = "new")
  r <- predict(fit_g, newdata = nd, type = "conditional", se.fit = TRUE, vcov.type = "robust")
  m <- predict(fit_g, newdata = nd, type = "conditional", se.fit = TRUE)
  X <- model.matrix(fit_g, data = nd)
  dV <- vcov(fit_g, type = "robust") - vcov(fit_g)
  expect_equal(unname(r$se.fit^2 - m$se.fit^2), unname(rowSums((X %*% dV) * X)), tolerance = tol$same_fit)
  expect_equal(r$fit, m$fit)
})

test_that("a covariance type the fit does not have is refused in the method's name and argument", {
  cases <- list(list(quote(summary(fit_g, type = "bogus")), "summary.vemo_gaussian: argument 'type'"),
                list(quote(confint(fit_b, type = "bogus")), "confint.vemo_bivariate: argument 'type'"),
                list(quote(predict(fit_g, vcov.type = "bogus")), "predict.vemo_gaussian: argument 'vcov.type'"),
                list(quote(predict(fit_b, se.fit = TRUE, vcov.type = "bogus")),
                     "predict.vemo_bivariate: argument 'vcov.type'"),
                list(quote(generics::tidy(fit_b, type = "naive")), "tidy.vemo_bivariate: argument 'type'"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("tidy(exponentiate = TRUE) exponentiates the estimates and interval ends only", {
  skip_if_not_installed("generics")
  for (cs in list(list(fit_x, "fixed"), list(fit_g, c("fixed", "covariance")), list(fit_b, "fixed"))) {
    a <- generics::tidy(cs[[1]], effects = cs[[2]], conf.int = TRUE)
    e <- generics::tidy(cs[[1]], effects = cs[[2]], conf.int = TRUE, exponentiate = TRUE)
    fx <- if (!"effect" %in% names(a)) rep(TRUE, nrow(a)) else a$effect == "fixed"
    for (col in c("estimate", "conf.low", "conf.high"))
      expect_equal(e[[col]], ifelse(fx, exp(a[[col]]), a[[col]]), tolerance = tol$rounding)
    for (col in c("std.error", "statistic", "p.value")) expect_identical(e[[col]], a[[col]])
  }
  expect_error(generics::tidy(fit_x, exponentiate = NA), "tidy.vemo: argument 'exponentiate'")
})

test_that("tidy(exponentiate = TRUE) agrees with broom's table of geeglm where the fits agree", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("broom")
  v <- vemo(y ~ lbase + trt + lage, data = epil, id = subject, family = poisson,
            control = vemo_control(tol = 1e-12, maxit = 100L))
  g <- geepack::geeglm(y ~ lbase + trt + lage, data = epil, id = subject, family = poisson,
                       control = geepack::geese.control(epsilon = 1e-12, maxit = 100))
  tv <- generics::tidy(v, conf.int = TRUE, exponentiate = TRUE)
  tg <- broom::tidy(g, conf.int = TRUE, exponentiate = TRUE)
  for (col in c("estimate", "std.error", "conf.low", "conf.high"))
    expect_lt(max_rel_diff(tv[[col]], tg[[col]]), 1e-6, label = col)
})

test_that("an argument a method does not use gives one warning that names it", {
  skip_if_not_installed("generics")
  cases <- list(
    list(quote(summary(fit_x, tpye = "kc")), "summary.vemo: argument 'tpye' is not used"),
    list(quote(summary(fit_g, tpye = "robust")), "summary.vemo_gaussian: argument 'tpye' is not used"),
    list(quote(confint(fit_b, levle = 0.9)), "confint.vemo_bivariate: argument 'levle' is not used"),
    list(quote(confint(fit_x, levle = 0.9, tpye = "kc")), "confint.vemo: arguments 'levle', 'tpye' are not used"),
    list(quote(predict(fit_g, se.fti = TRUE)), "predict.vemo_gaussian: argument 'se.fti' is not used"),
    list(quote(predict(fit_x, vcov.tpye = "naive", se.fit = TRUE)), "predict.vemo: argument 'vcov.tpye' is not used"),
    list(quote(vcov(fit_b, complete = FALSE)), "vcov.vemo_bivariate: argument 'complete' is not used"),
    list(quote(coef(fit_x, 1)), "coef.vemo: 1 unnamed argument is not used"),
    list(quote(nobs(fit_x, bad = 1, 2, 3)), "nobs.vemo: argument 'bad' is not used; 2 unnamed arguments are not used"),
    list(quote(residuals(fit_g, tpe = "pearson")), "residuals.vemo_gaussian: argument 'tpe' is not used"),
    list(quote(model.frame(fit_x, data = epil)), "model.frame.vemo: argument 'data' is not used"),
    list(quote(generics::tidy(fit_x, conf.lvl = 0.9)), "tidy.vemo: argument 'conf.lvl' is not used"),
    list(quote(generics::tidy(fit_b, exponetiate = TRUE)), "tidy.vemo_bivariate: argument 'exponetiate' is not used"),
    list(quote(generics::glance(fit_g, y = 1)), "glance.vemo_gaussian: argument 'y' is not used"),
    list(quote(variogram(fit_g, bins = 5, brakes = 1)), "variogram.vemo_gaussian: argument 'brakes' is not used"),
    list(quote(print(summary(fit_b), digts = 3)), "print.summary.vemo_bivariate: argument 'digts' is not used"))
  for (cs in cases) {
    w <- unused_warnings(capture.output(eval(cs[[1]])))
    expect_identical(w, cs[[2]], label = deparse(cs[[1]]))
  }
  # a warning, not an error: the result is the one without the argument
  expect_identical(suppressWarnings(confint(fit_b, levle = 0.9)), confint(fit_b))
})

test_that("arguments that are used, or that other packages pass, give no warning", {
  skip_if_not_installed("generics")
  # vcov.vemo()'s constants reach it through summary(), confint() and predict()
  expect_identical(unused_warnings(s <- summary(fit_x, type = "fg", b = 0.5)), character())
  expect_equal(s$coefficients[, 3], sqrt(diag(vcov(fit_x, type = "fg", b = 0.5))), tolerance = tol$rounding)
  expect_identical(unused_warnings(confint(fit_x, type = "mbn", d = 3, r = 0.5)), character())
  expect_identical(unused_warnings(predict(fit_x, se.fit = TRUE, vcov.type = "fg", b = 0.6)), character())
  expect_identical(unused_warnings(nobs(fit_g, use.fallback = TRUE)), character())
  expect_identical(unused_warnings(generics::tidy(fit_x, effects = "fixed", parametric = TRUE)), character())
  # what the ecosystem's functions pass on to our methods
  calls <- list(quote(stats::AIC(fit_g, fit_b)), quote(stats::BIC(fit_g)), quote(stats::update(fit_g)))
  if (requireNamespace("insight", quietly = TRUE))
    calls <- c(calls, lapply(c("get_varcov", "get_parameters", "get_data", "get_response", "model_info",
                               "get_weights", "n_obs", "get_residuals", "get_statistic", "get_df",
                               "get_modelmatrix", "get_predicted", "find_formula"),
                             function(f) bquote(insight::.(as.name(f))(fit))))
  if (requireNamespace("performance", quietly = TRUE))
    calls <- c(calls, quote(performance::model_performance(fit)), quote(performance::compare_performance(fit, fit)),
               quote(performance::r2(fit)))
  if (requireNamespace("parameters", quietly = TRUE))
    calls <- c(calls, quote(parameters::model_parameters(fit)), quote(parameters::parameters(fit, ci = 0.9)))
  if (requireNamespace("emmeans", quietly = TRUE))
    calls <- c(calls, quote(emmeans::emmeans(fit, ~ 1, type = "response", level = 0.9)))
  if (requireNamespace("sandwich", quietly = TRUE))
    calls <- c(calls, quote(if (inherits(fit, "vemo")) sandwich::vcovCL(fit, cluster = ~ subject)))
  for (fit in list(fit_x, fit_g, fit_b)) for (cl in calls) {
    w <- unused_warnings(suppressMessages(tryCatch(capture.output(eval(cl)), error = function(e) NULL)))
    expect_identical(w, character(), label = paste(class(fit)[1], deparse(cl)))
  }
})

test_that("performance's r2() is the squared correlation of the response and the fitted mean", {
  skip_if_not_installed("performance")
  # a Gaussian independence fit is least squares: its R2 is lm's
  v <- vemo(y ~ lbase + trt, data = epil, id = subject)
  expect_equal(performance::r2(v)$R2[["R2"]], summary(lm(y ~ lbase + trt, data = epil))$r.squared,
               tolerance = 1e-10)
  for (f in list(fit_x, fit_g, fit_b)) {
    r <- performance::r2(f)
    y <- if (inherits(f, "vemo")) f$y else f$fitted.values + f$residuals
    expect_equal(r$R2[["R2"]], cor(y, f$fitted.values)^2, tolerance = 1e-10)
    expect_lt(r$R2[["R2"]], 0.9)
    expect_output(print(r), "R2 (squared correlation of the response and the fitted mean): ", fixed = TRUE)
  }
  # free of the units of y; 0 for a constant mean; weighted by the prior weights
  o2 <- transform(orth, distance = 1000 * distance)
  g2 <- vemo_gaussian(distance ~ age + Sex, data = o2, id = Subject, time = age, correlation = "dec", method = "ML")
  expect_equal(performance::r2(g2)$R2, performance::r2(fit_g)$R2, tolerance = 1e-6)
  expect_identical(performance::r2(vemo(y ~ 1, data = epil, id = subject, family = poisson))$R2[["R2"]], 0)
  w <- rep(1:2, length.out = nrow(epil))
  vw <- vemo(y ~ lbase + trt, data = epil, id = subject, weights = w)
  expect_equal(performance::r2(vw)$R2[["R2"]], cov.wt(cbind(vw$y, vw$fitted.values), w, cor = TRUE)$cor[1, 2]^2,
               tolerance = 1e-10)
})

test_that("summary() prints the QIC that QIC() gives, unchanged by the units of y", {
  d <- transform(orth, big = 1000 * distance)
  a <- vemo(distance ~ age + Sex, data = d, id = Subject, corstr = "exchangeable")
  b <- vemo(big ~ age + Sex, data = d, id = Subject, corstr = "exchangeable")
  for (f in list(a, b, fit_x)) {
    s <- summary(f)
    expect_identical(s$QIC, QIC(f)[["QIC"]])
    expect_true(any(capture.output(print(s, digits = 5)) == sprintf("QIC: %s", format(signif(s$QIC, 5)))))
  }
  expect_equal(summary(b)$QIC, summary(a)$QIC, tolerance = 1e-8)
  pa <- grep("^QIC", capture.output(print(summary(a))), value = TRUE)
  expect_identical(pa, grep("^QIC", capture.output(print(summary(b))), value = TRUE))
  expect_length(pa, 1L)
  # the engine's own criterion, which moves with the units, is kept but not printed
  expect_gt(abs(b$criterion - a$criterion), 1)
  expect_false(any(grepl(format(signif(a$criterion, 4)), capture.output(print(summary(a))), fixed = TRUE)))
})
