# vemo_gaussian(): maximum likelihood with compound-symmetry or
# damped-exponential correlation.  Reference values come from nlme::gls
# fitted by maximum likelihood on the same data, or from central
# differences of the engine's likelihood.

skip_if_not_installed("nlme")

orth <- as.data.frame(nlme::Orthodont)
bw <- as.data.frame(nlme::BodyWeight)
ova <- as.data.frame(nlme::Ovary)

# Data sets for the comparisons with gls: formula, data, id and time names.
gls_cases <- list(
  list(name = "Orthodont", form = distance ~ age + Sex, data = orth, id = "Subject", time = "age"),
  list(name = "BodyWeight", form = weight ~ Time * Diet, data = bw, id = "Rat", time = "Time"),
  list(name = "Ovary", form = follicles ~ sin(2 * pi * Time) + cos(2 * pi * Time), data = ova,
       id = "Mare", time = "Time")
)

fit_case <- function(cs, correlation) {
  cs$data$.id <- cs$data[[cs$id]]
  cs$data$.time <- cs$data[[cs$time]]
  vemo_gaussian(cs$form, cs$data, id = .id, time = .time, correlation = correlation, method = "ML")
}

test_that("compound symmetry agrees with gls(method = 'ML') in coefficients, variance, rho and logLik", {
  for (cs in gls_cases) {
    f <- fit_case(cs, "cs")
    g <- nlme::gls(cs$form, cs$data, method = "ML",
                   correlation = nlme::corCompSymm(form = stats::as.formula(paste("~ 1 |", cs$id))),
                   control = nlme::glsControl(tolerance = 1e-10, msTol = 1e-10))
    expect_equal(coef(f), coef(g), tolerance = tol$gls_optimum, label = cs$name)
    expect_equal(as.numeric(logLik(f)), as.numeric(logLik(g)), tolerance = tol$gls_optimum, label = cs$name)
    expect_equal(attr(logLik(f), "df"), attr(logLik(g), "df"))
    expect_equal(AIC(f), AIC(g), tolerance = tol$gls_optimum)
    expect_gte(as.numeric(logLik(f)), as.numeric(logLik(g)) - 1e-9)
    # gls stops within about 1e-7 of the optimal rho, which moves sigma2 in
    # its sixth digit when rho is near 1 (BodyWeight): sigma2 is compared
    # with gls at our rho held fixed.
    expect_equal(covpar(f)["rho", "Estimate"],
                 coef(g$modelStruct$corStruct, unconstrained = FALSE)[[1]], tolerance = 1e-5)
    g2 <- nlme::gls(cs$form, cs$data, method = "ML",
                    correlation = nlme::corCompSymm(covpar(f)["rho", "Estimate"], fixed = TRUE,
                                                    form = stats::as.formula(paste("~ 1 |", cs$id))))
    expect_equal(covpar(f)["sigma2", "Estimate"], g2$sigma^2, tolerance = tol$same_fit)
    expect_true(f$converged)
  }
})

test_that("residuals of the three types: gls's, and each cluster's covariance", {
  # response and pearson: gls's at our rho held fixed (the same fit to its
  # tolerance).  normalized: each cluster's rows (in time order in these
  # data) by the inverse of the lower Cholesky factor of sigma2 R(rho), R
  # built here (gls takes another square-root factor for compound
  # symmetry, which whitens as well); and, exactly, the mean square of the
  # normalized residuals of an ML fit is 1 (sigma2 is their mean).
  for (cs in gls_cases[1:2]) {
    f <- fit_case(cs, "cs")
    g <- nlme::gls(cs$form, cs$data, method = "ML",
                   correlation = nlme::corCompSymm(covpar(f)["rho", "Estimate"], fixed = TRUE,
                                                   form = stats::as.formula(paste("~ 1 |", cs$id))))
    for (type in c("response", "pearson"))
      expect_equal(unname(residuals(f, type = type)), unname(as.vector(residuals(g, type = type))),
                   tolerance = tol$same_fit, label = paste(cs$name, type))
    r <- residuals(f)
    want <- r
    rho <- covpar(f)["rho", "Estimate"]
    for (k in unique(cs$data[[cs$id]])) {
      i <- which(cs$data[[cs$id]] == k)
      V <- covpar(f)["sigma2", "Estimate"] * ((1 - rho) * diag(length(i)) + rho)
      want[i] <- solve(t(chol(V)), r[i])
    }
    expect_equal(unname(residuals(f, type = "normalized")), unname(want), tolerance = tol$rounding,
                 label = cs$name)
    expect_equal(mean(residuals(f, type = "normalized")^2), 1, tolerance = tol$rounding)
    fd <- fit_case(cs, "dec")
    expect_equal(mean(residuals(fd, type = "normalized")^2), 1, tolerance = tol$rounding)
  }
  expect_identical(residuals(f, type = "working"), residuals(f))
  expect_error(residuals(f, type = "partial"),
               "residuals.vemo_gaussian: argument 'type' must be one of \"response\", \"pearson\", \"normalized\"")
})

test_that("the damped exponential is never below the exponential (gls corExp) or compound symmetry", {
  for (cs in gls_cases) {
    fd <- fit_case(cs, "dec")
    fc <- fit_case(cs, "cs")
    ge <- nlme::gls(cs$form, cs$data, method = "ML",
                    correlation = nlme::corExp(form = stats::as.formula(paste("~", cs$time, "|", cs$id))))
    expect_gte(as.numeric(logLik(fd)) + 1e-8, as.numeric(logLik(ge)), label = cs$name)
    # theta = 0 is compound symmetry with rho = gamma (for rho > 0).
    if (covpar(fc)["rho", 1] > 0) expect_gte(as.numeric(logLik(fd)) + 1e-8, as.numeric(logLik(fc)))
    expect_true(fd$converged)
    expect_identical(rownames(covpar(fd)), c("sigma2", "gamma", "theta"))
    expect_identical(colnames(covpar(fd)), c("Estimate", "Std. Error"))
  }
})

test_that("rows in any order give the same fit, with results in the caller's row order", {
  set.seed(11)
  sh <- sample(nrow(orth))
  for (corr in c("cs", "dec")) {
    a <- vemo_gaussian(distance ~ age + Sex, orth, id = Subject, time = age, correlation = corr, method = "ML")
    b <- vemo_gaussian(distance ~ age + Sex, orth[sh, ], id = Subject, time = age, correlation = corr, method = "ML")
    expect_equal(coef(b), coef(a), tolerance = tol$same_fit)
    expect_equal(covpar(b), covpar(a), tolerance = 1e-8)
    expect_equal(as.numeric(logLik(b)), as.numeric(logLik(a)), tolerance = tol$same_fit)
    expect_equal(unname(residuals(b)), unname(residuals(a)[sh]), tolerance = tol$same_fit)
    expect_equal(unname(fitted(b)), unname(fitted(a)[sh]), tolerance = tol$same_fit)
  }
  # Identifiers need not be adjacent or sorted: interleaving two clusters
  # changes nothing either.
  two <- orth[orth$Subject %in% c("M01", "F01"), ]
  x <- vemo_gaussian(distance ~ age, two, id = Subject, time = age, method = "ML")
  y <- vemo_gaussian(distance ~ age, two[c(1, 5, 2, 6, 3, 7, 4, 8), ], id = Subject, time = age, method = "ML")
  expect_equal(coef(y), coef(x), tolerance = tol$same_fit)
})

test_that("standard errors come from the observed information (central differences of the likelihood)", {
  # The covariance parameters' block and vcov(type = "observed") are those of
  # the inverse of the whole observed information; the default for the
  # coefficients is generalized least squares' n / (n - p) (X' V^-1 X)^-1,
  # the inverse of the information's beta block, uncorrelated with the rest.
  ll_cs <- function(th, X, y, id) -0.5 * vemo:::mvgl(X, y, id, th[1:3], th[4], th[5])
  ll_dec <- function(th, X, y, id, tm) -0.5 * vemo:::tesk_mvgl(X, y, id, tm, th[1:3], th[4], th[5:6])
  o <- orth[order(orth$Subject, orth$age), ]
  X <- model.matrix(~ age + Sex, o)
  id <- as.numeric(factor(o$Subject, levels = unique(o$Subject)))
  ib <- 1:3
  gls_factor <- nrow(o) / (nrow(o) - 3)
  f <- vemo_gaussian(distance ~ age + Sex, o, id = Subject, time = age, method = "ML")
  fd <- vemo_gaussian(distance ~ age + Sex, o, id = Subject, time = age, correlation = "dec", method = "ML")
  for (ff in list(f, fd)) {
    th <- c(coef(ff), covpar(ff)[, 1])
    ll <- if (ff$correlation == "cs") function(t) ll_cs(t, X, o$distance, id)
          else function(t) ll_dec(t, X, o$distance, id, o$age)
    H <- central_hessian(ll, th, 1e-4 * pmax(abs(th), 0.1))
    Vi <- solve(-H)
    expect_equal(unname(vcov(ff, type = "observed")), Vi[ib, ib], tolerance = 1e-5)
    expect_equal(unname(ff$vcov_all[-ib, -ib]), Vi[-ib, -ib], tolerance = 1e-5)
    expect_equal(unname(vcov(ff)), gls_factor * solve(-H[ib, ib]), tolerance = 1e-5)
    expect_true(all(ff$vcov_all[ib, -ib] == 0))
  }
  # the damped exponential's cross terms make the two differ
  expect_gt(max_rel_diff(vcov(fd, type = "observed"), vcov(fd)), 1e-3)
})

test_that("malformed calls stop with an error naming the argument", {
  cases <- list(
    list(quote(vemo_gaussian(distance ~ age, orth, method = "ML")), "'id'"),
    list(quote(vemo_gaussian("distance ~ age", orth, id = Subject, method = "ML")), "'formula'"),
    list(quote(vemo_gaussian(distance ~ age, as.matrix(orth), id = Subject, method = "ML")), "'data'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, correlation = "ar2", method = "ML")), "'correlation'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, correlation = 2, method = "ML")), "'correlation'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = 1:3, method = "ML")), "'id'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, time = as.character(age), method = "ML")), "'time'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, time = ifelse(age > 12, Inf, age),
                             method = "ML")), "'time'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, subset = age > 100, method = "ML")), "'data'"),
    list(quote(vemo_gaussian(Sex ~ age, orth, id = Subject, method = "ML")), "'formula'"),
    list(quote(vemo_gaussian(distance ~ 0, orth, id = Subject, method = "ML")), "'formula'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, start = 2, method = "ML")), "'start'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, start = c(0.5, 1), method = "ML")), "'start'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, correlation = "dec", start = c(1.5, 1),
                             method = "ML")), "'start'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, control = list(foo = 1), method = "ML")), "'control'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, control = list(maxit = -1),
                             method = "ML")), "'control'"),
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, control = 5, method = "ML")), "'control'"),
    # The damped exponential needs distinct times within a cluster.
    list(quote(vemo_gaussian(distance ~ age, orth, id = Subject, time = pmin(age, 12), correlation = "dec",
                             method = "ML")), "'time'")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), paste0("^vemo_gaussian: .*", cs[[2]]), label = deparse(cs[[1]]))
  # Missing values: dropped by na.omit, refused by na.fail.
  o <- orth; o$distance[5] <- NA
  expect_equal(nobs(vemo_gaussian(distance ~ age, o, id = Subject, method = "ML")), nrow(o) - 1L)
  expect_error(vemo_gaussian(distance ~ age, o, id = Subject, na.action = na.fail), "^vemo_gaussian: .*'na.action'")
  o$Subject[7] <- NA
  expect_equal(nobs(vemo_gaussian(distance ~ age, o, id = Subject, method = "ML")), nrow(o) - 2L)
  f <- vemo_gaussian(distance ~ age, o, id = Subject, na.action = na.exclude, method = "ML")
  expect_length(residuals(f), nrow(o))
  expect_true(is.na(residuals(f)[5]) && is.na(fitted(f)[7]))
})

test_that("degenerate data give a warning and a result that says so", {
  # Every cluster of size one: no correlation to estimate, the fit is lm's.
  expect_warning(f <- vemo_gaussian(distance ~ age, orth, id = seq_len(nrow(orth)),
                                    method = "ML"), "single observation")
  expect_true(all(is.na(covpar(f)[-1, ])))
  expect_equal(as.numeric(logLik(f)), as.numeric(logLik(lm(distance ~ age, orth))), tolerance = tol$same_fit)
  expect_equal(attr(logLik(f), "df"), 3L)
  expect_match(f$notes, "not identified", all = FALSE)
  expect_output(print(f), "Note: every cluster has a single observation")

  # A singular design: the aliased column is dropped, as lm does.
  o <- orth; o$age2 <- 2 * o$age
  expect_warning(f <- vemo_gaussian(distance ~ age + age2 + Sex, o, id = Subject, method = "ML"), "aliased")
  g <- vemo_gaussian(distance ~ age + Sex, o, id = Subject, method = "ML")
  expect_true(is.na(coef(f)[["age2"]]))
  expect_equal(coef(f)[c("(Intercept)", "age", "SexFemale")], coef(g), tolerance = tol$same_fit)
  expect_equal(vcov(f), vcov(g), tolerance = 1e-8)
  expect_equal(as.numeric(logLik(f)), as.numeric(logLik(g)), tolerance = tol$same_fit)

  # A single cluster.
  expect_warning(f <- vemo_gaussian(distance ~ age, orth[orth$Subject == "M05", ], id = Subject, method = "ML"),
                 "only one cluster")
  expect_match(f$notes, "only one cluster", all = FALSE)

  # One distinct time distance: theta is not identified and held at 1,
  # which is the exponential model of gls corExp.
  two <- orth[orth$age %in% c(8, 10), ]
  expect_warning(f <- vemo_gaussian(distance ~ age, two, id = Subject, time = age, correlation = "dec", method = "ML"),
                 "theta is held at 1")
  expect_identical(covpar(f)["theta", ], c(Estimate = 1, `Std. Error` = NA))
  expect_equal(attr(logLik(f), "df"), 4L)
  ge <- nlme::gls(distance ~ age, two, method = "ML", correlation = nlme::corExp(form = ~ age | Subject))
  expect_equal(as.numeric(logLik(f)), as.numeric(logLik(ge)), tolerance = tol$gls_optimum)
})

test_that("theta inside the engine's bands is reported at the band's point", {
  # Within (0.999, 1.001) the engine's damped exponential is exactly gamma^d
  # and below 0.001 exactly compound symmetry: a fit started there ends on
  # a point where the reported theta describes the fitted model.
  f <- vemo_gaussian(distance ~ age + Sex, orth, id = Subject, time = age, correlation = "dec",
                     start = c(gamma = 0.5, theta = 0.0005), method = "ML")
  th <- covpar(f)["theta", 1]
  expect_false(th > 0 && th < 0.001)
  expect_false(th > 0.999 && th < 1.001)
  expect_equal(as.numeric(logLik(f)),
               as.numeric(logLik(vemo_gaussian(distance ~ age + Sex, orth, id = Subject, time = age,
                                               correlation = "dec", method = "ML"))), tolerance = 1e-6)
})

test_that("methods: print, summary, predict, confint, update and plot", {
  f <- vemo_gaussian(distance ~ age + Sex, orth, id = Subject, time = age, correlation = "dec", method = "ML")
  expect_output(print(f), "damped-exponential correlation")
  s <- summary(f)
  expect_output(print(s), "Covariance parameters")
  expect_equal(s$coefficients[, "Std. Error"], sqrt(diag(vcov(f))))
  nd <- data.frame(age = c(8, 14), Sex = factor(c("Male", "Female"), levels = levels(orth$Sex)))
  p <- predict(f, newdata = nd, se.fit = TRUE)
  X <- cbind(1, nd$age, nd$Sex == "Female")
  expect_equal(unname(p$fit), as.vector(X %*% coef(f)), tolerance = tol$rounding)
  expect_equal(unname(p$se.fit), sqrt(rowSums((X %*% vcov(f)) * X)), tolerance = tol$rounding)
  expect_equal(unname(predict(f)), unname(fitted(f)))
  expect_equal(confint(f)[, 1], coef(f) - qnorm(0.975) * sqrt(diag(vcov(f))), tolerance = tol$rounding)
  expect_equal(coef(update(f, correlation = "cs")), coef(vemo_gaussian(distance ~ age + Sex, orth, id = Subject,
                                                                       method = "ML")))

  png(tf <- tempfile(fileext = ".png"))
  r <- plot(f)
  dev.off()
  expect_gt(file.size(tf), 0)
  expect_equal(r$fitted$corr, covpar(f)["gamma", 1]^(r$fitted$lag^covpar(f)["theta", 1]))
  expect_true(all(r$empirical$pairs > 0))
})

test_that("the empirical correlation by lag pools the pairs of each lag", {
  # Worked by hand: cluster 1 residuals (1, 2, -1) at times (0, 1, 2),
  # cluster 2 residuals (2, 1) at times (0, 1).  Lag 1 pairs: (1, 2), (2, -1),
  # (2, 1): sum ab = 2 - 2 + 2 = 2, sum a^2 = 1 + 4 + 4 = 9, sum b^2 =
  # 4 + 1 + 1 = 6.  Lag 2: the pair (1, -1): -1 / sqrt(1 * 1).
  e <- vemo:::.vemo_lag_corr(c(1, 2, -1, 2, 1), c(1, 1, 1, 2, 2), c(0, 1, 2, 0, 1))
  expect_equal(e$lag, c(1, 2))
  expect_equal(e$corr, c(2 / sqrt(54), -1))
  expect_equal(e$pairs, c(3L, 1L))
  # Rows in any order give the same result.
  e2 <- vemo:::.vemo_lag_corr(c(1, 2, -1, 2, 1)[5:1], c(1, 1, 1, 2, 2)[5:1], c(0, 1, 2, 0, 1)[5:1])
  expect_equal(e2, e)
  # Cross pairs of two series on the same rows, at signed lags.
  x <- vemo:::.vemo_lag_corr(c(1, 2), c(1, 1), c(0, 1), res2 = c(3, -1))
  expect_equal(x$lag, c(-1, 0, 1))
  expect_equal(x$corr, c(2 * 3 / sqrt(4 * 9), (1 * 3 + 2 * -1) / sqrt(5 * 10), -1 / sqrt(1 * 1)))
})

test_that("theta above 2 is refused where the damped exponential is not positive definite", {
  # Times (0, 1, 2), gamma = 0.95, theta = 6: correlations 0.95 at lag 1 and
  # 0.95^64 = 0.0375 at lag 2; the determinant 1 + 2 a^2 b - 2 a^2 - b^2
  # (a = 0.95, b = 0.0375) is about -0.74, worked by hand
  # (reference/dec-not-positive-definite.R prints them).
  pats <- list(c(0, 1, 2))
  expect_false(vemo:::.vg_dec_pd(c(0.95, 6), pats))
  expect_true(vemo:::.vg_dec_pd(c(0.95, 2), pats))
  expect_true(vemo:::.vg_dec_pd(c(0.3, 6), pats))
  o <- orth[order(orth$Subject, orth$age), ]
  X <- model.matrix(~ age, o)
  id <- as.numeric(factor(o$Subject, levels = unique(o$Subject)))
  expect_null(vemo:::.vg_profile(c(0.95, 6), X, o$distance, id, o$age / 2 - 4, "dec", list(0:3)))
})

test_that("the likelihood fits' settings take their old dot.case names with a deprecation warning", {
  renamed <- list(
    list(make = vemo_gaussian_control, old = "rel.tol", new = "rel_tol", value = 1e-6),
    list(make = vemo_gaussian_control, old = "theta.max", new = "theta_max", value = 3),
    list(make = vemo_gaussian_control, old = "trace", new = "verbose", value = TRUE),
    list(make = vemo_bivariate_control, old = "theta.max", new = "theta_max", value = 3),
    list(make = vemo_bivariate_control, old = "trace", new = "verbose", value = TRUE))
  for (r in renamed) {
    w <- NULL
    got <- withCallingHandlers(do.call(r$make, stats::setNames(list(r$value), r$old)),
                               warning = function(cond) { w <<- cond; invokeRestart("muffleWarning") })
    expect_s3_class(w, "deprecatedWarning")
    expect_match(conditionMessage(w), sprintf("argument '%s' is deprecated; use '%s'", r$old, r$new), fixed = TRUE)
    # the object carries the new name only, with the value given
    expect_identical(got, do.call(r$make, stats::setNames(list(r$value), r$new)))
    expect_false(r$old %in% names(got))
    expect_error(do.call(r$make, stats::setNames(list(r$value, r$value), c(r$new, r$old))),
                 sprintf("argument '%s' is the deprecated name of '%s'", r$old, r$new), fixed = TRUE)
  }
  # in a plain list given as control, and in a control object saved under the
  # old names, the old name is taken with the same warning and gives the same fit
  new <- vemo_gaussian(distance ~ age, orth, id = Subject, time = age, correlation = "dec",
                       control = list(theta_max = 0.5), method = "ML")
  expect_warning(old <- vemo_gaussian(distance ~ age, orth, id = Subject, time = age, correlation = "dec",
                                      control = list(theta.max = 0.5), method = "ML"), class = "deprecatedWarning")
  expect_identical(coef(old), coef(new))
  expect_identical(old$corpar, new$corpar)
  expect_identical(old$control, new$control)
  saved <- structure(list(maxit = 200L, tol = 1e-9, rel.tol = 1e-10, theta.max = 0.5, trace = FALSE, threads = 1L),
                     class = c("vemo_gaussian_control", "vemo_lik_control"))
  again <- suppressWarnings(vemo_gaussian(distance ~ age, orth, id = Subject, time = age, correlation = "dec",
                                          control = saved, method = "ML"))
  expect_identical(again$corpar, new$corpar)
  expect_error(suppressWarnings(vemo_gaussian(distance ~ age, orth, id = Subject, control = list(theta.max = 0),
                                              method = "ML")),
               "vemo_gaussian: argument 'control' entry 'theta.max'", fixed = TRUE)
})
