# Likelihood-ratio anova of nested likelihood fits.  Reference values:
# nlme's anova.gls on the same fits by gls (method = "ML"), where gls has
# the model; else the definition 2 (l1 - l0) with the chi-squared or the
# 50:50 mixture reference written out here.

an_orth <- function() as.data.frame(nlme::Orthodont)

test_that("mean-model comparisons under ML equal anova.gls", {
  skip_if_not_installed("nlme")
  d <- an_orth()
  bw <- as.data.frame(nlme::BodyWeight)
  cases <- list(
    list(d = d, f0 = distance ~ age, f1 = distance ~ age + Sex, id = "Subject", time = "age",
         corr = "cs", fixed = NULL, gls = nlme::corCompSymm(form = ~ 1 | Subject)),
    list(d = bw, f0 = weight ~ Time, f1 = weight ~ Time * Diet, id = "Rat", time = "Time",
         corr = "dec", fixed = c(theta = 1), gls = nlme::corExp(form = ~ Time | Rat)))
  for (cc in cases) {
    fit <- function(f) do.call(vemo_gaussian, list(formula = f, data = cc$d, id = as.name(cc$id),
                                                   time = as.name(cc$time), correlation = cc$corr,
                                                   fixed = cc$fixed, method = "ML"))
    v0 <- fit(cc$f0); v1 <- fit(cc$f1)
    g0 <- nlme::gls(cc$f0, cc$d, correlation = cc$gls, method = "ML")
    g1 <- nlme::gls(cc$f1, cc$d, correlation = cc$gls, method = "ML")
    a <- anova(v0, v1)
    ag <- anova(g0, g1)
    expect_s3_class(a, "anova")
    expect_equal(a$L.Ratio[2], ag$L.Ratio[2], tolerance = 1e-5)
    expect_equal(a$`p-value`[2], ag$`p-value`[2], tolerance = 1e-5)
    expect_equal(a$df, ag$df)
    expect_equal(a$AIC, ag$AIC, tolerance = 1e-6)
    # the order of the arguments does not matter
    expect_equal(anova(v1, v0)$L.Ratio, a$L.Ratio)
  }
})

test_that("covariance nestings: boundary mixture for cs in dec, chi-squared for a held theta", {
  skip_if_not_installed("nlme")
  d <- an_orth()
  cs <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "ML")
  dec <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "dec", method = "ML")
  exp1 <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "dec",
                        fixed = c(theta = 1), method = "ML")
  cases <- list(list(a = cs, b = dec, boundary = TRUE), list(a = exp1, b = dec, boundary = FALSE))
  for (cc in cases) {
    r <- anova(cc$a, cc$b)
    lr <- 2 * (as.numeric(logLik(cc$b)) - as.numeric(logLik(cc$a)))
    expect_equal(r$L.Ratio[2], max(lr, 0), tolerance = 1e-10)
    p <- if (cc$boundary) 0.5 * stats::pchisq(lr, 1, lower.tail = FALSE) else stats::pchisq(lr, 1, lower.tail = FALSE)
    expect_equal(r$`p-value`[2], p, tolerance = 1e-10)
    expect_identical(any(grepl("boundary", attr(r, "heading"))), cc$boundary)
  }
  # REML fits with the same fixed effects compare; with different ones they are refused
  r1 <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "REML")
  r2 <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "dec",
                      method = "REML")
  r0 <- vemo_gaussian(distance ~ age, data = d, id = Subject, time = age, method = "REML")
  ar <- anova(r1, r2)
  expect_equal(ar$L.Ratio[2], max(0, 2 * (as.numeric(logLik(r2)) - as.numeric(logLik(r1)))), tolerance = 1e-10)
  expect_match(attr(ar, "heading")[1], "restricted")
  expect_error(anova(r0, r1), "anova.vemo_gaussian: restricted likelihoods of fits with different fixed effects")
})

test_that("a univariate damped exponential per subject and series is nested in the bivariate fit", {
  skip_if_not_installed("nlme")
  px <- as.data.frame(nlme::Pixel)
  px$cell <- interaction(px$Dog, px$Side)
  bv <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day, method = "ML")
  u <- vemo_gaussian(pixel ~ day + I(day^2), data = px, id = cell, time = day, correlation = "dec", method = "ML")
  a <- anova(u, bv)
  lr <- 2 * (as.numeric(logLik(bv)) - as.numeric(logLik(u)))
  expect_equal(a$df, c(6, 12))
  expect_equal(a$`p-value`[2], 0.5 * stats::pchisq(lr, 6, lower.tail = FALSE) +
                 0.5 * stats::pchisq(lr, 5, lower.tail = FALSE), tolerance = 1e-10)
  expect_true(any(grepl("gamma12 = 0", attr(a, "heading"))))
  # clusters of whole dogs (both sides) are not nested in the bivariate model: criteria, no test
  w <- vemo_gaussian(pixel ~ day + I(day^2), data = px, id = Dog, time = day, correlation = "cs", method = "ML")
  nn <- anova(w, bv)
  expect_match(attr(nn, "heading")[1], "not nested \\(the covariance model of w is not a special case")
  expect_false("p-value" %in% names(nn))  # two mean models of one bivariate covariance model: the likelihood-ratio test of the terms
  b1 <- vemo_bivariate(pixel ~ day + I(day^2) + Side, data = px, id = Dog, series = Side, time = day, method = "ML")
  t0 <- anova(bv, b1)
  expect_equal(t0$L.Ratio[2], 2 * (as.numeric(logLik(b1)) - as.numeric(logLik(bv))), tolerance = 1e-10)
  expect_equal(t0$`p-value`[2], stats::pchisq(t0$L.Ratio[2], 1, lower.tail = FALSE), tolerance = 1e-10)
})

test_that("anova refuses what it cannot compare", {
  skip_if_not_installed("nlme")
  d <- an_orth()
  a <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "ML")
  other <- vemo_gaussian(distance ~ Sex, data = d, id = Subject, time = age, method = "ML")
  d2 <- d; d2$distance <- d2$distance + 1
  moved <- vemo_gaussian(distance ~ age + Sex, data = d2, id = Subject, time = age, correlation = "dec", method = "ML")
  rm <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "dec",
                      method = "REML")
  age_only <- vemo_gaussian(distance ~ age, data = d, id = Subject, time = age, correlation = "dec", method = "ML")
  bad <- list(list(list(a, "a"), "all arguments must be fits"),
              list(list(a, moved), "different responses"),
              list(list(a, rm), "mix ML and REML"))
  for (b in bad) expect_error(do.call(anova, b[[1]]), paste0("anova.vemo_gaussian: .*", b[[2]]))
  # fits that do not nest are compared by their criteria; one fit gets the Wald tests of its terms
  for (b in list(list(list(age_only, other), "not nested"), list(list(a, a), "same number of parameters"))) {
    r <- do.call(anova, b[[1]])
    expect_match(attr(r, "heading")[1], b[[2]])
    expect_identical(names(r), c("Model", "df", "AIC", "BIC", "logLik"))
  }
  expect_identical(rownames(anova(a)), c("age", "Sex"))
})
