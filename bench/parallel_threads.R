# The engine's sums over clusters on threads: time of the engine alone at
# 10^6 clusters of four (logistic, random intercept, exchangeable and Markov)
# on 1, 2, 4 and 8 threads, that every thread count gives the same bits, and
# vemo() against geepack::geeglm on the same data.
#
#   R_LIBS=<lib> Rscript bench/parallel_threads.R [clusters] [threads ...]   (default 1e6 1 2 4 8)
#
# Times are elapsed seconds, the median of three runs after one untimed
# warm-up.  The speed-up is the one-thread time over the time on k threads;
# on a machine with fewer free cores than k it cannot exceed the number of
# free cores (the script prints what the system reports, which may count
# cores shared with others).
args <- commandArgs(TRUE)
n_cl <- if (length(args)) as.numeric(args[1L]) else 1e6
thr <- if (length(args) > 1L) as.integer(args[-1L]) else c(1L, 2L, 4L, 8L)
local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
suppressPackageStartupMessages(library(vemo))

elapsed <- function(f, runs = 3L) {
  f()
  stats::median(vapply(seq_len(runs), function(i) {
    invisible(gc())
    system.time(f())[["elapsed"]]
  }, numeric(1)))
}

d <- bench_logistic_ri(n_cl)
x <- cbind(1, d$x1, d$x2)
n <- nrow(x)
id <- as.double(d$id)
pos <- as.double(stats::ave(d$id, d$id, FUN = seq_along) - 1)
y <- as.double(d$y)
cat(sprintf("%g clusters of 4 (%d rows); cores reported: %d\n", n_cl, n,
            parallel::detectCores()))

engine <- function(code, threads) {
  grid <- if (code == 3L) c(0.01, 0.99) else c(0, 0.99)
  vemo:::gee_eng_call(x, y, id, pos, 2L, code, c(0, 0, 0), 0, rep(0, n), rep(1, n), 50L, 1e-6,
                      1e-8, 100L, grid, 99L, 0.01, 0L, 0L, 1L, threads = threads)
}

for (code in c(2L, 3L)) {
  cat(sprintf("\nengine, %s:\n", c("", "exchangeable", "markov")[code]))
  base <- NULL
  t1 <- NA_real_
  for (k in thr) {
    fit <- engine(code, k)
    if (is.null(base)) base <- fit
    same <- identical(fit, base)
    t <- elapsed(function() engine(code, k))
    if (is.na(t1)) t1 <- t
    cat(sprintf("  %2d threads: %7.2f s  speed-up %5.2f  passes %d  same bits as %d thread(s): %s\n",
                k, t, t1 / t, fit$iterations, thr[1L], same))
  }
}

cat("\nvemo() against geeglm (exchangeable):\n")
for (k in thr[thr <= 2L]) {
  t <- elapsed(function() vemo(y ~ x1 + x2, data = d, id = id, family = binomial,
                               corstr = "exchangeable", control = vemo_control(threads = k)), 1L)
  cat(sprintf("  vemo(), %d thread(s): %7.2f s\n", k, t))
}
if (requireNamespace("geepack", quietly = TRUE)) {
  t <- system.time(g <- geepack::geeglm(y ~ x1 + x2, data = d, id = id, family = binomial,
                                        corstr = "exchangeable"))[["elapsed"]]
  v <- vemo(y ~ x1 + x2, data = d, id = id, family = binomial, corstr = "exchangeable")
  cat(sprintf("  geeglm: %7.2f s; largest relative difference of the estimates: %.2g\n", t,
              max(abs(coef(v) - coef(g)) / abs(coef(g)))))
}
