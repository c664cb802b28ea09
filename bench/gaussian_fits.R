# vemo_gaussian() on the same data with compound symmetry, the damped exponential with theta
# free, and with theta held at 1: time, log-likelihood and correlation parameters; run it
# with the libraries of two builds to compare them.
#   R_LIBS=<lib> Rscript bench/gaussian_fits.R [m] [clusters]
suppressPackageStartupMessages(library(vemo))
a <- commandArgs(TRUE)
m <- if (length(a) >= 1L) as.integer(a[1L]) else 100L
K <- if (length(a) >= 2L) as.integer(a[2L]) else 200L
here <- {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f[1L])) else "bench"
}
source(file.path(here, "common.R"))
d <- bench_gaussian_dec_data(K, m)
for (what in c("cs", "dec free", "dec theta=1")) {
  t <- system.time(f <- switch(what,
    cs = vemo_gaussian(y ~ x1, data = d, id = id, correlation = "cs", method = "ML"),
    `dec free` = vemo_gaussian(y ~ x1, data = d, id = id, time = time, correlation = "dec", method = "ML"),
    `dec theta=1` = vemo_gaussian(y ~ x1, data = d, id = id, time = time, correlation = "dec", fixed = c(theta = 1),
                                  method = "ML")))[["elapsed"]]
  cat(sprintf("m %d K %d %-12s %8.3f s  logLik %.8f  corpar %s\n", m, K, what, t, as.numeric(logLik(f)),
              paste(format(f$corpar, digits = 6), collapse = " ")))
}
