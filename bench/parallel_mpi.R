# A fit on MPI workers against one thread of this process: vemo(cluster = cl)
# on data in memory, with cl from vemo_mpi_cluster() on the ranks mpirun
# started.
#
#   R_LIBS=<lib> mpirun -np <workers + 1> Rscript bench/parallel_mpi.R [clusters] [repeats]
#   (defaults 1e5 5; binomial, exchangeable, clusters of 4, 5 columns)
#
# Every time is the best of `repeats` fits; "per pass" divides the fit's
# time by its passes over the data (the iterations and the moments' and
# covariances' rounds), so it shows what each round trip to the workers costs.
suppressPackageStartupMessages(library(vemo))
cl <- vemo_mpi_cluster()
args <- commandArgs(TRUE)
K <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e5
reps <- if (length(args) >= 2L) as.integer(args[2L]) else 5L
set.seed(1)
n <- K * 4
id <- rep(seq_len(K), each = 4L)
X <- matrix(stats::rnorm(n * 4), n, 4, dimnames = list(NULL, paste0("x", 1:4)))
d <- data.frame(id = id, y = stats::rbinom(n, 1L, stats::plogis(-0.3 + X %*% rep(0.15, 4) + stats::rnorm(K)[id])), X)
best <- function(f) min(replicate(reps, system.time(f())[["elapsed"]]))
fit <- function(...) vemo(y ~ x1 + x2 + x3 + x4, data = d, id = id, family = binomial, corstr = "exchangeable", ...)
a <- fit(control = vemo_control(threads = 1))
b <- fit(cluster = cl)
t1 <- best(function() fit(control = vemo_control(threads = 1)))
tw <- best(function() fit(cluster = cl))
small <- d[d$id <= 200, ]
ts <- best(function() vemo(y ~ x1 + x2 + x3 + x4, data = small, id = id, family = binomial,
                           corstr = "exchangeable", cluster = cl))
cat(sprintf("%g clusters, %d MPI workers: one thread %.3f s, workers %.3f s (x%.2f), %d iterations, max |diff| %.1e\n",
            K, length(cl), t1, tw, t1 / tw, b$iterations, max(abs(coef(a) - coef(b)))))
cat(sprintf("200 clusters on the workers: %.1f ms a fit\n", 1000 * ts))
parallel::stopCluster(cl)
invisible(Rmpi::mpi.finalize())
