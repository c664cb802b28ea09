# vcov(fit, type = ) of vemo fits against the formulas written out in R
# cluster by cluster (helper-inference.R), on two data sets and every
# working correlation; the full jackknife against refits by vemo() itself.

inf_corstrs <- c("independence", "exchangeable", "markov", "markov-gaussian", "markov-quadratic",
                 "unstructured", "equicorrelation", "equicorrelation-raw", "ar1", "fixed",
                 "unstructured-correlation")
# the fixed working correlation: AR(1) with 0.5 over the four visits
inf_R <- 0.5^abs(outer(1:4, 1:4, "-"))
inf_types <- c("robust", "naive", "df", "md", "kc", "fg", "mbn", "jackknife1")

inf_fit <- function(data, corstr, ...) {
  tight <- vemo_control(tol = 1e-12)
  if (corstr == "fixed") return(inf_fit_R(data, ...))
  suppressWarnings(switch(data,
    epil = vemo(y ~ lbase + trt + lage + V4, data = peer_data("epil", "MASS"), id = subject,
                time = period, family = poisson, corstr = corstr, control = tight, ...),
    orthodont = vemo(distance ~ age + Sex, data = orthodont_sorted(), id = Subject, time = age,
                     corstr = corstr, control = tight, ...)))
}

inf_fit_R <- function(data, ...) {
  tight <- vemo_control(tol = 1e-12)
  switch(data,
    epil = vemo(y ~ lbase + trt + lage + V4, data = peer_data("epil", "MASS"), id = subject,
                time = period, family = poisson, corstr = "fixed", R = inf_R, control = tight, ...),
    orthodont = vemo(distance ~ age + Sex, data = orthodont_sorted(), id = Subject, time = age,
                     corstr = "fixed", R = inf_R, control = tight, ...))
}

test_that("every covariance type equals its formula on two data sets and every working correlation", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("nlme")
  worst <- 0
  for (data in c("epil", "orthodont")) for (corstr in inf_corstrs) {
    f <- inf_fit(data, corstr)
    expect_true(f$converged, label = paste(data, corstr))
    ref <- inf_reference(f)
    for (type in inf_types) {
      V <- vcov(f, type = type)
      expect_true(isSymmetric(V), label = paste(data, corstr, type))
      err <- max_rel_diff(V, ref[[type]])
      worst <- max(worst, err)
      expect_lt(err, 1e-8, label = paste(data, corstr, type))
    }
  }
  # the constants of fg and mbn reach the results
  f <- inf_fit("orthodont", "exchangeable")
  ref <- inf_reference(f, b = 0.02, d = 3, r = 2)
  for (type in c("fg", "mbn"))
    expect_lt(max_rel_diff(vcov(f, type = type, b = 0.02, d = 3, r = 2), ref[[type]]), 1e-8, label = type)
  expect_false(isTRUE(all.equal(vcov(f, type = "fg", b = 0.02), vcov(f, type = "fg"))))
})

test_that("weights, aliased columns, binomial, probit and Gamma fits: the types follow their formulas", {
  skip_if_not_installed("MASS")
  d <- peer_data("epil", "MASS")
  d$w <- rep(c(1, 2, 0.5, 1), length.out = nrow(d))
  d$lbase2 <- 2 * d$lbase
  d$hi <- as.integer(d$y > 5)
  fits <- list(
    weighted = suppressWarnings(vemo(y ~ lbase + trt + lbase2, data = d, id = subject, family = poisson,
                                     weights = w, corstr = "exchangeable",
                                     control = vemo_control(tol = 1e-12))),
    binomial = vemo(hi ~ lbase + trt + V4, data = d, id = subject, family = binomial,
                    corstr = "markov", time = period, control = vemo_control(tol = 1e-12)),
    probit = vemo(hi ~ lbase + trt, data = d, id = subject, family = binomial(link = "probit"),
                  corstr = "exchangeable", control = vemo_control(tol = 1e-12)),
    gamma_log = vemo(I(y + 1) ~ lbase + trt, data = d, id = subject, family = Gamma(link = "log"),
                     corstr = "ar1", time = period, control = vemo_control(tol = 1e-12)))
  for (nm in names(fits)) {
    f <- fits[[nm]]
    ref <- inf_reference(f)
    for (type in inf_types)
      expect_lt(max_rel_diff(vcov(f, type = type, complete = FALSE), ref[[type]]), 1e-8,
                label = paste(nm, type))
  }
  # aliased coefficients are NA rows and columns in the complete matrix
  V <- vcov(fits$weighted, type = "md")
  expect_true(all(is.na(V["lbase2", ])))
})

test_that("the default types are the fit's own matrices; refusals name the argument", {
  skip_if_not_installed("MASS")
  f <- inf_fit("epil", "exchangeable")
  expect_identical(vcov(f), f$vcov_robust)
  expect_identical(vcov(f, type = "naive"), f$vcov_naive)
  expect_error(vcov(f, type = "hc3"), "vcov.vemo: argument 'type'")
  expect_error(vcov(f, type = "fg", b = 1), "vcov.vemo: argument 'b'")
  expect_error(vcov(f, type = "mbn", d = 0), "vcov.vemo: argument 'd'")
  expect_error(vcov(f, type = "mbn", r = NA), "vcov.vemo: argument 'r'")
  # more coefficients than clusters: the K - p types are refused
  d <- peer_data("epil", "MASS")[1:16, ]
  few <- vemo(y ~ lbase + lage + V4 + I(lbase^2), data = d, id = subject, family = poisson)
  expect_error(vcov(few, type = "df"), "more clusters \\(4\\) than coefficients \\(5\\)")
})

test_that("a cluster that alone determines a coefficient stops md and kc with its name", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  o$m01 <- as.numeric(o$Subject == "M01")
  f <- vemo(distance ~ age + m01, data = o, id = Subject, corstr = "exchangeable")
  for (type in c("md", "kc", "jackknife1"))
    expect_error(vcov(f, type = type), sprintf("\"%s\" is undefined for this fit: cluster M01", type))
  expect_true(all(is.finite(vcov(f, type = "fg"))))
})

test_that("the jackknife equals (K - p) / K times the spread of refits without each cluster", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  tight <- vemo_control(tol = 1e-12)
  for (corstr in c("exchangeable", "markov")) {
    f <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = corstr, control = tight)
    ids <- unique(as.character(o$Subject))
    D <- t(vapply(ids, function(k) coef(vemo(distance ~ age + Sex, data = o[o$Subject != k, ], id = Subject,
                                             time = age, corstr = corstr, control = tight)) - coef(f),
                  numeric(3)))
    K <- length(ids)
    ref <- (K - 3) / K * crossprod(D)
    expect_lt(max_rel_diff(vcov(f, type = "jackknife"), ref), 1e-8, label = corstr)
  }
})

test_that("vemo_engine_vcov on a fit's arrays gives vcov(fit, type = ) and names a failing cluster", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  f <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = "markov",
            control = vemo_control(tol = 1e-12))
  X <- model.matrix(f$terms, model.frame(f))
  for (type in c("md", "kc", "fg", "mbn", "jackknife1")) {
    v <- vemo_engine_vcov(X, o$distance, o$id, coef(f), time = o$pos, corstr = 3, alpha = f$alpha_gap,
                          scale = f$scale, type = type)
    expect_identical(v$failure, "none")
    expect_lt(max_rel_diff(v$vcov, vcov(f, type = type)), 1e-12, label = type)
  }
  v <- vemo_engine_vcov(cbind(X, o$id == 3), o$distance, o$id, c(coef(f), 0), time = o$pos, corstr = 3,
                        alpha = f$alpha_gap, scale = f$scale, type = "md")
  expect_identical(v$failure, "leverage")
  expect_identical(v$cluster, 3L)
  expect_true(all(is.na(v$vcov)))
  expect_error(vemo_engine_vcov(X, o$distance, o$id, coef(f), corstr = 6, alpha = 0.3),
               "vemo_engine_vcov: argument 'alpha'")
})

test_that("the types vcov() offers are the ones the other methods check against", {
  expect_identical(eval(formals(vemo:::vcov.vemo)$type), vemo:::gee_vcov_types)
})
