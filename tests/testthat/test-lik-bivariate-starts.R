# The bivariate fit's several starts.  References: data simulated from the
# model with known parameters (the likelihood at the truth bounds the
# maximum from below); nlme's Pixel, whose likelihood has more than one
# maximum; and tables of made-up ends for the choice among them.

starts_truth <- c(gamma1 = 0.7, theta1 = 0.6, v1 = 1.5, gamma2 = 0.5, theta2 = 1.2, v2 = 1,
                  gamma12 = 0.6, theta12 = 0.5, theta21 = 1)

starts_sim <- function(K, seed) {
  set.seed(seed)
  rows <- lapply(seq_len(K), function(k) {
    tt <- sort(sample(0:9, sample(3:7, 1)))
    S <- abvdecmat(starts_truth, c(tt, tt))
    e <- as.vector(t(chol(S)) %*% rnorm(2 * length(tt)))
    data.frame(subj = k, series = rep(c("a", "b"), each = length(tt)), t = c(tt, tt),
               y = c(2 + 0.3 * tt, 1 - 0.1 * tt) + e)
  })
  do.call(rbind, rows)
}

test_that("on simulated data every start reaches the reported maximum, near the truth", {
  d <- starts_sim(120, 20261222)
  f <- vemo_bivariate(y ~ 0 + series + series:t, d, id = subj, series = series, time = t, method = "ML")
  expect_true(f$converged)
  expect_gte(nrow(f$starts), 2L)
  expect_true(all(f$starts$agrees))
  expect_false(any(grepl("starts reached", f$notes)))
  cp <- covpar(f)
  z <- (cp[, "Estimate"] - starts_truth) / cp[, "Std. Error"]
  expect_true(all(abs(z) < 3.5), info = paste(names(z), round(z, 2), collapse = " "))
  # no worse than the truth with beta at its GLS value there
  X <- model.matrix(~ 0 + series + series:t, d)
  Sinv <- lapply(split(seq_len(nrow(d)), d$subj), function(i) {
    i <- i[order(d$series[i], d$t[i])]
    tt <- d$t[i][d$series[i] == "a"]
    list(i = i, S = abvdecmat(starts_truth, c(tt, tt)))
  })
  A <- Reduce(`+`, lapply(Sinv, function(u) crossprod(X[u$i, ], solve(u$S, X[u$i, ]))))
  b <- Reduce(`+`, lapply(Sinv, function(u) crossprod(X[u$i, ], solve(u$S, d$y[u$i]))))
  beta <- solve(A, b)
  m2 <- sum(vapply(Sinv, function(u) {
    r <- d$y[u$i] - X[u$i, ] %*% beta
    length(u$i) * log(2 * pi) + as.numeric(determinant(u$S)$modulus) + sum(r * solve(u$S, r))
  }, 0))
  expect_lte(f$m2ll, m2)
})

test_that("on Pixel the reported fit is the best proper end of the starts", {
  skip_if_not_installed("nlme")
  px <- as.data.frame(nlme::Pixel)
  b <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day, method = "ML")
  st <- b$starts
  ok <- st$converged & !st$singular
  expect_true(any(ok))
  expect_equal(as.numeric(logLik(b)), max(st$logLik[ok]), tolerance = 1e-12)
  expect_true(b$converged)
  expect_true(all(is.finite(covpar(b)[, "Std. Error"])))
  # The higher value reached from the covariance parameters of the linear-trend
  # fit lies where the covariance of some subjects is numerically singular and
  # the information is not positive definite: not a proper maximum.
  lin <- suppressWarnings(vemo_bivariate(pixel ~ day, data = px, id = Dog, series = Side, time = day, method = "ML"))
  hi <- suppressWarnings(vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day,
                                        start = lin$parm, method = "ML"))
  expect_gt(as.numeric(logLik(hi)), as.numeric(logLik(b)))
  expect_true(any(grepl("numerically singular", hi$notes)))
  expect_true(all(is.na(covpar(hi)[, "Std. Error"])))
  expect_equal(nrow(hi$starts), 1L)
})

test_that("the choice among ends and its notes", {
  run <- function(ll, conv = TRUE, cond = 1e-3) list(F = -2 * ll - 10 * log(2 * pi), converged = conv, cond = cond)
  cases <- list(
    list(runs = list(run(-5), run(-5), run(-5)), best = 1L, notes = character(0)),
    list(runs = list(run(-6), run(-5), run(-7)), best = 2L, notes = "^1 of 3 starts reached this maximum; 2 ended at lower"),
    list(runs = list(run(-6), run(-4, cond = 1e-12), run(-6)), best = 1L,
         notes = c("^2 of 3 starts reached this maximum$", "^1 start\\(s\\) reached a higher log-likelihood")),
    list(runs = list(run(-3, conv = FALSE), run(-6)), best = 2L,
         notes = c("^1 of 2 starts", "not a proper maximum")),
    list(runs = list(run(-6, conv = FALSE)), best = 1L, notes = character(0)))
  for (cc in cases) {
    pk <- vemo:::.vb_pick(cc$runs, 10)
    expect_identical(pk$best, cc$best)
    expect_length(pk$notes, length(cc$notes))
    for (k in seq_along(cc$notes)) expect_match(pk$notes[k], cc$notes[k])
    expect_identical(pk$table$agrees[pk$best], TRUE)
  }
})

test_that("with many subjects the starts from part of them reach the maximum of all", {
  # 4100 subjects: the start stage runs on 2000 of them; Fisher scoring on
  # all must end where scoring from the truth ends, and every start agrees
  set.seed(7)
  K <- 4100
  pats <- list(c(0, 1, 3), c(0, 2, 5, 9), c(1, 2, 4, 7))
  pk <- sample(3, K, replace = TRUE)
  d <- do.call(rbind, lapply(1:3, function(j) {
    k <- which(pk == j); tt <- pats[[j]]; m <- length(tt)
    e <- t(chol(abvdecmat(starts_truth, c(tt, tt)))) %*% matrix(rnorm(2 * m * length(k)), 2 * m)
    data.frame(subj = rep(k, each = 2 * m), series = rep(rep(c("a", "b"), each = m), length(k)),
               t = rep(c(tt, tt), length(k)), y = rep(c(2 + 0.3 * tt, 1 - 0.1 * tt), length(k)) + as.vector(e))
  }))
  d <- d[order(d$subj), ]
  f <- vemo_bivariate(y ~ 0 + series + series:t, d, id = subj, series = series, time = t, method = "ML")
  g <- vemo_bivariate(y ~ 0 + series + series:t, d, id = subj, series = series, time = t, start = starts_truth,
                      method = "ML")
  expect_true(f$converged)
  expect_true(all(f$starts$agrees))
  expect_equal(as.numeric(logLik(f)), as.numeric(logLik(g)), tolerance = 1e-10)
  expect_equal(f$parm, g$parm, tolerance = 1e-5)
  expect_equal(coef(f), coef(g), tolerance = 1e-6)
})

test_that("Fisher scoring stops where F can no longer show a step's gain", {
  # With a tolerance below F's rounding the decrement never reaches it; the
  # line search once took steps that left F where it was and ran to the
  # iteration limit (200 steps of 31 evaluations each).
  d <- starts_sim(150, 2)
  f <- vemo_bivariate(y ~ 0 + series + series:t, d, id = subj, series = series, time = t, method = "ML")
  g <- vemo_bivariate(y ~ 0 + series + series:t, d, id = subj, series = series, time = t,
                      control = vemo_bivariate_control(tol = 1e-20), method = "ML")
  expect_true(g$converged)
  expect_lt(g$iterations, f$iterations + 20L)
  expect_equal(as.numeric(logLik(g)), as.numeric(logLik(f)), tolerance = 1e-10)
  expect_equal(g$parm, f$parm, tolerance = 1e-4)
})
