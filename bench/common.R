# What the benchmark scripts in this folder share: synthetic clustered data
# (every generator takes a seed so runs are repeatable), the timing and
# memory helpers of the scaling scripts, and the start scripts' command line
# and cells.  Sourced by them.

# Clusters of `size` rows; a logistic model with a random intercept:
#   logit P(y = 1) = -0.5 + 0.5 x1 + 0.5 x2 + b_i,  b_i ~ N(0, 1),
# x1 varying within clusters, x2 a cluster-level indicator.
bench_logistic_ri <- function(n_clusters, size = 4L, seed = 1L) {
  set.seed(seed)
  n <- n_clusters * size
  id <- rep(seq_len(n_clusters), each = size)
  b <- stats::rnorm(n_clusters)[id]
  x1 <- stats::rnorm(n)
  x2 <- rep(stats::rbinom(n_clusters, 1L, 0.5), each = size)
  eta <- -0.5 + 0.5 * x1 + 0.5 * x2 + b
  y <- stats::rbinom(n, 1L, stats::plogis(eta))
  data.frame(id = id, y = y, x1 = x1, x2 = x2)
}

# Gaussian clusters with a random intercept and times 0, 1, ..., size - 1:
# what the Gaussian likelihood and score wrappers take.
bench_gaussian_ri <- function(n_clusters, size = 4L, seed = 1L) {
  set.seed(seed)
  n <- n_clusters * size
  id <- rep(seq_len(n_clusters), each = size)
  x <- cbind(1, stats::rnorm(n), rep(stats::rbinom(n_clusters, 1L, 0.5), each = size))
  y <- drop(x %*% c(1, 0.5, -0.5)) + stats::rnorm(n_clusters)[id] + stats::rnorm(n)
  list(x = x, y = y, id = as.double(id), time = as.double(rep(seq_len(size) - 1L, n_clusters)))
}

# Bivariate clusters: m common times, the m rows of the first series then the
# m rows of the second (2m rows a cluster).
bench_bivariate <- function(n_clusters, m = 2L, seed = 1L) {
  set.seed(seed)
  rows <- 2L * m
  n <- n_clusters * rows
  id <- rep(seq_len(n_clusters), each = rows)
  series <- rep(rep(1:2, each = m), n_clusters)
  x <- cbind(as.double(series == 1L), as.double(series == 2L), stats::rnorm(n))
  b <- stats::rnorm(n_clusters)[id]
  y <- drop(x %*% c(1, -1, 0.5)) + b + stats::rnorm(n)
  time <- rep(rep(seq_len(m) - 1L, 2L), n_clusters)
  list(x = x, y = y, id = as.double(id), time = as.double(time))
}


# Shared by gaussian_scaling.R and bivariate_scaling.R: time per cluster of
# one .C entry point over growing numbers of clusters, and the peak memory of
# one call measured in a child process.
#
# An entry point call is described by a list: `entry` (the routine name) and
# `args`, the named .C arguments in order (inputs, counts and outputs alike).
# `inputs` names the arguments that are the input arrays (the data whose size
# the memory figure is compared with), `count` the argument holding the
# number of rows.

call_entry <- function(call) do.call(.C, c(list(call$entry), call$args, PACKAGE = "vemo"))

# Seconds of one call, and of the same call with the row count set to 0 (in
# which .C still copies every argument, so that R allocates and collects as
# much, but the entry point finds no clusters).  Calls are timed in batches
# of r calls lasting at least `batch` seconds (r = 1 for the largest
# sizes), with a collection before each batch; the figure is the least time
# per call over `reps` batches of each kind, taken in turn, the one least
# disturbed by other work on the machine.
time_call <- function(call, reps = 5L, batch = 0.25) {
  empty <- call
  empty$args[[call$count]] <- 0L
  run <- function(cl, r) {
    invisible(gc(FALSE))
    t0 <- Sys.time()
    for (i in seq_len(r)) call_entry(cl)
    (as.double(Sys.time()) - as.double(t0)) / r
  }
  r <- 1L
  while (run(call, r) * r < batch) r <- 2L * r
  best <- c(call = Inf, empty = Inf)
  for (k in seq_len(reps)) {
    best[["call"]] <- min(best[["call"]], run(call, r))
    best[["empty"]] <- min(best[["empty"]], run(empty, r))
  }
  best
}

# make_call(K) builds the call for K clusters.  The time of the call is
# what a caller of .C waits for; less the time of the empty call it is the
# entry point's own work, which the target is about.  Prints and returns the
# table, in nanoseconds per cluster, each size relative to the smallest.
time_scaling <- function(label, make_call, sizes = 10^(3:6)) {
  rows <- lapply(sizes, function(K) {
    call <- make_call(K)
    b <- time_call(call)
    s <- b[["call"]]
    s0 <- b[["empty"]]
    rm(call)
    invisible(gc(FALSE))
    data.frame(entry = label, clusters = K, seconds = s, ns_per_cluster = 1e9 * s / K,
               copies_ns = 1e9 * s0 / K, engine_ns = 1e9 * (s - s0) / K)
  })
  tab <- do.call(rbind, rows)
  tab$engine_vs_smallest <- tab$engine_ns / tab$engine_ns[1L]
  print(format(tab, digits = 4), row.names = FALSE)
  spread <- function(v) 100 * (max(v) / min(v) - 1)
  cat(sprintf("%s: spread of the entry point's time per cluster %.1f%% (target: within 25%%); through .C, copies included, %.1f%%\n\n",
              label, spread(tab$engine_ns), spread(tab$ns_per_cluster)))
  invisible(tab)
}

# Peak memory of one call.  The arguments are written to binary files; two
# child Rscript processes load vemo and read them back with readBin (which
# allocates each vector once, at its final size): the baseline child stops
# there, the measured child then makes the call once.  Both run under
# /usr/bin/time -v, and the call's peak is the difference of their maximum
# resident set sizes.  It includes the copies of the arguments that .C makes.
peak_memory <- function(label, call) {
  dir <- tempfile("scaling")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  manifest <- lapply(names(call$args), function(a) {
    v <- call$args[[a]]
    f <- file.path(dir, a)
    writeBin(as.vector(v), f)
    list(name = a, file = f, what = typeof(v), n = length(v))
  })
  input_bytes <- sum(vapply(call$args[call$inputs], function(v) as.double(length(v)) * 8, 0))
  mf <- file.path(dir, "manifest.R")
  dput(list(entry = call$entry, args = manifest), mf)
  child <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(vemo))",
    "m <- dget(commandArgs(TRUE)[1L])",
    "args <- lapply(m$args, function(a) readBin(a$file, a$what, a$n))",
    "names(args) <- vapply(m$args, function(a) a$name, '')",
    "invisible(gc(FALSE))",
    "if (commandArgs(TRUE)[2L] == 'call') invisible(do.call(.C, c(list(m$entry), args, PACKAGE = 'vemo')))"),
    child)
  rss <- function(mode) {
    log <- file.path(dir, paste0("time-", mode))
    rscript <- file.path(R.home("bin"), "Rscript")
    status <- system2("/usr/bin/time", c("-v", "-o", log, rscript, child, mf, mode),
                      stdout = FALSE, stderr = FALSE)
    if (status != 0) stop(sprintf("%s: the %s child failed (status %d)", label, mode, status))
    line <- grep("Maximum resident set size", readLines(log), value = TRUE)
    1024 * as.numeric(sub(".*:\\s*", "", line))
  }
  base <- rss("base")
  used <- rss("call")
  extra <- used - base
  cat(sprintf("%s: inputs %.1f MB; max RSS %.1f MB with the call, %.1f MB without: the call adds %.1f MB = %.2f x the inputs (target: below 5)\n",
              label, input_bytes / 2^20, used / 2^20, base / 2^20, extra / 2^20, extra / input_bytes))
  invisible(c(input_bytes = input_bytes, base = base, call = used, extra = extra,
              ratio = extra / input_bytes))
}

# Parts to run from the command line: "time", "memory" or both (default).
scaling_parts <- function() {
  a <- commandArgs(TRUE)
  if (!length(a)) c("time", "memory") else a
}

# The command line's --name=a,b values (gee_start_cost.R, gee_start_free.R).
arg <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(TRUE), value = TRUE)
  if (length(a)) strsplit(sub(paste0("^--", name, "="), "", a[1L]), ",")[[1L]] else default
}

# The sweep's data: sweep_data() read from gee_sweep.R itself (in the folder
# `here`), so that the start scripts' cells stay the sweep's.
bench_sweep_data <- function(here) {
  src <- readLines(file.path(here, "gee_sweep.R"))
  eval(parse(text = src[grep("^sweep_data <- function", src):(grep("^# The peers' name", src) - 1L)]),
       envir = globalenv())
}

# K clusters of m rows at irregular times (gaps uniform on 0.5 to 1.5), one
# covariate, a random intercept and a correlation 0.6^|t - s| within
# clusters: the likelihood fits' data (gaussian_fits.R, gaussian_reml.R).
bench_gaussian_dec_data <- function(K, m, seed = 7L) {
  set.seed(seed)
  id <- rep(seq_len(K), each = m)
  time <- unlist(lapply(seq_len(K), function(k) cumsum(stats::runif(m, 0.5, 1.5))))
  d <- data.frame(id = id, time = time, x1 = stats::rnorm(K * m))
  e <- unlist(lapply(split(time, id), function(t)
    drop(crossprod(chol(0.6^abs(outer(t, t, "-"))), stats::rnorm(length(t))))))
  d$y <- 1 + 0.5 * d$x1 + 0.5 * stats::rnorm(K)[id] + e
  d
}

# K clusters of 4 rows, p columns with the intercept, a logistic model with a
# random intercept: the boundary and the workers' cost scripts.
bench_binomial_p <- function(K, p, seed = 1L) {
  set.seed(seed)
  n <- K * 4L
  id <- rep(seq_len(K), each = 4L)
  X <- matrix(stats::rnorm(n * (p - 1L)), n, p - 1L)
  colnames(X) <- paste0("x", seq_len(p - 1L))
  eta <- -0.3 + drop(X %*% rep(0.3 / sqrt(p), p - 1L)) + 0.5 * stats::rnorm(K)[id]
  d <- data.frame(id = id, y = stats::rbinom(n, 1L, stats::plogis(eta)), X)
  list(d = d, f = stats::as.formula(paste("y ~", paste(colnames(X), collapse = " + "))))
}
