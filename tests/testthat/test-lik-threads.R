# The likelihood fits on threads: the sums are formed by blocks of clusters
# (here 7 clusters a block, so that small data make many blocks), and the
# fits are identical on any number of threads.

lik_threads_fits <- function(fit) {
  old <- vemo:::.vg_eng_threads(1L, 7L)
  on.exit(vemo:::.vg_eng_threads(old, 0L))
  lapply(1:3, fit)
}

test_that("vemo_gaussian fits are identical on 1, 2 and 3 threads", {
  set.seed(11)
  K <- 60
  sizes <- sample(2:5, K, replace = TRUE)
  d <- data.frame(id = rep(seq_len(K), sizes), x = stats::rnorm(sum(sizes)))
  d$time <- ave(stats::runif(nrow(d), 0.5, 1.5), d$id, FUN = cumsum)
  d$y <- 1 + 0.5 * d$x + stats::rnorm(K)[d$id] + stats::rnorm(nrow(d))
  cases <- list(cs = list(correlation = "cs", method = "ML"),
                dec = list(correlation = "dec", time = quote(time), method = "ML"),
                dec_theta1 = list(correlation = "dec", time = quote(time), fixed = c(theta = 1), method = "ML"),
                reml = list(correlation = "cs", method = "REML"))
  for (nm in names(cases)) {
    fits <- lik_threads_fits(function(th) {
      args <- c(list(y ~ x, data = d, id = quote(id), control = vemo_gaussian_control(threads = th)),
                cases[[nm]])
      f <- do.call(vemo_gaussian, args)
      unclass(f)[setdiff(names(f), c("call", "control", "terms", "model"))]
    })
    expect_identical(fits[[2]], fits[[1]], label = nm)
    expect_identical(fits[[3]], fits[[1]], label = nm)
  }
})

test_that("vemo_bivariate fits are identical on 1, 2 and 3 threads", {
  set.seed(12)
  parm <- c(0.6, 0.8, 2, 0.4, 1.5, 1, 0.5, 0.7, 1.3)
  d <- do.call(rbind, lapply(1:40, function(k) {
    tt <- sort(sample(0:7, sample(3:5, 1)))
    e <- as.vector(t(chol(abvdecmat(parm, c(tt, tt)))) %*% stats::rnorm(2 * length(tt)))
    data.frame(subj = k, series = rep(c("a", "b"), each = length(tt)), t = c(tt, tt),
               y = c(1 + 0.5 * tt, -1 + 0.2 * tt) + e)
  }))
  fits <- lik_threads_fits(function(th) {
    f <- vemo_bivariate(y ~ 0 + series + series:t, d, id = subj, series = series, time = t,
                        control = vemo_bivariate_control(threads = th), method = "ML")
    unclass(f)[setdiff(names(f), c("call", "control", "terms", "model"))]
  })
  expect_identical(fits[[2]], fits[[1]])
  expect_identical(fits[[3]], fits[[1]])
})

test_that("the threads setting is checked and restored after a fit", {
  expect_error(vemo_gaussian_control(threads = 0), "vemo_gaussian_control: argument 'threads'")
  expect_error(vemo_bivariate_control(threads = 1.5), "vemo_bivariate_control: argument 'threads'")
  old <- options(vemo.threads = 2L)
  on.exit(options(old))
  expect_identical(vemo_gaussian_control()$threads, 2L)
  o <- as.data.frame(nlme::Orthodont)
  invisible(vemo_gaussian(distance ~ age, data = o, id = Subject, control = list(threads = 3), method = "ML"))
  expect_identical(vemo:::.vg_eng_threads(1L), 1L)
})
