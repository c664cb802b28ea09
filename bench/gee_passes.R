# Time per pass of the estimating-equations fit for each working correlation
# whose parameter comes from the secant solver (Markov codes 3 to 5,
# equicorrelation 7 and 8), against the exchangeable moment estimate (code 2),
# on clusters of four with a logistic model and a random intercept.
#
#   R_LIBS=<lib> Rscript bench/gee_passes.R [clusters]   (default 1e4)
#
# Every fit runs exactly five passes (maxit 5 and a tolerance no step falls
# below); the solver has the settings vemo() gives it: grid 0.01 to 1 in 99
# points for the Markov models, 0 to 1 in 100 points otherwise, secant step
# 0.01, tolerance 1e-8, at most 100 steps.  Time per pass: the median of
# three fits, over five.
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1L]) else 1e4
local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
suppressPackageStartupMessages(library(vemo))

d <- bench_logistic_ri(n)
x <- cbind(1, d$x1, d$x2)
passes <- 5L
codes <- c(exchangeable = 2L, markov = 3L, "markov-gaussian" = 4L, "markov-quadratic" = 5L,
           equicorrelation = 7L, "equicorrelation-raw" = 8L)
per_pass <- vapply(codes, function(k) {
  grid <- if (k %in% 3:5) c(0.01, 1, 99) else c(0, 1, 100)
  run <- function() vemo_engine_fit(x, d$y, d$id, family = 2L, corstr = k, maxit = passes,
                                    tol = 1e-300, grid = grid, secant_step = 0.01,
                                    solver_tol = 1e-8, solver_maxit = 100L)
  stopifnot(run()$iterations == passes)
  stats::median(vapply(1:3, function(i) system.time(run())[["elapsed"]], numeric(1))) / passes
}, numeric(1))
cat(sprintf("%.0f clusters of 4, seconds per pass (median of 3 fits of %d passes)\n", n, passes))
cat(sprintf("  %-20s %4s %10s %14s\n", "correlation", "code", "per pass", "x exchangeable"))
for (i in seq_along(codes))
  cat(sprintf("  %-20s %4d %10.4f %14.1f\n", names(codes)[i], codes[i], per_pass[i],
              per_pass[i] / per_pass[1L]))
