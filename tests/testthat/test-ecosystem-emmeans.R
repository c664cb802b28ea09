# Marginal means of vemo() and vemo_gaussian() fits through emmeans: on a
# model where vemo() and geeglm() agree to 1e-8, emmeans() and contrast()
# agree with emmeans on the geeglm fit; the covariance types and a given
# covariance give the means' standard errors L V L'.

skip_if_not_installed("emmeans")
skip_if_not_installed("MASS")

epil <- MASS::epil
ctl <- vemo_control(tol = 1e-12, maxit = 100L)
form <- y ~ lbase + trt + lage + factor(V4)

emm_table <- function(e) as.data.frame(summary(e, infer = TRUE))

test_that("emmeans() and contrast() agree with emmeans on geeglm where the fits agree", {
  skip_if_not_installed("geepack")
  v <- vemo(form, data = epil, id = subject, family = poisson, control = ctl)
  g <- geepack::geeglm(form, data = epil, id = subject, family = poisson,
                       control = geepack::geese.control(epsilon = 1e-12, maxit = 100))
  expect_lt(max_rel_diff(coef(v), coef(g)), 1e-8)
  expect_lt(max_rel_diff(vcov(v), vcov(g)), 1e-8)
  formulas <- list(~ trt, ~ V4, ~ trt * V4)
  for (sp in formulas) for (type in c("link", "response")) {
    ev <- emmeans::emmeans(v, sp, type = type)
    eg <- emmeans::emmeans(g, sp, type = type)
    a <- emm_table(ev); b <- emm_table(eg)
    for (col in setdiff(names(a), c("trt", "V4", "df")))
      expect_lt(max_rel_diff(a[[col]], b[[col]]), 1e-6, label = paste(deparse(sp), type, col))
    ca <- emm_table(emmeans::contrast(ev, "pairwise"))
    cb <- emm_table(emmeans::contrast(eg, "pairwise"))
    for (col in c("estimate", "ratio", "SE", "z.ratio", "p.value", "asymp.LCL", "asymp.UCL"))
      if (!is.null(ca[[col]])) expect_lt(max_rel_diff(ca[[col]], cb[[col]]), 1e-6, label = col)
  }
  # the response scale goes through the link: rates are exp() of the means
  expect_equal(emm_table(emmeans::emmeans(v, ~ trt, type = "response"))$rate,
               exp(emm_table(emmeans::emmeans(v, ~ trt))$emmean), tolerance = tol$rounding)
})

test_that("the covariance of the means is L V L' with the type or matrix chosen", {
  v <- vemo(form, data = epil, id = subject, family = poisson, corstr = "exchangeable", control = ctl)
  e0 <- emmeans::emmeans(v, ~ trt)
  L <- e0@linfct
  b <- coef(v)
  cases <- list(list(args = list(), V = vcov(v)),
                list(args = list(vcov.type = "naive"), V = vcov(v, type = "naive")),
                list(args = list(vcov.type = "robust"), V = vcov(v)),
                list(args = list(vcov. = 2 * vcov(v)), V = 2 * vcov(v)),
                list(args = list(vcov. = function(x) vcov(x, type = "naive")), V = vcov(v, type = "naive")))
  for (cs in cases) {
    e <- emm_table(do.call(emmeans::emmeans, c(list(v, ~ trt), cs$args)))
    expect_equal(e$emmean, drop(L %*% b), tolerance = tol$rounding)
    expect_equal(e$SE, sqrt(diag(L %*% cs$V %*% t(L))), tolerance = tol$rounding)
    expect_true(all(is.infinite(e$df)))
  }
  # the grid averages the design over the other factor's levels at the means of the covariates
  expect_equal(unname(L[, "lbase"]), rep(mean(epil$lbase), 2), tolerance = tol$rounding)
  expect_equal(unname(L[, "factor(V4)1"]), c(0.5, 0.5), tolerance = tol$rounding)
})

test_that("a non-estimable mean of an aliased design is NA", {
  d <- epil
  d$trt2 <- d$trt
  v <- suppressWarnings(vemo(y ~ trt + trt2 + lbase, data = d, id = subject, family = poisson))
  e <- emm_table(suppressMessages(emmeans::emmeans(v, ~ trt)))
  g <- suppressWarnings(glm(y ~ trt + trt2 + lbase, data = d, family = poisson))
  ge <- emm_table(suppressMessages(emmeans::emmeans(g, ~ trt)))
  expect_identical(is.na(e$emmean), is.na(ge$emmean))
  ok <- !is.na(e$emmean)
  expect_equal(e$emmean[ok], ge$emmean[ok], tolerance = 1e-6)
})

test_that("the Gaussian likelihood fit's means agree with emmeans on gls", {
  skip_if_not_installed("nlme")
  orth <- as.data.frame(nlme::Orthodont)
  f <- vemo_gaussian(distance ~ age * Sex, data = orth, id = Subject, method = "ML")
  g <- nlme::gls(distance ~ age * Sex, data = orth, method = "ML",
                 correlation = nlme::corCompSymm(form = ~ 1 | Subject),
                 control = nlme::glsControl(tolerance = 1e-10, msTol = 1e-10))
  a <- emm_table(emmeans::emmeans(f, ~ Sex | age, at = list(age = c(8, 14))))
  b <- emm_table(emmeans::emmeans(g, ~ Sex | age, at = list(age = c(8, 14)), mode = "asymptotic", data = orth))
  expect_lt(max_rel_diff(a$emmean, b$emmean), tol$gls_optimum)
  # the covariance of the coefficients is gls's, sigma^2 of divisor n - p
  expect_lt(max_rel_diff(a$SE, b$SE), 1e-5)
  ef <- suppressMessages(emmeans::emmeans(f, ~ Sex))
  ca <- emm_table(emmeans::contrast(ef, "pairwise"))
  L <- ef@linfct
  D <- L[1, ] - L[2, ]
  expect_equal(ca$estimate, sum(D * coef(f)), tolerance = tol$rounding)
  expect_equal(ca$SE, sqrt(drop(D %*% vcov(f) %*% D)), tolerance = tol$rounding)
})

test_that("offsets, in the formula or as an argument, enter the means as they do for glm", {
  d <- epil
  d$lt <- log(d$lbase + 3)
  fits <- list(
    list(vemo(y ~ trt + offset(lt), data = d, id = subject, family = poisson, control = ctl),
         glm(y ~ trt + offset(lt), data = d, family = poisson, control = list(epsilon = 1e-14))),
    list(vemo(y ~ trt, offset = lt, data = d, id = subject, family = poisson, control = ctl),
         glm(y ~ trt, offset = lt, data = d, family = poisson, control = list(epsilon = 1e-14))))
  for (p in fits) {
    a <- emm_table(emmeans::emmeans(p[[1]], ~ trt, type = "response"))
    b <- emm_table(emmeans::emmeans(p[[2]], ~ trt, type = "response"))
    expect_lt(max_rel_diff(a$rate, b$rate), 1e-8)
  }
})
