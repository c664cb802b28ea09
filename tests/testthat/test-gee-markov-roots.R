# The continuous-time Markov fits find the root of their estimating function
# that exists, take the minimum of its criterion when there are several, and
# say so in words when there is none; ar1 on even lags; QIC of a failed fit.

markov_codes <- c("markov", "markov-gaussian", "markov-quadratic")

# Times drawn from the 0.01 grid of (0, 10), K clusters of m, errors of
# correlation rho^|t - s|.
markov_grid_data <- function(seed, K = 15, m = 5, rho = 0.8) {
  set.seed(seed)
  t <- unlist(lapply(seq_len(K), function(k) sort(sample(seq(0.01, 9.99, by = 0.01), m))))
  id <- rep(seq_len(K), each = m)
  e <- unlist(lapply(split(t, id), function(tt) {
    drop(crossprod(chol(rho^abs(outer(tt, tt, "-"))), stats::rnorm(length(tt))))
  }))
  x <- stats::rnorm(K * m)
  data.frame(id = id, t = t, x = x, y = 1 + x + 0.1 * t + e)
}

# The estimating function of each code, in R from its definition, on the
# Pearson residuals r (in cluster and time order) at alpha per smallest gap.
markov_U <- function(code, r, id, t, phi, a) {
  n <- length(r)
  same <- id[-1L] == id[-n]
  d <- (t[-1L] - t[-n])[same]
  d <- d / min(d)
  g <- r[-1L][same]
  h <- r[-n][same]
  p1 <- a^d
  w <- 1 - p1^2
  u <- d * a^(d - 1) * ((p1 * h - g) * h + (p1 * g - h) * g) / w
  sq <- (g - p1 * h)^2 + (h - p1 * g)^2
  if (code == "markov-quadratic") u <- u + d * a^(2 * d - 1) * sq / w^2
  if (code == "markov-gaussian") u <- u + d * a^(2 * d - 1) * (sq - 2 * phi * w) / w^2
  sum(u)
}

# U of the fit's code on its Pearson residuals, at alpha per smallest gap
# (engine units; markov-quadratic: the root x before its transform).
fit_U <- function(f, d, a) {
  o <- order(d$id, d$t)
  r <- (d$y - fitted(f))[o]
  phi <- sum(r^2) / (length(r) - length(coef(f)))
  markov_U(f$corstr, r, d$id[o], d$t[o], phi, a)
}
quad_root <- function(alpha) alpha / (1 + sqrt(1 - alpha^2))

test_that("Markov fits find the root near 1 where the grid and secant leave (0, 1)", {
  # the grid and secant alone (the engine entry point, whose search is its
  # own) end outside (0, 1) on these data for all three codes
  d <- markov_grid_data(43)
  for (cs in markov_codes) {
    f <- expect_silent(vemo(y ~ x + t, data = d, id = id, time = t, corstr = cs))
    expect_true(all(is.finite(coef(f))) && f$converged, label = cs)
    expect_true(f$alpha > 0 && f$alpha < 1, label = cs)
    expect_identical(nrow(f$alpha_roots), 1L)
    expect_true(f$alpha_roots$chosen && f$alpha_roots$crossing == "- to +", label = cs)
    # U, from its definition on the fit's residuals, changes sign from - to +
    # at the root, which lies close to 1 in units of the smallest gap
    x <- if (cs == "markov-quadratic") quad_root(f$alpha_gap) else f$alpha_gap
    expect_gt(x, 0.9)
    expect_lt(fit_U(f, d, x - 0.1 * (1 - x)), 0)
    expect_gt(fit_U(f, d, x + 0.1 * (1 - x)), 0)
  }
  o <- order(d$id, d$t)
  X <- cbind(1, d$x, d$t)[o, ]
  tt <- (d$t - ave(d$t, d$id, FUN = min))[o]
  unit <- min(diff(d$t[o])[diff(d$id[o]) == 0])
  got <- suppressWarnings(vemo_engine_fit(X, d$y[o], d$id[o], time = tt / unit, corstr = 4L,
                                          grid = c(0.01, 1, 99)))
  expect_false(isTRUE(got$alpha > 0 && got$alpha < 1) && all(is.finite(got$coefficients)))
})

test_that("of two roots the fit takes the minimum of the criterion and lists both", {
  # gaps of 10 with correlation 0.8, and in every fourth cluster a last
  # observation one unit on, negatively correlated with the one before: U
  # crosses from + to - near 0.6 (a maximum of the criterion, which the grid
  # and secant took) and from - to + near 0.97 per unit
  set.seed(11)
  d <- do.call(rbind, lapply(1:40, function(k) {
    tt <- c(0, 10, 20, 30, 40, 50)
    e <- drop(crossprod(chol(0.8^abs(outer(tt, tt, "-") / 10)), stats::rnorm(length(tt))))
    if (k %% 4 == 0) data.frame(id = k, t = c(tt, 51), e = c(e, -0.5 * e[6] + stats::rnorm(1, sd = 0.8)))
    else data.frame(id = k, t = tt, e = e)
  }))
  d$x <- stats::rnorm(nrow(d))
  d$y <- 1 + d$x + d$e
  # the lag-10 correlation of the independence residuals
  r <- residuals(lm(y ~ x, data = d))
  ten <- d$t %% 10 == 0 & d$t > 0
  prev <- match(paste(d$id, d$t - 10), paste(d$id, d$t))
  lag10 <- cor(r[ten], r[prev[ten]])
  for (cs in markov_codes) {
    expect_warning(f <- vemo(y ~ x, data = d, id = id, time = t, corstr = cs),
                   "has 2 roots in \\(0, 1\\)")
    rr <- f$alpha_roots
    expect_identical(rr$crossing, c("+ to -", "- to +"))
    expect_identical(rr$chosen, c(FALSE, TRUE))
    expect_equal(f$alpha, rr$alpha[2L])
    expect_lt(rr$alpha[1L], 0.93)
    if (cs == "markov") expect_lt(abs(f$alpha^10 - lag10), 0.15)
  }
  # data read in chunks, and the workers' sums, run the same search
  pieces <- unname(split(d, d$id > 20))
  chunks <- chunk_fun(pieces)
  a <- suppressWarnings(vemo(y ~ x, data = d, id = id, time = t, corstr = "markov"))
  ch <- suppressWarnings(vemo(y ~ x, data = chunks, id = id, time = t, corstr = "markov"))
  expect_equal(ch$alpha_roots, a$alpha_roots, tolerance = tol$same_fit)
  expect_equal(coef(ch), coef(a), tolerance = tol$same_fit)
  skip_on_cran()
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  b <- suppressWarnings(vemo(y ~ x, data = d, id = id, time = t, corstr = "markov", cluster = cl))
  expect_equal(b$alpha_roots, a$alpha_roots, tolerance = tol$same_fit)
  expect_equal(coef(b), coef(a), tolerance = tol$same_fit)
})

test_that("with no root in (0, 1) the fit says so in words, never with NaN coefficients", {
  # residuals that alternate in sign: U is positive over all of (0, 1)
  set.seed(5)
  alt <- data.frame(id = rep(1:40, each = 6), t = rep(c(0, 2, 4, 6, 8, 10), 40))
  alt$y <- rep(c(1, -1), 120) + stats::rnorm(240, sd = 0.01)
  for (cs in markov_codes)
    expect_error(vemo(y ~ 1, data = alt, id = id, time = t, corstr = cs),
                 "no root in \\(0, 1\\) at the start values.*U is positive over all of \\(0, 1\\)")
})

test_that("QIC() of a failed fit refuses in words", {
  d <- markov_grid_data(43)
  f <- vemo(y ~ x + t, data = d, id = id, time = t, corstr = "markov")
  expect_true(all(is.finite(QIC(f))))
  # what the engine returned for a fit that failed: estimates not numbers
  bad <- f
  bad$coefficients[] <- NaN
  bad$vcov_robust[] <- NaN
  expect_error(QIC(bad), "QIC.vemo: fit 1 failed .*not finite.*no criterion")
  expect_error(QIC(f, bad), "QIC.vemo: fit 2 failed")
  # its summary still prints, without a criterion
  out <- capture.output(print(summary(bad)))
  expect_false(any(grepl("QIC", out)))
  expect_true(any(grepl("QIC", capture.output(print(summary(f))))))
})

test_that("ar1 on even lags only reports the non-negative root", {
  set.seed(8)
  K <- 60
  tt <- seq(0, 10, by = 2)
  e <- as.vector(t(matrix(stats::rnorm(K * 6), K, 6) %*% chol(0.6^abs(outer(tt, tt, "-") / 2))))
  d <- data.frame(id = rep(1:K, each = 6), t = rep(tt, K), x = stats::rnorm(K * 6))
  d$y <- 1 + d$x + e
  # vemo() takes these times in waves of their smallest gap (2): lags of 1
  # wave identify the sign, and the fit is that of t / 2
  f <- vemo(y ~ x, data = d, id = id, time = t, corstr = "ar1")
  g <- vemo(y ~ x, data = transform(d, t = t / 2), id = id, time = t, corstr = "ar1")
  expect_equal(f$alpha, g$alpha, tolerance = 1e-12)
  expect_equal(coef(f), coef(g), tolerance = 1e-12)
  expect_identical(f$time_unit, 2)
  # the engine given waves 0, 2, 4, ...: the same criterion at -alpha, and
  # the estimate is the lag-two moment's non-negative root
  X <- cbind(1, d$x)
  e <- vemo_engine_fit(X, d$y, d$id, time = d$t, corstr = 9L)
  expect_gt(e$alpha, 0)
  e2 <- vemo_engine_fit(X, d$y, d$id, time = d$t / 2, corstr = 9L)
  expect_equal(e$alpha^2, e2$alpha, tolerance = 0.05)
  expect_equal(unname(e$coefficients), unname(e2$coefficients), tolerance = 0.01)
  # odd lags identify the sign: residuals that alternate from wave to wave
  # keep their negative estimate
  d2 <- transform(d, t = rep(0:5, K), y = x + rep(c(1, -1), K * 3) + stats::rnorm(K * 6, sd = 0.3))
  expect_lt(vemo(y ~ x, data = d2, id = id, time = t, corstr = "ar1")$alpha, -0.5)
})

test_that("markov-quadratic is biased on irregular times, not on regular ones", {
  # the documented table in ?vemo: on times of several gaps its root stays
  # far above the truth where the other two codes recover it
  set.seed(21)
  est <- function(d) vapply(markov_codes, function(cs)
    vemo(y ~ x + t, data = d, id = id, time = t, corstr = cs)$alpha, 0)
  reg <- markov_grid_data(21, K = 150, m = 6, rho = 0.7)
  reg$t <- rep(0:5, 150)
  reg$y <- 1 + reg$x + 0.1 * reg$t + as.vector(t(matrix(stats::rnorm(900), 150, 6) %*%
                                                   chol(0.7^abs(outer(0:5, 0:5, "-")))))
  a_reg <- est(reg)
  expect_true(all(abs(a_reg - 0.7) < 0.05))
  a_irr <- est(markov_grid_data(22, K = 150, m = 6, rho = 0.7))
  expect_true(all(abs(a_irr[1:2] - 0.7) < 0.07))
  expect_gt(a_irr[[3L]], 0.9)
})
