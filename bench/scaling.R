# Time per cluster from 10^3 to 10^6 clusters, and peak memory at the largest
# size, for the estimating-equations fit and three Gaussian and bivariate
# entry points (through their R wrappers), all on clusters of four rows.
#
#   R_LIBS=<lib> Rscript bench/scaling.R [what ...] [--sizes=1e3,1e4,1e5,1e6]
#   what: gee mvgl score_mvg_dec score_abvtesk (default: all four)
#
# Time: a batch repeats the call for about 0.2 s; five rounds time one batch
# of every size in turn (so that a drift of the machine's speed falls on all
# sizes alike) and a size's figure is its median batch, per call, divided by
# the number of clusters.  The estimating-equations fit runs exactly five
# passes (maxit 5 and a tolerance no step falls below), so that every size
# does the same work per cluster.  Flat: the slowest size's time per cluster
# within 25% of the fastest's.
#
# Memory, in a process of its own (so that no earlier call has left memory
# with the allocator): the data are made, then the peak resident size is reset
# to the current size (writing 5 to /proc/self/clear_refs) and the call made
# once; the peak (VmHWM) less the size before the call is what the call needed
# on top of the data.  It is set against the size of the arrays the entry
# point takes (design, responses, identifiers, times and, for the fit,
# variance multipliers and offsets).  Target: below 5 times.
args <- commandArgs(TRUE)
local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
suppressPackageStartupMessages(library(vemo))

sizes <- c(1e3, 1e4, 1e5, 1e6)
sz <- grep("^--sizes=", args, value = TRUE)
if (length(sz)) sizes <- as.numeric(strsplit(sub("^--sizes=", "", sz), ",")[[1]])
what <- setdiff(args, sz)
if (!length(what)) what <- c("gee", "mvgl", "score_mvg_dec", "score_abvtesk")

# Each case: data for n clusters, the call, and the doubles the entry point takes.
cases <- list(
  gee = list(
    data = function(n) {
      d <- bench_logistic_ri(n)
      list(x = cbind(1, d$x1, d$x2), y = as.double(d$y), id = as.double(d$id))
    },
    call = function(a) vemo_engine_fit(a$x, a$y, a$id, family = 2L, corstr = 2L, maxit = 5L,
                                       tol = 1e-300),
    input = function(a) length(a$x) + 5 * length(a$y)),   # design, y, id, time, mult, offset
  mvgl = list(
    data = function(n) bench_gaussian_ri(n),
    call = function(a) mvgl(a$x, a$y, a$id, c(1, 0.5, -0.5), 2, 0.3),
    input = function(a) length(a$x) + 2 * length(a$y)),   # design, y, id
  score_mvg_dec = list(
    data = function(n) bench_gaussian_ri(n),
    call = function(a) score_mvg_dec(c(0.5, 0.8), c(1, 0.5, -0.5), 2, a$x, a$y, a$id, a$time),
    input = function(a) length(a$x) + 3 * length(a$y)),   # design, y, id, time
  score_abvtesk = list(
    data = function(n) bench_bivariate(n, m = 2L),
    call = function(a) score_abvtesk(a$x, a$y, a$id, a$time, c(1, -1, 0.5),
                                     c(0.5, 0.8, 1, 0.4, 0.8, 1.5, 0.3, 0.8, 0.8)),
    input = function(a) length(a$x) + 3 * length(a$y)))   # design, y, id, time

# One batch: the call repeated `reps` times; its time per call.
batch_time <- function(f, reps) system.time(for (j in seq_len(reps)) f())[["elapsed"]] / reps

status_kb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", s[grep(paste0("^", field, ":"), s)]))
}

# Run in a process of its own (so that no earlier call has left memory in the
# allocator): data, then one call with the peak reset just before it.
memory_run <- function(w, n) {
  k <- cases[[w]]
  a <- k$data(n)
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  k$call(a)
  extra <- (status_kb("VmHWM") - before) * 1024
  cat(sprintf("%.0f %.0f\n", extra, 8 * k$input(a)))
}

mem <- grep("^--memory=", what, value = TRUE)
if (length(mem)) {
  memory_run(sub("^--memory=", "", mem), max(sizes))
  quit(save = "no")
}

script <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  normalizePath(f[1L])
})

for (w in what) {
  k <- cases[[w]]
  if (is.null(k)) stop("scaling.R: unknown case '", w, "'", call. = FALSE)
  data <- lapply(sizes, k$data)
  # repetitions for batches of about 0.2 s, after a warm-up call
  reps <- vapply(data, function(a) {
    one <- system.time(k$call(a))[["elapsed"]]
    max(1L, as.integer(ceiling(0.2 / max(one, 1e-4))))
  }, integer(1))
  # five rounds, every size once a round, so that a drift of the machine's
  # speed falls on all sizes alike; the median round per size
  rounds <- sapply(1:5, function(r)
    vapply(seq_along(sizes), function(i) batch_time(function() k$call(data[[i]]), reps[i]),
           numeric(1)))
  t <- apply(matrix(rounds, nrow = length(sizes)), 1L, stats::median)
  per <- 1e6 * t / sizes
  rm(data)
  invisible(gc())
  cat(sprintf("\n%s\n%10s %12s %16s\n", w, "clusters", "seconds", "us per cluster"))
  for (i in seq_along(sizes)) cat(sprintf("%10.0f %12.5f %16.3f\n", sizes[i], t[i], per[i]))
  spread <- max(per) / min(per)
  cat(sprintf("slowest / fastest time per cluster: %.3f (%s)\n", spread,
              if (spread <= 1.25) "flat within 25%" else "NOT flat within 25%"))
  m <- as.numeric(strsplit(system2(file.path(R.home("bin"), "Rscript"),
                                   c(shQuote(script), w, sprintf("--sizes=%.0f", max(sizes)),
                                     sprintf("--memory=%s", w)), stdout = TRUE), " ")[[1]])
  cat(sprintf(paste("peak memory at %.0f clusters: %.1f MB on top of the data;",
                    "input arrays %.1f MB; ratio %.2f (target below 5)\n"),
              max(sizes), m[1] / 2^20, m[2] / 2^20, m[1] / m[2]))
}
