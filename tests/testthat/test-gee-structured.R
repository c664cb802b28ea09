# The per-cluster terms of the working correlations that have a form of their
# own (identity, exchangeable, Markov over distinct times): against dense
# inverses formed here, and on clusters far too large for a dense inverse.

# The model-based and robust covariances of one engine pass at (beta, alpha),
# from solve() of each cluster's working correlation (Gaussian, identity link).
dense_vcov <- function(x, y, id, time, beta, alpha, corr, scale) {
  p <- ncol(x)
  H <- matrix(0, p, p)
  M <- matrix(0, p, p)
  for (k in unique(id)) {
    i <- id == k
    n <- sum(i)
    R <- switch(corr, exchangeable = {
      R <- matrix(alpha, n, n); diag(R) <- 1; R
    }, markov = alpha^abs(outer(time[i], time[i], "-")), independence = diag(n))
    Ri <- solve(R)
    B <- x[i, , drop = FALSE]
    r <- y[i] - drop(B %*% beta)
    H <- H + crossprod(B, Ri %*% B)
    u <- crossprod(B, Ri %*% r)
    M <- M + tcrossprod(u)
  }
  Hi <- solve(H)
  list(naive = scale * Hi, robust = Hi %*% M %*% Hi)
}

test_that("covariances in the structured forms agree with dense inverses, unsorted and irregular times", {
  set.seed(11)
  sizes <- c(1, 2, 3, 7, 9, 50, 300)
  id <- rep(seq_along(sizes), sizes)
  n <- length(id)
  x <- cbind(1, rnorm(n), rep(0:1, length.out = n))
  y <- drop(x %*% c(0.3, -0.2, 0.5)) + rnorm(n)
  # irregular times, shuffled within every cluster
  time <- unlist(lapply(sizes, function(s) sample(cumsum(runif(s, 0.2, 2.5)))))
  beta <- c(0.25, -0.15, 0.45)
  cases <- list(list(corr = "independence", code = 1L, alpha = 0),
                list(corr = "exchangeable", code = 2L, alpha = 0.35),
                list(corr = "markov", code = 3L, alpha = 0.6))
  for (cs in cases) {
    want <- dense_vcov(x, y, id, time, beta, cs$alpha, cs$corr, 1.7)
    for (type in c("naive", "robust")) {
      got <- vemo_engine_vcov(x, y, id, beta, time = time, corstr = cs$code, alpha = cs$alpha,
                              scale = 1.7, type = type)
      expect_lt(max_rel_diff(got$vcov, want[[type]]), tol$rounding)
    }
  }
})

test_that("tied times in a large Markov cluster take the dense inverse, as before", {
  set.seed(3)
  n <- 40
  x <- cbind(1, rnorm(n))
  y <- rnorm(n)
  time <- c(0, 0, seq_len(n - 2))  # a tie: the correlation is singular
  got <- vemo_engine_vcov(x, y, rep(1, n), c(0, 0), time = time, corstr = 3L, alpha = 0.5)
  expect_identical(got$failure, "not positive definite")
})

test_that("one cluster of 10^5 rows fits under independence, exchangeable, Markov and equicorrelation", {
  set.seed(5)
  n <- 1e5
  d <- data.frame(id = 1, t = seq_len(n) + cumsum(rbinom(n, 1, 0.3)), x = rnorm(n))
  d$y <- 1 + 0.5 * d$x + as.numeric(stats::arima.sim(list(ar = 0.5), n))
  ols <- coef(stats::lm(y ~ x, data = d))
  fits <- lapply(c("independence", "exchangeable", "markov"), function(cs)
    suppressWarnings(vemo(y ~ x, data = d, id = id, time = t, corstr = cs)))
  expect_lt(max_rel_diff(coef(fits[[1]]), ols), tol$glm)
  # a single cluster with an intercept: the moment estimate is -1 / (n - 1) to rounding
  expect_equal(fits[[2]]$alpha, -1 / (n - 1), tolerance = 1e-3)
  # AR(1) of 0.5 by row, the rows 1.3 time units apart on average
  expect_true(fits[[3]]$alpha > 0.5 && fits[[3]]$alpha < 0.7)
  for (f in fits) expect_true(all(is.finite(vcov(f))))
  q <- suppressWarnings(QIC(fits[[3]]))
  expect_true(all(is.finite(q)))
})

test_that("a Markov cluster of 2 x 10^5 irregular times fits after a first pass whose alpha is NaN", {
  set.seed(1)
  n <- 2e5
  t <- cumsum(rexp(n) + 0.01)  # the smallest gap, the engine's unit, is near 0.01
  cc <- 0.6^diff(t)
  e <- numeric(n)
  e[1] <- rnorm(1)
  z <- rnorm(n) * sqrt(1 - c(0, cc)^2)
  for (j in 2:n) e[j] <- cc[j - 1] * e[j - 1] + z[j]
  d <- data.frame(id = 1, t = t, x = rnorm(n))
  d$y <- d$x + e
  # the default grid's first pass steps below 0 (alpha NaN): that pass must
  # fail in the structured form, not in an n x n inverse, for the restarts
  f <- suppressWarnings(vemo(y ~ x, id = id, time = t, data = d, corstr = "markov"))
  expect_true(f$alpha > 0.55 && f$alpha < 0.65)
  expect_lt(abs(coef(f)[["x"]] - 1), 0.01)
  # a pass at alpha NaN gives NaN coefficients, whatever the size
  x <- cbind(1, d$x)
  expect_warning(got <- vemo_engine_fit(x, d$y, rep(1, n), time = (t - t[1]) / min(diff(t)),
                                        corstr = 3L, maxit = 1L, grid = c(0.01, 1, 99)),
                 "not finite")
  expect_false(all(is.finite(got$coefficients)))
})

test_that("a dense inverse too large for memory ends in an error that says so and names the step", {
  n <- 2e5  # 320 GB for the n x n inverse the tied times need
  x <- cbind(rep(1, n))
  time <- c(0, 0, seq_len(n - 2))
  expect_error(vemo_engine_vcov(x, rnorm(n), rep(1, n), 0, time = time, corstr = 3L, alpha = 0.5),
               paste0("out of memory: the dense inverse working correlation of cluster 1 ",
                      "\\(200000 rows\\) in the covariance pass"))
  # in the fit U is NaN at the tie, and so is alpha: the pass fails in the
  # banded form, with no n x n inverse (it would be all NaN)
  expect_warning(got <- vemo_engine_fit(x, rnorm(n), rep(1, n), time = time, corstr = 3L,
                                        maxit = 1L, grid = c(0.3, 0.7, 3)),
                 "not finite")
  expect_false(all(is.finite(got$coefficients)))
})

test_that("running out of memory in a step of vemo() names the step", {
  expect_error(vemo:::gee_step("design", stop("cannot allocate vector of size 80 Gb")),
               "vemo: out of memory in the step 'design': cannot allocate vector of size 80 Gb")
  # other errors pass through as they are
  expect_error(vemo:::gee_step("design", stop("vemo: argument 'x' is bad", call. = FALSE)),
               "^vemo: argument 'x' is bad$")
})
