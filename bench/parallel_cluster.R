# vemo(cluster = cl) against the fit in this process: elapsed time on PSOCK
# workers of this machine, the bytes that go over the sockets per pass and
# worker, and the largest difference of the estimates.
#
#   R_LIBS=<lib> Rscript bench/parallel_cluster.R [clusters] [workers ...]   (default 1e5 1 2 3)
#
# The bytes are those of the serialized messages of every call a pass makes
# (parameters out, sums back), counted by wrapping the worker operation; they
# do not depend on the number of clusters.  On one machine the workers share
# its cores, so the times show the cost of the round trips rather than a
# speed-up.
args <- commandArgs(TRUE)
n_cl <- if (length(args)) as.numeric(args[1L]) else 1e5
workers <- if (length(args) > 1L) as.integer(args[-1L]) else 1:3
local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
suppressPackageStartupMessages(library(vemo))
d <- bench_logistic_ri(n_cl)
d$t <- stats::ave(d$id, d$id, FUN = seq_along)
cat(sprintf("%g clusters of 4, logistic\n", n_cl))

# bytes of one pass: the messages of every worker call, as clusterCall sends them
ns <- asNamespace("vemo")
count_bytes <- function(cs) {
  sent <- 0
  got <- 0
  calls <- 0L
  real <- ns$gee_par_call
  counting <- function(h, op, ...) {
    res <- real(h, op, ...)
    msg <- list(type = "EXEC", data = list(fun = ns$gee_par_run, args = list(h$key, op, ...),
                                           return = TRUE, tag = NULL))
    sent <<- sent + length(serialize(msg, NULL))
    got <<- got + length(serialize(list(type = "VALUE", value = res[[1L]], success = TRUE,
                                        time = 0, tag = NULL), NULL))
    calls <<- calls + 1L
    res
  }
  unlockBinding("gee_par_call", ns)
  assign("gee_par_call", counting, envir = ns)
  on.exit({
    assign("gee_par_call", real, envir = ns)
    lockBinding("gee_par_call", ns)
  })
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  small <- d[d$id <= 2000, ]
  fit <- vemo(y ~ x1 + x2, data = small, id = id, time = t, family = binomial, corstr = cs,
              control = vemo_control(maxit = 3L), cluster = cl)
  passes <- fit$iterations + 1  # and the convergence check of vemo()
  c(sent = sent / passes, got = got / passes, calls = calls / passes)
}
for (cs in c("exchangeable", "markov", "unstructured")) {
  b <- count_bytes(cs)
  cat(sprintf("  %-12s per pass and worker: %6.0f bytes sent, %6.0f received, %4.1f calls\n", cs,
              b[["sent"]], b[["got"]], b[["calls"]]))
}

for (cs in c("exchangeable", "markov")) {
  t0 <- system.time(a <- vemo(y ~ x1 + x2, data = d, id = id, time = t, family = binomial,
                              corstr = cs))[["elapsed"]]
  cat(sprintf("\n%s: in this process %.2f s (%d passes)\n", cs, t0, a$iterations))
  for (k in workers) {
    cl <- parallel::makeCluster(k)
    t <- system.time(b <- vemo(y ~ x1 + x2, data = d, id = id, time = t, family = binomial,
                               corstr = cs, cluster = cl))[["elapsed"]]
    parallel::stopCluster(cl)
    cat(sprintf("  %d PSOCK worker(s): %.2f s; largest relative difference of the estimates %.2g\n",
                k, t, max(abs(coef(b) - coef(a)) / abs(coef(a)))))
  }
}
