# Sums over clusters on threads: the engine's numbers depend on its blocks of
# clusters alone, never on the number of threads; data of one block give the
# numbers of the one-block engine.

par_data <- function(n_clusters, seed = 5) {
  set.seed(seed)
  sizes <- sample(1:5, n_clusters, replace = TRUE)
  id <- rep(seq_len(n_clusters), sizes)
  n <- length(id)
  pos <- sequence(sizes) - 1
  x <- cbind(1, stats::rnorm(n), rep(stats::rbinom(n_clusters, 1L, 0.5), sizes))
  eta <- drop(x %*% c(0.2, 0.4, -0.3)) + stats::rnorm(n_clusters, sd = 0.6)[id]
  gap <- ifelse(pos == 0, 0, 1 + stats::rbinom(n, 1L, 0.3))
  list(id = id, pos = pos, time = ave(gap, id, FUN = cumsum), x = x, n = n,
       y = list(stats::rnorm(n, eta), as.double(stats::rbinom(n, 1L, stats::plogis(eta))),
                as.double(stats::rpois(n, exp(eta)))))
}

par_fit <- function(d, family, code, threads, block) {
  tm <- if (code %in% 3:5) d$time else d$pos
  nalpha <- if (code %in% c(6L, 10L, 11L)) as.integer((1 + max(tm))^2) else 1L
  a0 <- if (code == 10L) as.double(0.4^abs(outer(0:max(tm), 0:max(tm), "-"))) else 0
  vemo:::gee_eng_call(d$x, d$y[[family]], as.double(d$id), as.double(tm), family, code,
                      c(0, 0, 0), a0, rep(0, d$n), rep(1, d$n), 20L, 1e-10, 1e-9, 50L,
                      if (code %in% 3:5) c(0.01, 0.99) else c(0, 0.99), 20L, 0.01, 0L, 0L,
                      nalpha, threads = threads, block = block)
}

test_that("every working correlation gives the same bits on 1 to 4 threads", {
  d <- par_data(200)
  # (ar1 and the unstructured correlation took the scale the engine had
  # summed in blocks for a fixed one: an alpha (N - p) / N times that of one
  # block)
  for (family in 1:3) for (code in 1:11) {
    one <- par_fit(d, family, code, 1L, 9L)
    for (threads in c(2L, 4L))
      expect_identical(par_fit(d, family, code, threads, 9L), one,
                       label = sprintf("family %d, corstr %d, %d threads", family, code, threads))
    # blocks change the order of the sums only: the one-block fit to rounding
    whole <- par_fit(d, family, code, NULL, 0L)
    if (!all(is.finite(whole$robust_var))) next  # binomial unstructured: degenerate here
    expect_lt(max_rel_diff(one$coefficients, whole$coefficients), tol$same_fit)
    expect_lt(max_rel_diff(one$robust_var, whole$robust_var), tol$same_fit)
    expect_lt(max(abs(one$alpha - whole$alpha)), tol$same_fit * max(1, abs(whole$alpha)))
  }
})

test_that("data of one block give the one-block engine's numbers on any number of threads", {
  d <- par_data(300)
  for (code in c(2L, 3L, 6L, 7L)) {
    whole <- par_fit(d, 2L, code, NULL, 0L)
    for (threads in c(1L, 3L)) expect_identical(par_fit(d, 2L, code, threads, 16384L), whole)
  }
})

test_that("vemo() fits on threads equal the one-thread fit bit for bit", {
  d <- par_data(20000, seed = 8)  # two blocks of the default size
  df <- data.frame(y = d$y[[2]], x1 = d$x[, 2], g = d$x[, 3], id = d$id, t = d$time)
  fits <- lapply(c(1L, 2L), function(k)
    vemo(y ~ x1 + g, data = df, id = id, family = binomial, corstr = "exchangeable",
         control = vemo_control(threads = k)))
  keep <- function(f) f[c("coefficients", "vcov_robust", "vcov_naive", "alpha", "scale",
                          "criterion", "iterations", "fitted.values")]
  expect_identical(keep(fits[[2]]), keep(fits[[1]]))
  # and the default comes from the option
  old <- options(vemo.threads = 2L)
  on.exit(options(old))
  expect_identical(vemo_control()$threads, 2L)
  expect_identical(keep(vemo(y ~ x1 + g, data = df, id = id, family = binomial,
                             corstr = "exchangeable")), keep(fits[[1]]))
})

test_that("the number of threads is checked", {
  for (bad in list(0, 1.5, "2", NA, c(1, 2), 2000))
    expect_error(vemo_control(threads = bad), "vemo_control: argument 'threads' must be a whole number")
})

test_that("verbose prints every pass's time and change, one line a pass", {
  set.seed(1)
  df <- data.frame(y = stats::rnorm(100), x1 = stats::rnorm(100), id = rep(1:25, each = 4))
  out <- utils::capture.output(fit <- vemo(y ~ x1, data = df, id = id, corstr = "exchangeable",
                                           control = vemo_control(verbose = TRUE, threads = 2L)))
  k <- seq_len(fit$iterations)
  expect_length(out, fit$iterations)
  expect_true(all(mapply(grepl, sprintf("^vemo: pass %d: [0-9.]+ s, largest change [-0-9.e+]+ .*, alpha .*, scale ", k),
                         out)))
})
