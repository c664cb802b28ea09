# vemo_gaussian() by ML and by REML on the same data, compound symmetry and the damped
# exponential with theta free and held at 1: the median time of five fits after a first,
# the ratio REML / ML, and the estimates, which `out` keeps for a comparison of two builds.
#   R_LIBS=<lib> Rscript bench/gaussian_reml.R [clusters] [m] [out.rds]
suppressPackageStartupMessages(library(vemo))
a <- commandArgs(TRUE)
K <- if (length(a) >= 1L) as.integer(a[1L]) else 10000L
m <- if (length(a) >= 2L) as.integer(a[2L]) else 4L
out <- if (length(a) >= 3L) a[3L] else NULL
here <- {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f[1L])) else "bench"
}
source(file.path(here, "common.R"))
d <- bench_gaussian_dec_data(K, m)
fit <- function(what, method) switch(what,
  cs = vemo_gaussian(y ~ x1, data = d, id = id, correlation = "cs", method = method),
  `dec free` = vemo_gaussian(y ~ x1, data = d, id = id, time = time, correlation = "dec", method = method),
  `dec theta=1` = vemo_gaussian(y ~ x1, data = d, id = id, time = time, correlation = "dec",
                                fixed = c(theta = 1), method = method))
keep <- list()
cat(sprintf("%d clusters of %d\n%-12s %9s %9s %6s\n", K, m, "", "ML (s)", "REML (s)", "ratio"))
for (what in c("cs", "dec free", "dec theta=1")) {
  t <- c(ML = 0, REML = 0)
  for (me in names(t)) {
    f <- fit(what, me)
    keep[[paste(what, me)]] <- list(coef = coef(f), sigma2 = f$sigma2, corpar = f$corpar,
                                    logLik = as.numeric(logLik(f)), vcov = vcov(f))
    rm(f)
    t[[me]] <- median(replicate(5, system.time(fit(what, me))[["elapsed"]]))
  }
  cat(sprintf("%-12s %9.3f %9.3f %6.2f\n", what, t[["ML"]], t[["REML"]], t[["REML"]] / t[["ML"]]))
}
if (!is.null(out)) saveRDS(keep, out)
