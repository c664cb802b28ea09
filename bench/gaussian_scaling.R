# Time per cluster from 10^3 to 10^6 clusters of 4 and peak memory at 10^6
# clusters of the Gaussian entry points mvgl_intf (compound symmetry) and
# score_mvg_dec_intf (damped exponential), called through .C as the
# wrappers call them.
#   R_LIBS=<lib> Rscript bench/gaussian_scaling.R [time] [memory]
# The method of each part is described in common.R.
suppressPackageStartupMessages(library(vemo))
here <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f[1L])) else "."
}
source(file.path(here(), "common.R"))

# Clusters of 4, three coefficients, irregular times within clusters.
gaussian_data <- function(K, seed = 1L) {
  set.seed(seed)
  n <- 4L * K
  id <- rep(seq_len(K), each = 4L)
  x <- cbind(1, stats::rnorm(n), stats::runif(n))
  y <- drop(x %*% c(1, 0.5, -0.5)) + stats::rnorm(K)[id] + stats::rnorm(n)
  time <- rep(c(0, 1, 2.5, 4), K) + stats::runif(n, 0, 0.5)
  list(x = x, y = y, id = as.double(id), time = time, n = as.integer(n), p = 3L)
}

mvgl_call <- function(K) {
  d <- gaussian_data(K)
  list(entry = "mvgl_intf",
       args = list(x = d$x, n = d$n, p = d$p, y = d$y, id = d$id, beta = c(1, 0.5, -0.5),
                   sigma2 = 2, rho = 0.4, value = double(1)),
       count = "n", inputs = c("x", "y", "id", "beta"))
}

score_dec_call <- function(K) {
  d <- gaussian_data(K)
  list(entry = "score_mvg_dec_intf",
       args = list(params = c(0.6, 0.7), beta = c(1, 0.5, -0.5), sigma2 = 2, x = d$x, y = d$y,
                   id = d$id, time = d$time, n = d$n, p = d$p, score = double(2)),
       count = "n", inputs = c("params", "beta", "x", "y", "id", "time"))
}

parts <- scaling_parts()
if ("time" %in% parts) {
  time_scaling("mvgl_intf", mvgl_call)
  time_scaling("score_mvg_dec_intf", score_dec_call)
}
if ("memory" %in% parts) {
  peak_memory("mvgl_intf, 10^6 clusters of 4", mvgl_call(1e6))
  peak_memory("score_mvg_dec_intf, 10^6 clusters of 4", score_dec_call(1e6))
}
