# The size of a vemo() fit against the size of its data: a logistic fit with
# a random intercept, clusters of 4, with the default arguments and with
# model = TRUE; the fit's elements that cost most.
#   R_LIBS=<library with vemo> Rscript bench/gee_fit_size.R [clusters]
suppressPackageStartupMessages(library(vemo))
local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
args <- commandArgs(TRUE)
k <- if (length(args)) as.numeric(args[1L]) else 1e6
d <- bench_logistic_ri(k)
mb <- function(b) b / 2^20
size_of <- function(x) as.numeric(utils::object.size(x))
ds <- size_of(d)
cat(sprintf("data: %d clusters of 4, %d rows, %.1f MB\n\n", as.integer(k), nrow(d), mb(ds)))
cat(sprintf("%-14s %10s %7s %15s %7s\n", "arguments", "fit (MB)", "x data", "serialized (MB)", "x data"))
fits <- list()
for (m in c(FALSE, TRUE)) {
  fit <- vemo(y ~ x1 + x2, data = d, id = id, family = binomial, corstr = "exchangeable", model = m)
  fs <- size_of(fit)
  ss <- length(serialize(fit, NULL))
  cat(sprintf("%-14s %10.1f %7.2f %15.1f %7.2f\n", if (m) "model = TRUE" else "default", mb(fs), fs / ds,
              mb(ss), ss / ds))
  fits[[length(fits) + 1L]] <- fit
}
el <- vapply(unclass(fits[[1L]]), size_of, 0)
el <- sort(el, decreasing = TRUE)[1:6]
cat("\nlargest elements of the default fit (MB):\n")
print(round(mb(el), 2))
