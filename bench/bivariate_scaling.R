# Time per cluster from 10^3 to 10^6 clusters of 4 rows (two series at two
# common times) and peak memory at 10^6 clusters of the bivariate entry
# point score_abvtesk_intf, called through .C as its wrapper calls it.
#   R_LIBS=<lib> Rscript bench/bivariate_scaling.R [time] [memory]
# The method of each part is described in common.R.
suppressPackageStartupMessages(library(vemo))
here <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f[1L])) else "."
}
source(file.path(here(), "common.R"))

# Each cluster: series 1 at times t1 < t2, then series 2 at the same times;
# a series indicator and one covariate.
bivariate_data <- function(K, seed = 1L) {
  set.seed(seed)
  n <- 4L * K
  id <- rep(seq_len(K), each = 4L)
  series <- rep(c(1, 1, 2, 2), K)
  x <- cbind(1, as.double(series == 2), stats::rnorm(n))
  y <- drop(x %*% c(1, -1, 0.5)) + stats::rnorm(K)[id] + stats::rnorm(n)
  t1 <- stats::runif(K, 0, 1)
  t2 <- t1 + stats::runif(K, 0.5, 3)
  time <- as.vector(rbind(t1, t2, t1, t2))
  list(x = x, y = y, id = as.double(id), time = time, n = as.integer(n), p = 3L)
}

score_call <- function(K) {
  d <- bivariate_data(K)
  list(entry = "score_abvtesk_intf",
       args = list(x = d$x, n = d$n, p = d$p, y = d$y, id = d$id, time = d$time,
                   beta = c(1, -1, 0.5), parm = c(0.6, 0.7, 2, 0.5, 1.2, 1.5, 0.4, 0.8, 1.3),
                   score = double(d$p + 9L)),
       count = "n", inputs = c("x", "y", "id", "time", "beta", "parm"))
}

parts <- scaling_parts()
if ("time" %in% parts) time_scaling("score_abvtesk_intf", score_call)
if ("memory" %in% parts) peak_memory("score_abvtesk_intf, 10^6 clusters of 4", score_call(1e6))
