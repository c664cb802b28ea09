# The front end's per-row steps in the compiled core: the cluster order, the
# engine's times, the design's columns and the products over its rows give
# R's own numbers (identical()), on any number of threads.  Rows are many
# enough that the ranges the threads take (65536 and 32768 rows) cut
# clusters.

ford_ids <- function(sizes) rep.int(seq_along(sizes), sizes)

# R's steps of the same order: the clusters' runs and order(key, time, row).
ford_reference <- function(id, time) {
  lev <- unique(id)
  key <- match(id, lev)
  ord <- if (is.null(time)) seq_along(id) else order(key, time, seq_along(key))
  list(order = ord, cluster = key, levels = lev)
}

test_that("the order of sorted ids is R's: runs, levels, and times sorted within clusters with ties kept", {
  set.seed(5)
  sizes <- c(sample(1:6, 30000, TRUE), 70000, 3, 40, 1)  # one cluster over two ranges, one past insertion
  n <- sum(sizes)
  id_i <- ford_ids(sizes) * 3L - 7L
  times <- list(
    none = NULL,
    ties = as.double(sample(0:3, n, TRUE)),                      # many ties, unsorted
    sorted = as.double(sequence(sizes)),                          # already in order: the identity
    signed = c(-0, 0)[sample(2, n, TRUE)] * sample(c(1, -1), n, TRUE) + rnorm(n) * (runif(n) < 0.5))
  ids <- list(int = id_i, dbl = id_i / 4, wide = as.double(id_i) * 1e9)
  for (iv in names(ids)) for (tv in names(times)) for (th in c(1L, 3L)) {
    lab <- paste(iv, tv, th)
    got <- front_order_sorted(ids[[iv]], times[[tv]], th)
    ref <- ford_reference(ids[[iv]], times[[tv]])
    expect_identical(got$order, ref$order, label = lab)
    expect_identical(got$cluster, ref$cluster, label = lab)
    expect_identical(got$levels, ref$levels, label = lab)
    expect_identical(got$identity, identical(ref$order, seq_len(n)), label = lab)
  }
})

test_that("ids the compiled order does not take go R's way with the same result", {
  id <- c(3L, 1L, 2L, 1L, 3L)
  time <- c(2, 1, 5, 0, 1)
  # unsorted, with a NaN time, with attributes, strings: R's steps decide
  expect_identical(front_order_sorted(id, time)$order, order(match(id, sort(unique(id))), time, 1:5))
  s <- front_order_sorted(c(1, 1, 2, 2), c(NaN, 1, 2, 1))
  expect_identical(s$order, c(2L, 1L, 4L, 3L))
  expect_identical(front_order_sorted(structure(c(1L, 1L, 2L), u = 1), NULL)$levels, 1:2)
  expect_identical(front_order_sorted(c("b", "a", "b"), NULL)$order, c(2L, 1L, 3L))
})

test_that("the engine's times are those of R's steps: positions and the Markov units", {
  set.seed(8)
  sizes <- sample(1:7, 40000, TRUE)
  key <- ford_ids(sizes)
  lev <- seq_along(sizes)
  # times whose gaps are whole multiples of 0.1 but for rounding, others not
  t0 <- unlist(lapply(sizes, function(k) cumsum(c(0, sample(1:3, k - 1L, TRUE)))))
  cases <- list(tenths = (t0 + rep(runif(length(sizes)), sizes)) / 10, whole = t0 + 5,
                irregular = t0 + runif(length(t0)) / 2)
  for (nm in names(cases)) for (code in corr_code[c("markov", "exchangeable")]) for (th in c(1L, 4L)) {
    tm <- cases[[nm]]
    lab <- paste(nm, code, th)
    # a double key takes R's steps
    expect_identical(gee_front_times(code, key, tm, lev, threads = th), gee_front_times(code, as.double(key), tm, lev),
                     label = lab)
  }
  expect_identical(gee_front_times(corr_code[["markov"]], 1:3, c(0, 0.5, 2), 1:3), list(time = c(0, 0, 0), unit = 1))
})

test_that("times repeated within a cluster are refused with the cluster's id, wherever the cluster lies", {
  sizes <- rep(4L, 50000)
  key <- ford_ids(sizes)
  tm <- rep(c(0, 1, 2, 3), 50000)
  at <- 4L * 41000L + 3L  # a tie in a late range
  tm[at] <- tm[at - 1L]
  tm[4L * 45000L] <- tm[4L * 45000L - 1L]
  for (th in c(1L, 4L))
    expect_error(gee_front_times(corr_code[["markov"]], key, tm, seq_along(sizes) * 10, threads = th),
                 "repeated values within a cluster \\(id 410010\\)")
})

test_that("the design's columns, finite check and products are R's to the bit", {
  set.seed(2)
  n <- 70001L
  d <- data.frame(y = rnorm(n), a = rnorm(n), k = sample(c(-3:3, NA), n, TRUE), m = sample(1:9, n, TRUE))
  mf <- stats::model.frame(y ~ a + k + m, d, na.action = stats::na.pass)
  for (f in list(y ~ a + k + m, y ~ 0 + k + m, y ~ m)) {
    mt <- stats::terms(f)
    mfi <- mf[, all.vars(f), drop = FALSE]
    attr(mfi, "terms") <- mt
    expect_identical(front_model_matrix(mt, mfi, threads = 3L), stats::model.matrix(mt, mfi), label = deparse(f))
  }
  X <- cbind(1, d$a, d$m)
  off <- rnorm(n)
  for (b in list(c(0.5, -2, 1e-3), c(0, 0, 0), c(1, NaN, 2), c(-0, 1, Inf)))
    for (th in c(1L, 4L)) {
      expect_identical(front_linear_predictor(X, b, off, th), drop(X %*% b) + off)
      expect_identical(front_linear_predictor(X, b, NULL, th), drop(X %*% b))
    }
  for (bad in list(NA, NaN, Inf, -Inf)) for (at in c(1L, 32768L, 32769L, 3L * n)) {
    Y <- X
    Y[at] <- bad
    expect_false(front_all_finite(Y, 4L), label = paste(bad, at))
  }
  expect_true(front_all_finite(X, 4L))
  expect_true(front_all_finite(double(0)))
})

test_that("the residual sums and checks of the start are those of R's expressions", {
  set.seed(4)
  n <- 90000L
  Z <- cbind(1, rnorm(n))
  b <- c(0.2, 1.5)
  y <- drop(Z %*% b) + rnorm(n)
  off <- rnorm(n) / 10
  w <- runif(n)
  for (th in c(1L, 4L))
    expect_identical(.Call("vemo_front_squares", Z, b, y, off, w, th, PACKAGE = "vemo"),
                     sum((y - (drop(Z %*% b) + off))^2 * w / 1))
  # the engine's per-row pieces: weights' range, quotients, the spread of y
  for (th in c(1L, 4L)) {
    expect_identical(gee_front_range(w, th), c(min(w), max(w)))
    expect_identical(gee_front_divide(w, 262144, th, over = TRUE), 262144 / w)
    expect_identical(gee_front_divide(y, 0.37, th), y / 0.37)
    expect_identical(.Call("vemo_front_double", seq_len(n) - 5L, th, PACKAGE = "vemo"), as.double(seq_len(n) - 5L))
  }
  expect_identical(gee_front_spread(y * 1e8 + 3), sqrt(sum((y * 1e8 + 3 - sum(y * 1e8 + 3) / n)^2) / n))
  for (bad in c(NA, NaN)) expect_identical(gee_front_range(replace(w, 50000L, bad)), c(bad, bad))
  # the exact fit is refused as R's check refuses it, and near-exact is not
  fn <- "vemo"
  y_exact <- drop(Z %*% b) + off
  expect_error(front_check_exact_fit(fn, Z, b, y_exact, off, 4L), "fit exactly")
  expect_error(front_check_exact(fn, y_exact - drop(Z %*% b) - off, y_exact), "fit exactly")
  y_near <- y_exact + c(1e-6, rep(0, n - 1L))
  expect_null(front_check_exact_fit(fn, Z, b, y_near, off, 4L))
  expect_null(front_check_exact(fn, y_near - drop(Z %*% b) - off, y_near))
})

test_that("the compiled steps refuse arrays of the wrong kind in words, without a crash", {
  Z <- cbind(1, 1:4 + 0)
  calls <- list(
    quote(.Call("vemo_front_runs", "a", 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_runs", 1:3, 0L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_time_order", c(1, 1), c(0, 1), 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_time_order", c(1L, 1L), 0, 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_positions", 1:3, c(1L, 2L), PACKAGE = "vemo")),
    quote(.Call("vemo_front_gaps", 1:3, c(0, 1), 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_columns", list(1:3, 1:2), TRUE, 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_columns", list("a"), TRUE, 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_finite", 1:3, 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_eta", Z, c(1, 2, 3), NULL, 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_eta", 1:4 + 0, 1, NULL, 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_resid", Z, c(1, 2), c(1, 2), c(0, 0, 0, 0), 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_squares", Z, c(1, 2), rep(1, 4), rep(0, 4), rep(1, 3), 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_divide", c(1, 2), c(1, 2), TRUE, 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_double", c(1, 2), 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_range", double(0), 1L, PACKAGE = "vemo")),
    quote(.Call("vemo_front_spread", 1:3, PACKAGE = "vemo")))
  for (cl in calls) expect_error(eval(cl), "vemo_front_", label = deparse(cl))
})

test_that("vemo() gives the same fit on 1 and 4 threads from shuffled rows with weights and times", {
  set.seed(9)
  k <- 20000L
  d <- data.frame(id = rep(seq_len(k), each = 4L), t = as.double(rep(c(0, 1, 3, 4), k)), x = rnorm(4L * k))
  d$y <- d$x + rnorm(k)[d$id] + rnorm(4L * k)
  d$w <- ifelse(seq_len(4L * k) %% 7L == 0L, 0, 1)
  d <- d[sample(nrow(d)), ]
  fits <- lapply(c(1L, 4L), function(th)
    unclass(vemo(y ~ x, data = d, id = id, time = t, weights = w, corstr = "markov",
                 control = vemo_control(threads = th)))[c("coefficients", "vcov_robust", "alpha", "scale",
                                                          "linear.predictors", "cluster_sizes")])
  expect_identical(fits[[1]], fits[[2]])
})

test_that("the design's centring and scaling and the start's steps give the same bits on any number of threads", {
  set.seed(11)
  n <- 70001L  # blocks of 32768 rows cut the columns' passes
  X <- cbind(1, matrix(rnorm(n * 11L) * 3 + 1, n))
  odd <- X
  odd[, 3] <- 7                                   # constant: left as it is
  odd[, 4] <- rep(c(0, 1e300), length.out = n)    # its square overflows: not scaled
  cases <- list(list(X = X[, 1:5], icpt = 1L, small = 1L), list(X = odd[, 1:6], icpt = 1L, small = 1L),
                list(X = odd, icpt = 1L, small = 0L), list(X = X[, -1], icpt = 0L, small = 0L),
                list(X = X[, -1], icpt = 0L, small = 1L))
  for (cs in cases) {
    r <- lapply(c(1L, 3L, 8L), function(th)
      .Call("vemo_front_std", cs$X, cs$icpt, cs$small, th, PACKAGE = "vemo"))
    lab <- sprintf("p = %d, intercept %d, small %d", ncol(cs$X), cs$icpt, cs$small)
    expect_identical(r[[2]], r[[1]], label = lab)
    expect_identical(r[[3]], r[[1]], label = lab)
  }
  sub <- vemo:::gee_front_part_rows(n, ncol(X), for_start = TRUE)
  lp <- drop(X[, 1:3] %*% c(-0.3, 0.4, 0.2))
  fams <- list(list(binomial(), rbinom(n, 1L, plogis(lp)), rep(1, n), rep(0, n)),
               list(poisson(), rpois(n, exp(lp / 4)), rep(1, n), rep(0.1, n)),
               list(gaussian(), lp + rnorm(n), runif(n), rep(0, n)))
  for (fm in fams) {
    code <- vemo:::gee_steps_code(fm[[1]], ncol(X))
    tol <- vemo:::gee_front_refine_tol(fm[[1]], fm[[2]])
    r <- lapply(c(1L, 4L), function(th)
      vemo:::gee_std_start_c(X, 1L, sub, fm[[2]], fm[[3]], fm[[4]], code, sqrt(sum(fm[[3]]) / sum(fm[[3]][sub])),
                             tol, th))
    expect_false(is.null(r[[1]]$start), label = fm[[1]]$family)
    expect_identical(r[[2]], r[[1]], label = fm[[1]]$family)
  }
  for (th in c(0L, NA))
    expect_error(.Call("vemo_front_std", X, 1L, 0L, th, PACKAGE = "vemo"), "vemo_front_std: ", label = th)
  expect_error(vemo:::gee_std_start_c(X, 1L, sub, fams[[1]][[2]], rep(1, n), rep(0, n), 1L, 2, 1e-8, 0L),
               "vemo_front_std_start: ")
})

test_that("vemo() of ten columns gives the same fit on 1 and 4 threads", {
  set.seed(12)
  k <- 5000L
  d <- data.frame(id = rep(seq_len(k), each = 4L), matrix(rnorm(4L * k * 9L), ncol = 9L))
  d$y <- rbinom(4L * k, 1L, plogis(0.5 * d$X1 + rnorm(k)[d$id]))
  fits <- lapply(c(1L, 4L), function(th)
    unclass(vemo(y ~ ., data = d, id = id, family = binomial, corstr = "exchangeable",
                 control = vemo_control(threads = th)))[c("coefficients", "vcov_robust", "alpha", "scale",
                                                          "linear.predictors", "iterations")])
  expect_identical(fits[[1]], fits[[2]])
})
