# The low-level engine wrapper: argument checks, the boundary, one-pass least
# squares, progress lines and every family with every correlation code.

test_that("every argument is checked and named in the error", {
  x <- cbind(a = 1, b = 1:6)
  y <- c(1, 3, 2, 5, 4, 6)
  id <- c(1, 1, 2, 2, 3, 3)
  bad <- list(
    list(list(x = 1:6), "'x' must be a numeric matrix"),
    list(list(x = x[0, , drop = FALSE], y = numeric(0), id = numeric(0)), "'x' must have at least one row"),
    list(list(x = replace(x, 3, NA)), "'x' must hold finite"),
    list(list(y = y[-1]), "'y' must be a numeric vector of length 6"),
    list(list(y = replace(y, 2, Inf)), "'y' must hold finite"),
    list(list(id = id[-1]), "'id' must be a numeric vector of length 6"),
    list(list(id = replace(id, 1, NA)), "'id' must not contain missing"),
    list(list(time = c(0, 1, 0, 1, 0, NaN)), "'time' must hold finite"),
    list(list(family = 14), "'family' must be one of the codes 1 to 13"),
    list(list(family = 1.5), "'family' must be one of the codes 1 to 13"),
    list(list(corstr = 0), "'corstr' must be one of the codes 1 to 11"),
    list(list(corstr = 12L), "'corstr' must be one of the codes 1 to 11"),
    list(list(beta = 1), "'beta' must be a numeric vector of length 2"),
    list(list(alpha = numeric(0)), "'alpha' must be a non-empty"),
    list(list(offset = rep(0, 5)), "'offset' must be a numeric vector of length 6"),
    list(list(offset = rep(NA_real_, 6)), "'offset' must hold finite"),
    list(list(var_mult = c(1, 1, 0, 1, 1, 1)), "'var_mult' must hold positive"),
    list(list(maxit = 0), "'maxit' must be a whole number of at least 1"),
    list(list(tol = -1), "'tol' must be a positive"),
    list(list(solver_tol = NA), "'solver_tol' must be a positive"),
    list(list(solver_maxit = 2.5), "'solver_maxit' must be a whole number"),
    list(list(grid = c(0, 1)), "'grid' must be c\\(grid_lo, grid_hi, grid_n\\)"),
    list(list(grid = c(0, 1, 0)), "'grid' must have as its third element"),
    list(list(secant_step = Inf), "'secant_step' must be a finite"),
    list(list(fix_scale = NA), "'fix_scale' must be TRUE or FALSE"),
    list(list(verbose = "yes"), "'verbose' must be TRUE or FALSE"),
    list(list(corstr = 6, time = c(0, 1, 0, 0.5, 0, 1)), "'time' must hold whole non-negative"),
    list(list(corstr = 6, time = c(0, 1, 0, -1, 0, 1)), "'time' must hold whole non-negative"),
    list(list(corstr = 6, time = c(0, 1, 1, 0, 0, 1)), "'time' must not decrease within a cluster")
  )
  for (case in bad) {
    args <- modifyList(list(x = x, y = y, id = id), case[[1]])
    expect_error(do.call(vemo_engine_fit, args),
                 paste0("^vemo_engine_fit: argument ", case[[2]]), info = case[[2]])
  }
  expect_error(vemo_engine_fit(x, y), "^vemo_engine_fit: argument 'id' is missing")
})

test_that("one pass of family 1 with independence is least squares", {
  o <- orthodont_sorted()
  x <- model.matrix(~ age + Sex, o)
  off <- 0.1 * o$pos
  fit <- vemo_engine_fit(x, o$distance, o$id, family = 1L, corstr = 1L, maxit = 1L,
                         beta = c(5, -1, 2), offset = off)
  ref <- lm(distance ~ age + Sex + offset(off), data = o)
  expect_equal(fit$coefficients, coef(ref), tolerance = tol$same_fit)
  expect_identical(names(fit$coefficients), colnames(x))
  expect_identical(dimnames(fit$robust_var), list(colnames(x), colnames(x)))
  expect_identical(fit$iterations, 1L)
  expect_identical(fit$alpha, 0)
  expect_identical(fit$aux, c(0, 0, 0))
})

test_that("verbose prints one progress line per pass to the console", {
  o <- orthodont_sorted()
  x <- model.matrix(~ age, o)
  out <- capture.output(fit <- vemo_engine_fit(x, o$distance, o$id, corstr = 2L, verbose = TRUE))
  expect_identical(out, sprintf("starting iter %d", seq_len(fit$iterations)))
  expect_gt(fit$iterations, 1L)
  expect_silent(vemo_engine_fit(x, o$distance, o$id, corstr = 2L))
})

test_that("every family with every correlation code gives finite results on Orthodont", {
  o <- orthodont_sorted()
  x <- model.matrix(~ I(age - 11) + Sex, o)
  m <- mean(o$distance)
  # one response per family from the same measurements
  resp <- list(o$distance, as.numeric(o$distance > 24), round(o$distance), o$distance)
  start <- list(c(m, 0, 0), c(0, 0, 0), c(log(m), 0, 0), c(1 / m, 0, 0))
  for (fam in 1:4) for (cs in 1:8) {
    # Markov codes use the ages themselves, the unstructured code the visit number
    tm <- if (cs == 6L) o$pos else o$age
    fit <- vemo_engine_fit(x, resp[[fam]], o$id, time = tm, family = fam, corstr = cs,
                           beta = start[[fam]])
    label <- sprintf("family %d, corstr %d", fam, cs)
    expect_true(all(is.finite(unlist(fit))), info = label)
    if (cs == 6L) {
      expect_identical(dim(fit$alpha), c(4L, 4L), info = label)
    } else {
      expect_length(fit$alpha, 1L)
    }
    if (cs == 8L) expect_identical(fit$scale, 1)
    if (!cs %in% c(3L, 4L, 7L)) expect_identical(fit$aux, c(0, 0, 0), info = label)
  }
})

test_that("fix_scale fixes the scale and leaves the naive variance at H^-1", {
  o <- orthodont_sorted()
  x <- model.matrix(~ age, o)
  free <- vemo_engine_fit(x, o$distance, o$id, corstr = 1L, maxit = 1L)
  fixed <- vemo_engine_fit(x, o$distance, o$id, corstr = 1L, maxit = 1L, fix_scale = TRUE)
  expect_identical(fixed$scale, 1)
  expect_equal(fixed$naive_var * free$scale, free$naive_var, tolerance = tol$rounding)
  expect_equal(fixed$naive_var, solve(crossprod(x)), tolerance = tol$same_fit, ignore_attr = TRUE)
})

engine_call <- function(family = 1L, corr = 6L, time = rep(0:2, 4)) {
  n <- 12L
  .C("vemo_engine", n, 1L, 1L, rep(1, n), c(1, 2, 3, 2, 1, 4, 2, 2, 5, 0, 1, 3),
     rep(1:4, each = 3) + 0, as.double(time), 0, beta_out = -7, 25L, 1e-6,
     as.integer(family), as.integer(corr), 0, alpha_out = double(16), 0, 0, 0, 0, 0, 0, 1e-6,
     20L, 0L, 0, 1, 20L, 0.01, rep(1, n), 0, 0, 0, rep(0, n), 0L, PACKAGE = "vemo")
}

test_that("failures inside the engine become R errors and R carries on", {
  expect_error(engine_call(family = 14L), "^vemo_engine: unknown family code 14")
  expect_error(engine_call(corr = 0L), "^vemo_engine: unknown correlation code 0")
  # the second cluster's first position lies outside the 4 x 4 estimate
  expect_error(engine_call(time = c(0, 1, 2, 5, 1, 2, rep(0:2, 2))), "^vemo_engine: matrix error 4[34]: ")
  ok <- engine_call()
  expect_true(is.finite(ok$beta_out))
  expect_true(all(is.finite(ok$alpha_out[1:9])))  # T = 3: nine values written
  expect_identical(ok$alpha_out[10:16], double(7))
})

test_that("criterion and quadratic form follow their definitions at convergence", {
  # at convergence the last pass's coefficients equal the reported ones, and
  # tr(M H^-1) = phi tr(naive^-1 robust)
  o <- orthodont_sorted()
  x <- model.matrix(~ age + Sex, o)
  n <- nrow(x)
  g <- vemo_engine_fit(x, o$distance, o$id, family = 1L, corstr = 1L, tol = 1e-12)
  rss <- sum((o$distance - x %*% g$coefficients)^2)
  tr <- g$scale * sum(diag(solve(g$naive_var, g$robust_var)))
  expect_equal(g$criterion, n * log(rss / n) + 2 * tr, tolerance = tol$same_fit)
  expect_equal(g$quadform, rss, tolerance = tol$same_fit)  # Pearson residuals, R = I
  expect_equal(g$scale, rss / (n - 3), tolerance = tol$same_fit)

  y <- round(o$distance)
  p <- vemo_engine_fit(x, y, o$id, family = 3L, corstr = 2L, beta = c(3, 0, 0), tol = 1e-12)
  mu <- exp(drop(x %*% p$coefficients))
  tr <- p$scale * sum(diag(solve(p$naive_var, p$robust_var)))
  expect_equal(p$criterion, -2 * sum(y * log(mu) - mu) + 2 * tr, tolerance = tol$same_fit)
})
