# summary, confint, anova and predict with a covariance type and a reference
# distribution; coeftest and the sandwich package's estfun and bread.
# Expected values are worked from vcov(fit, type = ) and the t, F and normal
# quantiles.

inf_epil <- function(corstr = "exchangeable") suppressWarnings(
  vemo(y ~ lbase + trt + lage + V4, data = peer_data("epil", "MASS"), id = subject, family = poisson,
       corstr = corstr, control = vemo_control(tol = 1e-12)))

test_that("summary and confint take the type and the reference; the default is unchanged", {
  skip_if_not_installed("MASS")
  f <- inf_epil()
  K <- 59; p <- 5
  expect_identical(summary(f)$coefficients, summary(f, type = "robust", df = "normal")$coefficients)
  expect_equal(colnames(coef(summary(f))), c("Estimate", "Naive S.E.", "Robust S.E.", "Robust z", "Pr(>|z|)"))
  for (case in list(list(type = "md", df = "t", ref = K - p), list(type = "kc", df = "normal", ref = Inf),
                    list(type = "robust", df = 12, ref = 12), list(type = "jackknife1", df = "t", ref = K - p))) {
    se <- sqrt(diag(vcov(f, type = case$type)))
    tab <- coef(summary(f, type = case$type, df = case$df))
    expect_equal(tab[, 3], se, label = case$type)
    expect_equal(tab[, 4], coef(f) / se)
    pv <- if (is.finite(case$ref)) 2 * pt(-abs(coef(f) / se), case$ref) else 2 * pnorm(-abs(coef(f) / se))
    expect_equal(tab[, 5], pv, label = case$type)
    q <- if (is.finite(case$ref)) qt(0.975, case$ref) else qnorm(0.975)
    ci <- confint(f, type = case$type, df = case$df)
    expect_equal(ci[, 2], coef(f) + q * se, label = case$type)
    txt <- paste(capture.output(print(summary(f, type = case$type, df = case$df))), collapse = "\n")
    expect_match(txt, if (is.finite(case$ref)) sprintf("t with %s df", case$ref) else "z and p", fixed = TRUE)
  }
  expect_match(paste(capture.output(print(summary(f))), collapse = "\n"),
               "Coefficients (z and p from the robust standard errors):", fixed = TRUE)
  expect_error(summary(f, df = "z"), "summary.vemo: argument 'df'")
  expect_error(confint(f, type = "bogus"), "confint.vemo: argument 'type'")
  expect_error(confint(f, df = -1), "confint.vemo: argument 'df'")
})

test_that("anova takes the type and F on (q, K - p); predict's standard errors take the type", {
  skip_if_not_installed("MASS")
  f <- inf_epil()
  g <- vemo(y ~ lbase + V4, data = peer_data("epil", "MASS"), id = subject, family = poisson,
            corstr = "exchangeable", control = vemo_control(tol = 1e-12))
  expect_identical(anova(f), anova(f, type = "robust", test = "Chisq"))
  V <- vcov(f, type = "md")
  a <- anova(f, type = "md", test = "F")
  b <- coef(f)
  w <- drop(b[["lage"]]^2 / V["lage", "lage"])
  expect_equal(a["lage", "F"], w)
  expect_equal(a["lage", "Pr(>F)"], pf(w, 1, 54, lower.tail = FALSE))
  expect_equal(a$Den.Df, rep(54, 4))
  n <- anova(g, f, type = "fg", test = "F")
  cols <- c("trtprogabide", "lage")
  Vf <- vcov(f, type = "fg")[cols, cols]
  expect_equal(n$F[2], drop(b[cols] %*% solve(Vf, b[cols])) / 2)
  expect_match(attr(n, "heading")[1], "Fay-Graubard")
  expect_error(anova(f, test = "LRT"), "anova.vemo: argument 'test'")
  expect_error(anova(f, type = "nosuch"), "anova.vemo: argument 'type'")
  nd <- peer_data("epil", "MASS")[1:5, ]
  X <- model.matrix(~ lbase + trt + lage + V4, nd)
  p <- predict(f, nd, se.fit = TRUE, vcov.type = "mbn")
  expect_equal(unname(p$se.fit), sqrt(rowSums((X %*% vcov(f, type = "mbn")) * X)), ignore_attr = TRUE)
  expect_identical(predict(f, nd, se.fit = TRUE), predict(f, nd, se.fit = TRUE, vcov.type = "robust"))
  expect_error(predict(f, nd, se.fit = TRUE, vcov.type = "x"), "predict.vemo: argument 'vcov.type'")
})

test_that("coeftest gives summary's tests; estfun and bread give the sandwich", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("sandwich")
  skip_if_not_installed("lmtest")
  d <- peer_data("epil", "MASS")
  d$w <- rep(c(1, 0, 2, 1), length.out = nrow(d))  # rows of weight 0 are left out of the fit
  for (f in list(inf_epil(), inf_epil("markov"),
                 vemo(y ~ lbase + trt, data = d, id = subject, family = poisson, weights = w,
                      corstr = "exchangeable", control = vemo_control(tol = 1e-12)))) {
    ct <- lmtest::coeftest(f, df = Inf)
    expect_equal(unclass(ct)[, 4], coef(summary(f))[, 5], ignore_attr = TRUE)
    # and by default, through df.residual(): t on N - p
    expect_equal(unclass(lmtest::coeftest(f))[, 4], coef(summary(f, df = nobs(f) - f$rank))[, 5],
                 ignore_attr = TRUE)
    ct <- lmtest::coeftest(f, vcov. = vcov(f, type = "md"), df = f$n_clusters - f$rank)
    expect_equal(unclass(ct)[, 4], coef(summary(f, type = "md", df = "t"))[, 5], ignore_attr = TRUE)
    expect_lt(max_rel_diff(sandwich::sandwich(f), vcov(f)), 1e-9)
    expect_lt(max_rel_diff(sandwich::vcovCL(f, cluster = ~subject, cadjust = FALSE), vcov(f)), 1e-9)
    # vcovCL's default small-sample factor is G / (G - 1)
    K <- f$n_clusters
    expect_lt(max_rel_diff(sandwich::vcovCL(f, cluster = ~subject), K / (K - 1) * vcov(f)), 1e-9)
    ef <- sandwich::estfun(f)
    expect_equal(nrow(ef), length(f$y))
    expect_equal(colSums(ef), colSums(inf_reference(f)$scores), tolerance = 1e-8)
    expect_lt(max_rel_diff(sandwich::bread(f) / nrow(ef), vcov(f, type = "naive")), 1e-9)
  }
})
