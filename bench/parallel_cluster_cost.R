# What a fit on a cluster's workers costs against one thread of this process:
# vemo(cluster = cl) on data in memory, and vemo(data = vemo_shards(cl, files))
# on the same rows in one file a worker, both on PSOCK workers of this
# machine, each against vemo(control = vemo_control(threads = 1)).
#
#   R_LIBS=<lib> Rscript bench/parallel_cluster_cost.R [clusters] [workers] [repeats] [p ...]
#   (defaults 1e6 4 3 2 10; binomial, exchangeable, clusters of 4)
#
# Every time is the best of `repeats` fits, all in one run so that the
# ratios share the machine's load.  "setup" is the time of the call that
# gives the workers their shares (gee_par_setup, found by wrapping it), and
# "MB sent" all that goes to the workers in one fit (the shares and every
# pass's messages; the shards read their files themselves).
args <- commandArgs(TRUE)
n_cl <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e6
k <- if (length(args) >= 2L) as.integer(args[2L]) else 4L
reps <- if (length(args) >= 3L) as.integer(args[3L]) else 3L
ps <- if (length(args) >= 4L) as.integer(args[-(1:3)]) else c(2L, 10L)
suppressPackageStartupMessages(library(vemo))
ns <- asNamespace("vemo")

local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
data_p <- bench_binomial_p

setup_time <- 0
real_setup <- ns$gee_par_setup
unlockBinding("gee_par_setup", ns)
assign("gee_par_setup", function(...) {
  t0 <- proc.time()[["elapsed"]]
  on.exit(setup_time <<- setup_time + proc.time()[["elapsed"]] - t0)
  real_setup(...)
}, envir = ns)
lockBinding("gee_par_setup", ns)

cl <- parallel::makeCluster(k)
invisible(parallel::clusterEvalQ(cl, loadNamespace("vemo")))
gc_workers <- function() invisible(parallel::clusterEvalQ(cl, gc()))

# The bytes sent to the workers in a fit: every call's message serialized a
# second time, in a fit of its own that is not timed (the calls go out
# through gee_par_write, the pieces of the shares, and gee_par_send).
sent_mb <- function(expr) {
  e <- substitute(expr)
  bytes <- 0
  count <- function(fun, args) {
    msg <- list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = NULL), tag = NULL)
    bytes <<- bytes + length(serialize(msg, NULL, xdr = FALSE))
  }
  # (builds before gee_par_write sent everything through gee_par_send)
  real <- mget(intersect(c("gee_par_write", "gee_par_send"), ls(ns)), envir = ns)
  put <- function(name, f) {
    unlockBinding(name, ns)
    assign(name, f, envir = ns)
    lockBinding(name, ns)
  }
  if (!is.null(real$gee_par_write)) put("gee_par_write", function(node, fun, args, xdr = FALSE) {
    if (inherits(node$con, "sockconn")) count(fun, args)
    real$gee_par_write(node, fun, args, xdr)
  })
  put("gee_par_send", function(node, fun, args) {
    count(fun, args)
    real$gee_par_send(node, fun, args)
  })
  on.exit(for (k in names(real)) put(k, real[[k]]))
  eval(e, parent.frame())
  bytes / 2^20
}

# best of reps: elapsed, setup; fit of the last
best <- function(expr) {
  e <- substitute(expr)
  out <- c(time = Inf, setup = NA)
  for (i in seq_len(reps)) {
    gc_workers()
    gc()
    setup_time <<- 0
    t <- system.time(fit <- eval(e, parent.frame()))[["elapsed"]]
    if (t < out[["time"]]) out <- c(time = t, setup = setup_time)
  }
  attr(out, "fit") <- fit
  out
}
rel <- function(a, b) max(abs(coef(a) - coef(b)) / pmax(1, abs(coef(b))))

cat(sprintf("%g clusters of 4, binomial, exchangeable; %d PSOCK workers; best of %d\n", n_cl, k, reps))
cat("| p | 1 thread here | cluster = cl: fit | setup | MB sent | ratio | vemo_shards(): fit | MB sent | ratio |\n")
cat("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n")
dir <- tempfile("vemo_cost_")
dir.create(dir)
for (p in ps) {
  cell <- data_p(n_cl, p)
  d <- cell$d
  f <- cell$f
  one <- best(vemo(f, data = d, id = id, family = binomial, corstr = "exchangeable",
                   control = vemo_control(threads = 1L)))
  par <- best(vemo(f, data = d, id = id, family = binomial, corstr = "exchangeable", cluster = cl))
  par_mb <- sent_mb(vemo(f, data = d, id = id, family = binomial, corstr = "exchangeable", cluster = cl))
  # one file a worker: runs of whole clusters
  part <- cut(d$id, k, labels = FALSE)
  files <- file.path(dir, sprintf("p%d_%d.rds", p, seq_len(k)))
  for (i in seq_len(k)) saveRDS(d[part == i, ], files[i], compress = FALSE)
  rm(d, cell)
  sh <- best(vemo(f, data = vemo_shards(cl, files), id = id, family = binomial, corstr = "exchangeable"))
  sh_mb <- sent_mb(vemo(f, data = vemo_shards(cl, files), id = id, family = binomial, corstr = "exchangeable"))
  unlink(files)
  cat(sprintf("| %d | %.2f s | %.2f s | %.2f s | %.1f | %.2f | %.2f s | %.2f | %.2f |\n", p, one[["time"]],
              par[["time"]], par[["setup"]], par_mb, par[["time"]] / one[["time"]], sh[["time"]],
              sh_mb, sh[["time"]] / one[["time"]]))
  cat(sprintf("|   | largest relative difference of the coefficients from 1 thread: cluster %.1e, shards %.1e |\n",
              rel(attr(par, "fit"), attr(one, "fit")), rel(attr(sh, "fit"), attr(one, "fit"))))
}
parallel::stopCluster(cl)
unlink(dir, recursive = TRUE)
