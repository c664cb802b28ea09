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
