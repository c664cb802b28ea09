# Faults found by a second round of hostile use: each case failed before its
# mend, in words that leaked internals or with a number that meant nothing.

test_that("an edited control object with an unknown entry is refused by name", {
  o <- as.data.frame(nlme::Orthodont)
  for (cs in list(list("vemo", vemo_control()), list("vemo_gaussian", vemo_gaussian_control()),
                  list("vemo_bivariate", vemo_bivariate_control()))) {
    ctl <- cs[[2]]
    ctl$foo <- 1
    args <- switch(cs[[1]],
                   vemo = list(distance ~ age, data = o, id = quote(Subject)),
                   vemo_gaussian = list(distance ~ age, data = o, id = quote(Subject)),
                   vemo_bivariate = list(pixel ~ day, data = as.data.frame(nlme::Pixel), id = quote(Dog),
                                         series = quote(Side), time = quote(day)))
    expect_error(do.call(cs[[1]], c(args, list(control = ctl))),
                 sprintf("^%s: argument 'control' has entries .* foo", cs[[1]]), label = cs[[1]])
  }
})

test_that("predict() takes the offset of new rows from newdata, or says what is missing", {
  o <- as.data.frame(nlme::Orthodont)
  o$lo <- log(o$age)
  nd <- data.frame(age = c(8, 10, 12, 14), lo = log(c(8, 10, 12, 14)) + 1)
  f <- vemo(distance ~ age, data = o, id = Subject, offset = lo)
  g <- vemo_gaussian(distance ~ age, data = o, id = Subject, offset = lo, method = "ML")
  for (fit in list(f, g)) {
    p <- predict(fit, newdata = nd)
    expect_length(p, 4)
    b <- coef(fit)
    expect_equal(unname(p), unname(b[1] + b[2] * nd$age + nd$lo), tolerance = tol$rounding)
    expect_error(predict(fit, newdata = nd["age"]), "argument 'newdata' lacks lo, which the fit's offset")
  }
  # a variable of the same name outside newdata is not recycled over the rows
  lo <- o$lo
  h <- vemo(distance ~ age, data = o[c("distance", "age", "Subject")], id = Subject, offset = lo)
  expect_error(predict(h, newdata = nd["age"]), "'newdata' lacks lo")
})

test_that("the wrappers refuse correlation parameters outside their range", {
  id <- rep(1:2, each = 3)
  x <- cbind(1, 1:6)
  y <- c(1, 3, 2, 5, 4, 6)
  tm <- c(0, 1, 2, 0, 1, 3)
  cases <- list(
    list(quote(glsbeta_sig2(x, y, id, rho = 1.5)), "glsbeta_sig2: argument 'rho' must lie in \\[-0.5, 1\\]"),
    list(quote(mvgl(x, y, id, c(0, 1), 1, rho = 1.0000001)), "mvgl: argument 'rho' must lie in"),
    list(quote(eval_det_bdmat_cs(id, rho = 3)), "eval_det_bdmat_cs: argument 'rho'"),
    list(quote(eval_det_bdmat_cs(id, rho = -0.6)), "eval_det_bdmat_cs: argument 'rho'"),
    list(quote(score_mvg_cs(-0.51, c(0, 1), 1, x, y, id)), "score_mvg_cs: argument 'rho'"),
    list(quote(eval_det_bdmat_dec(id, tm, c(1.5, 1))), "eval_det_bdmat_dec: argument 'params'"),
    list(quote(tesk_mvgl(x, y, id, tm, c(0, 1), 1, c(0.5, -1))), "tesk_mvgl: argument 'params'"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
  # the ends stay results, marked degenerate (singular blocks)
  expect_warning(v <- eval_det_bdmat_cs(id, rho = 1), "degenerate")
  expect_true(isTRUE(attr(v, "degenerate")))
  parm <- c(0.5, 1, 2, 0.6, 1, 3, 1.5, 0.2, 0.3)
  bt <- c(0, 1, 0, 1)
  expect_error(log_det_abvdec(c(1, 1, 1, 1), bt, parm), "log_det_abvdec: argument 'parm' has gamma12 outside")
  expect_error(abvdecmat(replace(replace(parm, 7, 0.4), 3, -1), bt), "abvdecmat: argument 'parm' has v1 outside")
})

test_that("an odd bivariate cluster in last place is refused by every entry point", {
  parm <- c(0.5, 1, 2, 0.6, 1, 3, 0.4, 0.2, 0.3)
  id <- c(1, 1, 1, 1, 2, 2, 2)           # the last cluster has three rows
  tm <- c(0, 1, 0, 1, 0, 1, 0)
  X <- cbind(1, seq_along(id))
  y <- seq_along(id) / 3
  b <- c(0.1, 0.2)
  msg <- "cluster 2 has an odd number of rows (3)"
  calls <- list(quote(log_det_abvdec(id, tm, parm)), quote(quadform_abvdec(X, id, tm, parm)),
                quote(wtd_inrprod_abvdec(X, X, id, tm, parm)), quote(score_abvtesk(X, y, id, tm, b, parm)),
                quote(hess_abvtesk(X, y, id, tm, b, parm)), quote(exphess_abvtesk(X, y, id, tm, b, parm)))
  for (cl in calls) expect_error(eval(cl), msg, fixed = TRUE, label = deparse(cl))
  # and the compiled routine itself, past the wrapper
  expect_error(.C("log_det_abvdec_intf", n = length(id), id = as.double(id), time = tm, parm = parm,
                  logdet = double(1), PACKAGE = "vemo"), msg, fixed = TRUE)
  expect_error(.C("score_abvtesk_intf", X = as.double(X), n = length(id), p = 2L, y = y,
                  id = as.double(id), time = tm, beta = b, parm = parm, out = double(11), PACKAGE = "vemo"),
               msg, fixed = TRUE)
})

test_that("each root-finder setting reaches its own field", {
  o <- as.data.frame(nlme::Orthodont)
  tight <- vemo(distance ~ age, data = o, id = Subject, time = age, corstr = "markov-gaussian",
                control = vemo_control(secant_tol = 1e-12))
  loose <- vemo(distance ~ age, data = o, id = Subject, time = age, corstr = "markov-gaussian",
                control = vemo_control(secant_tol = 0.5, secant_maxit = 1L))
  expect_false(isTRUE(all.equal(tight$alpha, loose$alpha, tolerance = 1e-6)))
  # the engine's solver_tol is not its tol
  s <- o[order(o$Subject, o$age), ]
  X <- model.matrix(~ age, s)
  id <- as.numeric(s$Subject)
  run <- function(...) vemo_engine_fit(X, s$distance, id, time = (s$age - 8) / 2, corstr = 4L,
                                       grid = c(0.01, 1, 99), ...)
  a <- run(tol = 1e-8, solver_tol = 1e-12)
  b <- run(tol = 1e-8, solver_tol = 0.5, solver_maxit = 1L)
  expect_false(isTRUE(all.equal(a$alpha, b$alpha, tolerance = 1e-6)))
})

test_that("grouped factor and character ids with times in descending order are ordered by time", {
  o <- as.data.frame(nlme::Orthodont)
  o <- o[order(o$Subject, -o$age), ]    # grouped by subject, ages 14, 12, 10, 8
  o$chr <- as.character(o$Subject)
  up <- o[order(o$Subject, o$age), ]
  for (cs in c("markov", "unstructured")) {
    ref <- vemo(distance ~ age + Sex, data = up, id = Subject, time = age, corstr = cs)
    for (idv in c("Subject", "chr")) {
      f <- vemo(distance ~ age + Sex, data = o, id = idv, time = age, corstr = cs)
      expect_equal(coef(f), coef(ref), tolerance = tol$same_fit, label = paste(cs, idv))
      expect_equal(f$alpha, ref$alpha, tolerance = tol$same_fit, label = paste(cs, idv))
    }
  }
})

test_that("the Gamma quasi-likelihood, the equicorrelation positions and reused inverse blocks, from R", {
  # Gamma: QIC's fit term is -2 sum w (-y / mu - log mu)
  bw <- as.data.frame(nlme::BodyWeight)
  f <- vemo(weight ~ Time + Diet, data = bw, id = Rat, family = Gamma)
  mu <- fitted(f)
  V <- vcov(f, "naive") / f$scale
  tr <- sum(diag(solve(V, vcov(f))))
  expect_equal(f$criterion, -2 * sum(-bw$weight / mu - log(mu)) + 2 * tr, tolerance = 1e-8)
  # equicorrelation uses positions, not times: any times in the same order give the fit
  o <- as.data.frame(nlme::Orthodont)
  a <- vemo(distance ~ age, data = o, id = Subject, time = age, corstr = "equicorrelation")
  b <- vemo(distance ~ age, data = o, id = Subject, time = age^3 + 7, corstr = "equicorrelation")
  expect_identical(coef(a), coef(b))
  # clusters that repeat their predecessor's times reuse its inverse block:
  # the fit is that of the clusters in another order
  set.seed(3)
  d <- data.frame(id = rep(1:30, each = 4), t = rep(c(0, 1, 3, 4), 30), x = rnorm(120))
  d$t[d$id %% 3 == 0] <- rep(c(0, 2, 3, 7), 10)
  d$y <- d$x + rnorm(120) + rnorm(30)[d$id]
  m1 <- vemo(y ~ x, data = d, id = id, time = t, corstr = "markov")
  d2 <- d
  d2$id <- (d$id * 7) %% 31                 # the clusters in another order, none reused alike
  m2 <- vemo(y ~ x, data = d2, id = id, time = t, corstr = "markov")
  expect_equal(coef(m1), coef(m2), tolerance = 1e-10)
  expect_equal(m1$alpha, m2$alpha, tolerance = 1e-10)
})

test_that("Gaussian fits are equivariant in the units of y, and converged means converged", {
  o <- as.data.frame(nlme::Orthodont)
  for (cs in c("independence", "exchangeable", "markov", "markov-gaussian", "markov-quadratic",
               "unstructured", "equicorrelation")) {
    ref <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = cs)
    for (k in 10^c(-8, -3, 3, 8)) {
      f <- vemo(I(k * distance) ~ age + Sex, data = o, id = Subject, time = age, corstr = cs)
      lab <- paste(cs, k)
      expect_equal(coef(f), k * coef(ref), tolerance = 1e-8, label = lab)
      expect_identical(f$iterations, ref$iterations, label = lab)
      expect_true(f$converged, label = lab)
      if (cs != "unstructured") expect_equal(f$alpha, ref$alpha, tolerance = 1e-8, label = lab)
      expect_equal(f$scale, k^2 * ref$scale, tolerance = 1e-8, label = lab)
    }
  }
  # tolerances the arithmetic cannot reach, and limits that cannot finish, are refused
  expect_error(vemo_control(tol = 1e-17), "vemo_control: argument 'tol' must be at least 1e-14")
  expect_error(vemo_control(maxit = .Machine$integer.max), "vemo_control: argument 'maxit' must be at most")
})

test_that("the Gaussian likelihood fit is equivariant in the units of y", {
  o <- as.data.frame(nlme::Orthodont)
  for (cr in c("cs", "dec")) {
    ref <- vemo_gaussian(distance ~ age + Sex, data = o, id = Subject, time = age, correlation = cr, method = "ML")
    for (k in c(1e-8, 1e8)) {
      f <- vemo_gaussian(I(k * distance) ~ age + Sex, data = o, id = Subject, time = age, correlation = cr,
                         method = "ML")
      lab <- paste(cr, k)
      expect_equal(coef(f), k * coef(ref), tolerance = 1e-8, label = lab)
      expect_equal(f$corpar, ref$corpar, tolerance = 1e-8, label = lab)
      expect_equal(f$sigma2, k^2 * ref$sigma2, tolerance = 1e-8, label = lab)
      expect_equal(sqrt(diag(vcov(f))), k * sqrt(diag(vcov(ref))), tolerance = 1e-8, label = lab)
      expect_equal(as.numeric(logLik(f)), as.numeric(logLik(ref)) - nobs(f) * log(k), tolerance = 1e-10,
                   label = lab)
    }
  }
})

test_that("one cluster of three rows gives a likelihood fit with a warning, not a solver's error", {
  o <- as.data.frame(nlme::Orthodont)[1:3, ]
  for (cr in c("cs", "dec")) {
    expect_warning(f <- vemo_gaussian(distance ~ age, data = o, id = Subject, time = age, correlation = cr,
                                      method = "ML"),
                   "only one cluster")
    expect_true(all(is.finite(coef(f))), label = cr)
  }
})
