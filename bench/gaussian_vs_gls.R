# vemo_gaussian(correlation = "cs", method = "ML") against nlme::gls (maximum likelihood,
# compound symmetry) on 10 000 clusters of 4: time of each, their ratio and
# the difference of the log-likelihoods, on the same data in one run.
#   R_LIBS=<lib> Rscript bench/gaussian_vs_gls.R [clusters] [repetitions]
# Each time is the least elapsed time over the repetitions (default 3).
# With "profile" as a third argument the vemo fit is also run under Rprof
# and the functions taking most of its time are listed.
suppressPackageStartupMessages({
  library(vemo)
  library(nlme)
})
a <- commandArgs(TRUE)
K <- if (length(a) >= 1L) as.integer(a[1L]) else 10000L
reps <- if (length(a) >= 2L) as.integer(a[2L]) else 3L

# Random intercept (intra-cluster correlation 0.5), a within-cluster and a
# cluster-level covariate.
set.seed(2024)
n <- 4L * K
d <- data.frame(id = rep(seq_len(K), each = 4L), x1 = stats::rnorm(n),
                x2 = rep(stats::rbinom(K, 1L, 0.5), each = 4L))
d$y <- 1 + 0.5 * d$x1 - 0.5 * d$x2 + stats::rnorm(K)[d$id] + stats::rnorm(n)

best_of <- function(f) {
  ts <- numeric(reps)
  for (i in seq_len(reps)) {
    invisible(gc(FALSE))
    ts[i] <- system.time(val <- f())[["elapsed"]]
  }
  list(value = val, seconds = min(ts))
}

v <- best_of(function() vemo_gaussian(y ~ x1 + x2, data = d, id = id, correlation = "cs", method = "ML"))
g <- best_of(function() gls(y ~ x1 + x2, data = d, correlation = corCompSymm(form = ~ 1 | id),
                            method = "ML"))

ll_v <- as.numeric(logLik(v$value))
ll_g <- as.numeric(logLik(g$value))
cat(sprintf("%d clusters of 4, best of %d runs\n", K, reps))
cat(sprintf("vemo_gaussian(cs, method = "ML")   %8.3f s   logLik %.10f   rho %.8f\n", v$seconds, ll_v,
            v$value$corpar[["rho"]]))
cat(sprintf("nlme::gls(ML, CS)   %8.3f s   logLik %.10f   rho %.8f\n", g$seconds, ll_g,
            coef(g$value$modelStruct$corStruct, unconstrained = FALSE)[[1L]]))
cat(sprintf("speed-up %.2f x (target: at least 10)\n", g$seconds / v$seconds))
cat(sprintf("logLik difference %.3g (relative %.3g; target: within 1e-6)\n", ll_v - ll_g,
            (ll_v - ll_g) / abs(ll_g)))
cat(sprintf("largest coefficient difference %.3g\n",
            max(abs(coef(v$value) - coef(g$value)))))

if (length(a) >= 3L && a[3L] == "profile") {
  prof <- tempfile()
  utils::Rprof(prof, interval = 0.005)
  invisible(vemo_gaussian(y ~ x1 + x2, data = d, id = id, correlation = "cs", method = "ML"))
  utils::Rprof(NULL)
  s <- utils::summaryRprof(prof)
  cat("\nvemo_gaussian, total time by function (Rprof):\n")
  print(utils::head(s$by.total, 25L))
  cat("\nself time:\n")
  print(utils::head(s$by.self, 15L))
}
