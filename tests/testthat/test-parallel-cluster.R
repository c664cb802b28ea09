# vemo(cluster = cl): the fit on the workers of a parallel cluster gives the
# in-memory fit's numbers to 1e-10 for every working correlation, and a
# worker that dies mid-fit ends the fit with an error that names it.

par_cluster_data <- function(n_clusters = 80, seed = 21) {
  set.seed(seed)
  sizes <- sample(1:6, n_clusters, replace = TRUE)
  id <- rep(seq_len(n_clusters), sizes)
  n <- length(id)
  gap <- ifelse(sequence(sizes) == 1L, 0, 1 + stats::rbinom(n, 1L, 0.4))
  x <- stats::rnorm(n)
  g <- rep(stats::rbinom(n_clusters, 1L, 0.5), sizes)
  eta <- 0.3 + 0.4 * x - 0.3 * g + stats::rnorm(n_clusters, sd = 0.7)[id]
  d <- data.frame(id = id, t = stats::ave(gap, id, FUN = cumsum), x = x, g = g,
                  yb = stats::rbinom(n, 1L, stats::plogis(eta)), yp = stats::rpois(n, exp(eta)),
                  yg = stats::rnorm(n, eta))
  d[sample(n), ]  # rows in no order: the workers get the engine's sorted clusters
}

par_close <- function(a, b) max(abs(a - b) / pmax(1, abs(b)))

test_that("a PSOCK cluster of 3 workers gives the in-memory fit for every working correlation", {
  skip_on_cran()
  cl <- parallel::makeCluster(3L)
  on.exit(parallel::stopCluster(cl))
  d <- par_cluster_data()
  cases <- list(list(yb ~ x + g, binomial), list(yp ~ x + g, poisson), list(yg ~ x * g, gaussian))
  compared <- 0L
  nt <- length(unique(d$t))
  fixed_R <- 0.4^abs(outer(seq_len(nt), seq_len(nt), "-"))
  for (cc in cases) for (cs in vemo:::gee_corstr$name) for (fix in c(FALSE, TRUE)) {
    if (fix && cs != "markov-gaussian" && cs != "exchangeable") next
    fit <- function(...) suppressWarnings(vemo(cc[[1]], data = d, id = id, time = t, family = cc[[2]],
                                               corstr = cs, scale.fix = fix,
                                               R = if (cs == "fixed") fixed_R, ...))
    what <- sprintf("%s, %s, scale.fix %s", deparse(cc[[1]]), cs, fix)
    a <- tryCatch(fit(), error = function(e) e)
    # a fit that stops (the unstructured correlation that diverges) stops alike
    if (inherits(a, "error")) {
      expect_error(fit(cluster = cl), conditionMessage(a), fixed = TRUE, label = what)
      next
    }
    b <- fit(cluster = cl)
    expect_identical(b$converged, a$converged, label = what)
    # a fit that diverges amplifies every rounding difference: only the
    # verdict is compared
    if (!a$converged) next
    compared <- compared + 1L
    expect_identical(b$iterations, a$iterations, label = what)
    for (k in c("coefficients", "vcov_robust", "vcov_naive", "alpha", "scale", "criterion",
                "quadform", "fitted.values"))
      expect_lt(par_close(b[[k]], a[[k]]), 1e-10, label = paste(what, k))
    # aux holds U at the root, rounding noise of a sum of O(1) terms (and,
    # for the equicorrelation, of forward differences): absolutely small
    expect_lt(max(abs(b$aux - a$aux)), if (cs == "equicorrelation") 1e-7 else 1e-10, label = what)
  }
  expect_gte(compared, 33L)  # most of the 39 fits converge
  # more workers than clusters: some stay idle
  small <- d[d$id <= 2, ]
  a <- vemo(yg ~ x, data = small, id = id)
  # ... and the caller's random-number stream is left where it was
  set.seed(5)
  seed <- get(".Random.seed", envir = globalenv())
  b <- vemo(yg ~ x, data = small, id = id, cluster = cl)
  expect_identical(get(".Random.seed", envir = globalenv()), seed)
  expect_lt(par_close(coef(b), coef(a)), 1e-10)
  # nothing of a fit stays on the workers
  left <- parallel::clusterCall(cl, function() length(ls(vemo:::gee_par_state)))
  expect_identical(unlist(left), c(0L, 0L, 0L))
})

test_that("workers that hold their clusters in pieces give the in-memory fit", {
  skip_on_cran()
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  # pieces of about 7 rows: the sums of many pieces, and the largest time of
  # the residuals' pass taken over them (the master cuts the pieces of
  # vemo(cluster = ), the workers those of vemo_shards())
  old <- options(vemo.piece_rows = 7L)
  on.exit(options(old), add = TRUE)
  invisible(parallel::clusterEvalQ(cl, options(vemo.piece_rows = 7L)))
  d <- par_cluster_data()
  d$w <- stats::runif(nrow(d), 0.5, 2)
  d$v <- stats::ave(d$t, d$id, FUN = rank) - 1  # positions: the unstructured models' times
  cases <- list(list(yb ~ x + g, binomial, "exchangeable"), list(yb ~ x + g, binomial, "ar1"),
                list(yb ~ x + g, binomial, "unstructured"), list(yp ~ x * g, poisson, "markov"),
                list(yg ~ x, gaussian, "equicorrelation-raw"), list(yg ~ x, gaussian, "unstructured-correlation"))
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- file.path(dir, c("a.rds", "b.rds"))
  saveRDS(d[d$id <= 40, ], files[1])  # (rows in no order within each file)
  saveRDS(d[d$id > 40, ], files[2])
  for (cc in cases) for (held in c(FALSE, TRUE)) {
    # (weights in memory only: vemo_shards() finds no start for a binomial
    # fit with weights that are not whole)
    fit <- function(data, ...) suppressWarnings(eval(bquote(vemo(
      cc[[1]], data = data, id = id, time = .(as.name(if (grepl("^unstructured", cc[[3]])) "v" else "t")),
      family = cc[[2]], corstr = cc[[3]], weights = .(if (!held) quote(w)), ...))))
    a <- fit(d)
    expect_true(a$converged, label = cc[[3]])
    b <- if (held) fit(vemo_shards(cl, files)) else fit(d, cluster = cl)
    what <- paste(cc[[3]], if (held) "shards" else "cluster")
    expect_identical(b$iterations, a$iterations, label = what)
    for (k in c("coefficients", "vcov_robust", "alpha", "scale", "criterion"))
      expect_lt(par_close(b[[k]], a[[k]]), 1e-10, label = paste(what, k))
  }
})

test_that("a worker's share gives back its arrays exactly, each in the narrowest exact type", {
  ns <- asNamespace("vemo")
  narrow <- ns$gee_share_narrow
  cases <- list(list(c(0, 1, 1, 0), "raw"), list(c(0, 255), "raw"), list(c(-1, 3), "integer"),
                list(c(0, 2^31 - 1), "integer"), list(c(0, 2^31), "double"), list(c(0, 0.5), "double"),
                list(c(1, -0), "double"), list(c(1, NA), "double"), list(c(1, Inf), "double"),
                list(c(3L, 200L), "raw"), list(c(3L, 300L), "integer"), list(c(NA, 3L), "integer"))
  for (cc in cases) {
    u <- narrow(cc[[1]])
    expect_identical(typeof(u), cc[[2]], label = deparse(cc[[1]]))
    expect_identical(as.double(u), as.double(cc[[1]]), label = deparse(cc[[1]]))
    expect_identical(sign(1 / as.double(u)), sign(1 / as.double(cc[[1]])), label = deparse(cc[[1]]))
  }
  # a share and the arrays the worker makes of it: a constant column, keys
  # that do not count on by one, times that are not positions, weights and
  # an offset; then unit weights, no offset, positions
  set.seed(3)
  sizes <- c(3L, 1L, 4L, 2L, 5L)
  n <- sum(sizes)
  key <- rep(c(2L, 5L, 6L, 9L, 10L), sizes)
  Z <- cbind(1, stats::rnorm(n), 2.5)
  y <- as.double(stats::rbinom(n, 3L, 0.5))
  starts <- cumsum(c(1L, sizes[-5L]))
  for (plainly in c(FALSE, TRUE)) {
    time <- if (plainly) sequence(sizes) - 1 else stats::runif(n)
    off <- if (plainly) double(n) else stats::rnorm(n)
    w <- if (plainly) rep(1, n) else stats::runif(n)
    plain <- list(off = plainly, w = plainly, positions = plainly, const = ns$gee_share_constant(Z))
    expect_identical(plain$const, c(1, NA, 2.5))
    rows <- 4:n
    sh <- ns$gee_share(Z, y, key, time, off, w, 4L, n, starts[-1L], plain)
    expect_identical(typeof(sh$y), "raw")
    s <- ns$gee_share_arrays(unserialize(serialize(sh, NULL, xdr = FALSE)))
    expect_identical(s$x, unname(Z[rows, ]))
    expect_identical(s$y, y[rows])
    expect_identical(s$id, as.double(key[rows]))
    expect_identical(s$time, as.double(time[rows]))
    expect_identical(s$off, off[rows])
    expect_identical(s$vm, 1 / w[rows])
  }
  # a piece whose design comes in two calls (the second with its last
  # column) gives the arrays of one call; parts out of order are refused
  Z <- cbind(Z, stats::rnorm(n))
  plain$const <- ns$gee_share_constant(Z)
  one <- ns$gee_share_arrays(ns$gee_share(Z, y, key, time, off, w, 1L, n, starts, plain))
  key_two <- "test_two_parts"
  on.exit(ns$gee_par_worker(key_two, "drop"), add = TRUE)
  first <- ns$gee_share(Z, y, key, time, off, w, 1L, n, starts, plain, 1L)
  expect_error(ns$gee_par_piece(Z[, 4L, drop = FALSE], key_two, 1L, 1L, 2L, 2L), "came out of order")
  expect_identical(ns$gee_par_piece(first, key_two, 1L, 1L, 2L, 1L), 0L)
  expect_identical(ns$gee_par_piece(Z[, 4L, drop = FALSE], key_two, 1L, 1L, 2L, 2L), n)
  expect_identical(ns$gee_par_state[[key_two]]$pieces[[1L]], one)
  expect_error(ns$gee_par_piece(Z[, 4L, drop = FALSE], key_two, 1L, 1L, 2L, 2L), "came out of order")
})

test_that("a worker's kept residuals serve only the pass they are of", {
  ns <- asNamespace("vemo")
  d <- par_cluster_data(40, seed = 2)
  d <- d[order(d$id), ]
  n <- nrow(d)
  Z <- cbind(1, d$x, d$g)
  sizes <- tabulate(d$id)
  starts <- cumsum(c(1L, sizes[-length(sizes)]))
  plain <- list(off = FALSE, w = FALSE, positions = FALSE, const = ns$gee_share_constant(Z))
  s <- ns$gee_share_arrays(ns$gee_share(Z, d$yp, d$id, d$t, stats::rnorm(n, sd = 0.1), stats::runif(n, 0.5, 2),
                                        1L, n, starts, plain))
  fam <- ns$family_code[["poisson"]]
  b1 <- c(0.2, 0.3, -0.2)
  b2 <- c(0.25, 0.3, -0.2)
  op <- function(s, what, ...) ns$gee_par_op(s, what, list(...))
  # the terms and quasi-likelihood of arrays that keep nothing: formed afresh
  fresh <- function(s, beta, code) op(s[setdiff(names(s), "work")], "terms", fam, code, beta, 0.3)$value
  for (code in ns$corr_code[c("exchangeable", "ar1", "equicorrelation-raw")]) {
    kept <- op(s, "residuals", fam, code, b1)$s
    # what comes between the residuals at b1 and the terms: the terms' beta,
    # the scale's multipliers, the response; and what the fresh terms take
    cases <- list(list("same pass", identity, b1, s),
                  list("another beta", identity, b2, s),
                  list("a new scale", function(k) op(k, "scale", 2)$s, b1, op(s, "scale", 2)$s),
                  list("another response", function(k) replace(k, "y", list(k$y + 1)), b1,
                       replace(s, "y", list(s$y + 1))))
    for (cc in cases) {
      k <- cc[[2]](kept)
      t <- op(k, "terms", fam, code, cc[[3]], 0.3, FALSE)
      want <- fresh(cc[[4]], cc[[3]], code)
      what <- paste(names(code), cc[[1]])
      expect_identical(head(t$value, -1L), head(want, -1L), label = what)
      expect_true(is.nan(t$value[length(t$value)]), label = what)
      # the quasi-likelihood, asked for after the pass, is that of its means
      expect_identical(op(t$s, "quasi", fam, code)$value, want[length(want)], label = what)
    }
  }
  # the moments and the estimating function read only what a residuals' pass left
  code <- ns$corr_code[["exchangeable"]]
  expect_error(op(s, "moments", fam, code, 1L), "vemo_engine_shard: no residuals at hand", fixed = TRUE)
  expect_error(op(s, "quasi", fam, code), "vemo_engine_shard: no residuals at hand", fixed = TRUE)
  kept <- op(s, "residuals", fam, code, b1)$s
  expect_error(op(replace(kept, "y", list(kept$y + 1)), "quasi", fam, code),
               "vemo_engine_shard: the residuals at hand are not of this family and response", fixed = TRUE)
  expect_error(op(kept, "estfun", fam, ns$corr_code[["equicorrelation-raw"]], 1, 0.3),
               "vemo_engine_shard: no raw residuals at hand", fixed = TRUE)
})

test_that("a worker that dies mid-fit ends the fit with an error naming it", {
  skip_on_cran()
  skip_on_os("windows")
  cl <- parallel::makeCluster(3L)
  # node by node: the dead worker's socket refuses the stop message, which
  # would leave the others' sockets open; its own is closed here
  on.exit({
    for (i in seq_along(cl)) try(parallel::stopCluster(cl[i]), silent = TRUE)
    try(close(cl[[2L]]$con), silent = TRUE)
  })
  d <- par_cluster_data(3000, seed = 4)
  # worker 2 is gone when the fit sends it its share of the data (a fit
  # whose every pass must run cannot be made: vemo_control() refuses
  # tolerances no pass can meet, so the worker dies between calls instead)
  pid <- parallel::clusterCall(cl[2], Sys.getpid)[[1]]
  tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.5)
  t0 <- Sys.time()
  expect_error(vemo(yb ~ x + g, data = d, id = id, time = t, family = binomial, corstr = "markov",
                    cluster = cl),
               "vemo: worker 2 of the cluster stopped during the fit")
  expect_lt(as.numeric(difftime(Sys.time(), t0, units = "secs")), 60)
})

test_that("the cluster argument is checked", {
  d <- par_cluster_data(10)
  expect_error(vemo(yg ~ x, data = d, id = id, cluster = "localhost"),
               "vemo: argument 'cluster' must be NULL or a cluster made by parallel::makeCluster()",
               fixed = TRUE)
})
