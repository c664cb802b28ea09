# The workers of vemo(cluster = ) and vemo_shards(): who they are is checked
# before any data go out (each process once, vemo of this build on each),
# a worker lost or late ends the fit naming it, and what a failed call left
# unread on the sockets is not taken for a later call's reply.  A worker's
# operations refuse arrays that disagree with the counts it keeps.

rel_data <- function(n_clusters = 60, seed = 8) {
  set.seed(seed)
  sizes <- sample(1:5, n_clusters, replace = TRUE)
  id <- rep(seq_len(n_clusters), sizes)
  x <- stats::rnorm(length(id))
  eta <- 0.2 + 0.5 * x + stats::rnorm(n_clusters, sd = 0.6)[id]
  data.frame(id = id, t = sequence(sizes), x = x, y = stats::rnorm(length(id), eta),
             yb = stats::rbinom(length(id), 1L, stats::plogis(eta)))
}

rel_fit <- function(d, ...) vemo(y ~ x, data = d, id = id, corstr = "exchangeable", ...)

test_that("a worker listed twice, of another build or without vemo is refused by name", {
  skip_on_cran()
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  d <- rel_data()
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  # cl[c(1, 1)]: one process's sums would be counted twice
  expect_error(rel_fit(d, cluster = cl[c(1, 2, 1)]),
               sprintf("vemo: workers 1 and 3 of the cluster are one process \\(.*, pid %d\\)", pids[1]))
  # another build of the same version (vemo.build_id stands for the library's MD5)
  invisible(parallel::clusterCall(cl[2], function() options(vemo.build_id = "a-different-build")))
  me <- unname(tools::md5sum(getLoadedDLLs()[["vemo"]][["path"]]))
  expect_error(rel_fit(d, cluster = cl),
               sprintf("worker 2 of the cluster (%s, pid %d) runs another build of vemo %s (library a-different-build) than this session (library %s)",
                       Sys.info()[["nodename"]], pids[2], packageVersion("vemo"), me), fixed = TRUE)
  # vemo_shards() shares the check
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file), add = TRUE)
  saveRDS(d, file)
  expect_error(rel_fit(vemo_shards(cl, c(file, file))), "worker 2 of the cluster .* runs another build of vemo")
  invisible(parallel::clusterCall(cl[2], function() options(vemo.build_id = NULL)))
  # a worker where vemo is not installed (its library path without ours, vemo not loaded yet)
  bare <- parallel::makeCluster(1L)
  on.exit(parallel::stopCluster(bare), add = TRUE)
  # (functions of the global environment: one of this file's would load vemo there)
  f <- function() .libPaths(.Library)
  g <- function() nzchar(system.file(package = "vemo"))
  environment(f) <- environment(g) <- globalenv()
  invisible(parallel::clusterCall(bare, f))
  skip_if(unlist(parallel::clusterCall(bare, g)), "vemo is installed in R's own library")
  both <- structure(c(cl, bare), class = class(cl))
  expect_error(rel_fit(d, cluster = both),
               "vemo: worker 3 of the cluster \\(.*, pid \\d+\\) has no vemo installed: install it there or remake the cluster")
  # after the refusals the cluster fits as before: nothing was left unread
  expect_lt(max(abs(coef(rel_fit(d, cluster = cl)) - coef(rel_fit(d)))), 1e-10)
})

test_that("a killed worker is named, the cluster then refused, and its surviving workers fit", {
  skip_on_cran()
  skip_on_os("windows")
  cl <- parallel::makeCluster(3L)
  on.exit({
    for (i in seq_along(cl)) try(parallel::stopCluster(cl[i]), silent = TRUE)
    try(close(cl[[2L]]$con), silent = TRUE)
  })
  d <- rel_data(300)
  pid <- parallel::clusterCall(cl[2], Sys.getpid)[[1]]
  tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.5)
  for (k in 1:2)
    expect_error(rel_fit(d, cluster = cl),
                 "vemo: worker 2 of the cluster stopped during the fit .*: stop it and make a new one")
  # workers 1 and 3 owe no reply the next fit could take for its own
  for (fam in list(gaussian, binomial)) {
    a <- vemo(yb ~ x, data = d, id = id, time = t, corstr = "ar1", family = fam)
    b <- vemo(yb ~ x, data = d, id = id, time = t, corstr = "ar1", family = fam,
              cluster = cl[c(1, 3)])
    expect_lt(max(abs(coef(b) - coef(a))), 1e-10)
    expect_lt(max(abs(b$vcov_robust - a$vcov_robust)), 1e-10)
  }
})

test_that("a worker that does not answer within worker_timeout is named, and its late reply is not taken", {
  skip_on_cran()
  skip_on_os("windows")
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  d <- rel_data()
  a <- rel_fit(d)
  # worker 2 busy for 3 seconds with a call whose reply nobody reads
  parallel:::sendCall(cl[[2]], Sys.sleep, list(3))
  t0 <- Sys.time()
  expect_error(rel_fit(d, cluster = cl, control = vemo_control(worker_timeout = 1)),
               "vemo: worker 2 of the cluster has not answered within 1 seconds \\(vemo_control\\(worker_timeout = \\)\\)")
  expect_lt(as.numeric(difftime(Sys.time(), t0, units = "secs")), 2.9)
  # once it answers, the stale replies are read and dropped: the fit is the in-memory one
  b <- rel_fit(d, cluster = cl)
  expect_lt(max(abs(coef(b) - coef(a))), 1e-10)
  expect_identical(b$iterations, a$iterations)
  # and a worker late in the middle of a fit (the workers' share: its first call)
  parallel:::sendCall(cl[[1]], Sys.sleep, list(2))
  expect_error(rel_fit(d, cluster = cl, control = vemo_control(worker_timeout = 0.5)),
               "vemo: worker 1 of the cluster has not answered within 0.5 seconds")
  Sys.sleep(2)
  expect_lt(max(abs(coef(rel_fit(d, cluster = cl)) - coef(a))), 1e-10)
  left <- parallel::clusterCall(cl, function() length(ls(vemo:::gee_par_state)))
  expect_identical(unlist(left), c(0L, 0L))
  # the setting
  expect_identical(vemo_control()$worker_timeout, 3600)
  expect_identical(vemo_control(worker_timeout = Inf)$worker_timeout, Inf)
  for (bad in list(0, -1, NA, "60", c(1, 2), NULL))
    expect_error(vemo_control(worker_timeout = bad),
                 "vemo_control: argument 'worker_timeout' must be a positive number of seconds (Inf: no limit)",
                 fixed = TRUE)
})

test_that("a worker's operations refuse arrays that disagree with the counts it keeps", {
  ns <- asNamespace("vemo")
  d <- rel_data(6)
  Z <- cbind(1, d$x)
  n <- nrow(d)
  sizes <- tabulate(d$id)
  starts <- cumsum(c(1L, sizes[-length(sizes)]))
  plain <- list(off = TRUE, w = TRUE, positions = FALSE, const = ns$gee_share_constant(Z))
  sh <- ns$gee_share(Z, d$y, d$id, d$t - 1, double(n), rep(1, n), 1L, n, starts, plain)
  key <- "test_counts"
  on.exit(ns$gee_par_worker(key, "drop"))
  expect_identical(ns$gee_par_worker(key, "store", list(serialize(sh, NULL))), n)
  fam <- ns$family_code[["gaussian"]]
  code <- ns$corr_code[["exchangeable"]]
  ok <- ns$gee_par_worker(key, "residuals", fam, code, c(0.1, 0.4))
  expect_true(all(is.finite(ok)))
  # a share whose count of rows is not that of its arrays is refused at once
  bad <- sh
  bad$n <- n + 5L
  expect_error(ns$gee_par_worker("test_bad", "store", list(serialize(bad, NULL))),
               sprintf("vemo: a share of the fit's data holds arrays of .* numbers, not the %d rows it counts", n + 5L))
  # counts kept that disagree with the arrays (a heap read past them before):
  # every operation refuses them in words
  state <- ns$gee_par_state
  s <- state[[key]]
  beta <- c(0.1, 0.4)
  cases <- list(list("n", n + 40L, sprintf("the cluster identifier holds %d numbers, not the %d of the observations",
                                           n, n + 40L), c("residuals", "terms", "moments")),
                list("p", 3L, sprintf("the design holds %d numbers, not the %d of n_obs x n_coef", 2L * n, 3L * n),
                     c("residuals", "terms")))
  for (cc in cases) {
    t <- s
    t$pieces[[1L]][[cc[[1]]]] <- cc[[2]]
    state[[key]] <- t
    args <- list(residuals = list(fam, code, c(beta, 0)[seq_len(cc[[2]])]),
                 terms = list(fam, code, c(beta, 0), 0.2), moments = list(fam, code, 1L))
    for (op in cc[[4]])
      expect_error(do.call(ns$gee_par_worker, c(list(key, op), args[[op]])), paste0("vemo_engine_shard: ", cc[[3]]),
                   fixed = TRUE, label = paste(cc[[1]], op))
  }
  state[[key]] <- s
  # arrays of other lengths than the counts: the design short of a row, the residuals long
  s1 <- s$pieces[[1L]]
  short <- s1
  short$x <- s1$x[-1L, , drop = FALSE]
  expect_error(ns$gee_shard_call(short, 4L, fam, code, beta, 0.2, 12L),
               sprintf("vemo_engine_shard: the design holds %d numbers, not the %d of n_obs x n_coef",
                       2L * (n - 1L), 2L * n), fixed = TRUE)
  # ... and residuals kept of other rows: those of the piece's first m rows
  m <- sum(s1$id %in% unique(s1$id)[1:2])
  head <- c(list(n = m, p = s1$p, x = s1$x[seq_len(m), , drop = FALSE]),
            lapply(s1[c("y", "id", "time", "off", "w", "vm")], `[`, seq_len(m)))
  long <- s1
  long$work <- ns$gee_par_op(head, "residuals", list(fam, code, beta))$s$work
  expect_error(ns$gee_shard_call(long, 2L, fam, code, 0, 0, 2L),
               sprintf("vemo_engine_shard: the residual holds %d numbers, not the %d of the observations",
                       m, n), fixed = TRUE)
  # the state as it was: the operations run
  expect_length(ns$gee_par_worker(key, "terms", fam, code, beta, 0.2), 12L)
})
