# mice::pool() over vemo() fits to imputed data sets: Rubin's rules by
# hand on the fits' own estimates and covariances, and mice's pooling of
# geeglm fits to the same imputations where the two fits agree.

skip_if_not_installed("mice")
skip_if_not_installed("generics")

# mice's popularity data: pupils in classes, popularity missing for some
pop <- mice::popmis[, c("school", "popular", "sex", "texp")]
imp <- mice::mice(pop, m = 4, maxit = 3, seed = 11, printFlag = FALSE)
ctl <- vemo_control(tol = 1e-12, maxit = 100L)

test_that("pool() follows Rubin's rules on the fits' estimates and robust covariances", {
  fits <- with(imp, vemo(popular ~ sex + texp, id = school, corstr = "exchangeable", control = ctl))
  pooled <- mice::pool(fits)$pooled
  est <- sapply(fits$analyses, coef)
  u <- sapply(fits$analyses, function(f) diag(vcov(f)))
  m <- ncol(est)
  qbar <- rowMeans(est)
  b <- apply(est, 1, var)
  total <- rowMeans(u) + (1 + 1 / m) * b
  expect_identical(as.character(pooled$term), c("(Intercept)", "sex", "texp"))
  expect_equal(pooled$estimate, unname(qbar), tolerance = tol$rounding)
  expect_equal(pooled$b, unname(b), tolerance = 1e-10)
  expect_equal(pooled$t, unname(total), tolerance = 1e-10)
  # the complete-data degrees of freedom are the fit's residual ones
  expect_identical(pooled$dfcom, rep(df.residual(fits$analyses[[1]]), 3))
  s <- summary(mice::pool(fits))
  expect_equal(s$std.error, sqrt(unname(total)), tolerance = 1e-10)
})

test_that("pool() over vemo() fits equals pool() over geeglm fits where the fits agree", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("broom")
  v <- with(imp, vemo(popular ~ sex + texp, id = school, control = ctl))
  g <- with(imp, geepack::geeglm(popular ~ sex + texp, id = school,
                                 control = geepack::geese.control(epsilon = 1e-12, maxit = 100)))
  for (k in seq_along(v$analyses))
    expect_lt(max_rel_diff(coef(v$analyses[[k]]), coef(g$analyses[[k]])), 1e-8)
  a <- summary(mice::pool(v), conf.int = TRUE)
  b <- summary(mice::pool(g, dfcom = df.residual(v$analyses[[1]])), conf.int = TRUE)
  for (col in c("estimate", "std.error", "statistic", "df", "p.value", "2.5 %", "97.5 %"))
    expect_lt(max_rel_diff(a[[col]], b[[col]]), 1e-6, label = col)
  # the complete-data df are N - p for both, so mice's own choice agrees
  expect_identical(as.double(df.residual(v$analyses[[1]])), as.double(df.residual(g$analyses[[1]])))
  expect_lt(max_rel_diff(a$df, summary(mice::pool(g))$df), 1e-6)
})

test_that("pool() works over the likelihood fits", {
  fits <- with(imp, vemo_gaussian(popular ~ sex + texp, id = school, method = "ML"))
  pooled <- mice::pool(fits)$pooled
  expect_equal(pooled$estimate, unname(rowMeans(sapply(fits$analyses, coef))), tolerance = tol$rounding)
  expect_equal(pooled$ubar, unname(rowMeans(sapply(fits$analyses, function(f) diag(vcov(f))))),
               tolerance = 1e-10)
})
