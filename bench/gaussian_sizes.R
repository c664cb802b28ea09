# vemo_gaussian() against nlme::gls (maximum likelihood) at cluster sizes 4,
# 10, 50, 100 and 200 with the same number of rows at every size: compound
# symmetry (corCompSymm), the exponential correlation (dec with theta held
# at 1; corExp) and the damped exponential at theta 0.6 held (gls has no such
# structure, so only vemo's time is shown).  Times are irregular within
# clusters.  Prints the time of each fit, the ratio gls / vemo, vemo's time
# per row, and the largest log-likelihood difference.
#   R_LIBS=<lib> Rscript bench/gaussian_sizes.R [rows] [sizes ...]
# Defaults: 20 000 rows, sizes 4 10 50 100 200.  A fit that takes under a
# second is timed as the median of five runs after the first (whose own
# time includes the first call's costs), one above.
suppressPackageStartupMessages({
  library(vemo)
  library(nlme)
})
a <- commandArgs(TRUE)
rows <- if (length(a) >= 1L) as.integer(a[1L]) else 20000L
sizes <- if (length(a) >= 2L) as.integer(a[-1L]) else c(4L, 10L, 50L, 100L, 200L)

make_data <- function(m) {
  set.seed(2024 + m)
  K <- rows %/% m
  n <- K * m
  id <- rep(seq_len(K), each = m)
  time <- unlist(lapply(seq_len(K), function(k) cumsum(stats::runif(m, 0.5, 1.5))))
  d <- data.frame(id = id, time = time, x1 = stats::rnorm(n), x2 = rep(stats::rbinom(K, 1L, 0.5), each = m))
  # a random intercept plus an exponential serial correlation
  e <- unlist(lapply(split(time, id), function(t) {
    r <- 0.6^abs(outer(t, t, "-"))
    drop(crossprod(chol(r), stats::rnorm(length(t))))
  }))
  d$y <- 1 + 0.5 * d$x1 - 0.5 * d$x2 + 0.5 * stats::rnorm(K)[id] + e
  d
}

secs <- function(expr) {
  e <- substitute(expr)
  f <- parent.frame()
  run <- function() {
    invisible(gc(FALSE))
    system.time(v <<- eval(e, f))[["elapsed"]]
  }
  v <- NULL
  t <- run()
  if (t < 1) t <- stats::median(vapply(1:5, function(i) run(), 0))
  list(value = v, s = t)
}

cat(sprintf("%d rows; fits under a second: the median of five runs after the first\n", rows))
cat(sprintf("%-5s %-10s %10s %10s %8s %12s %10s\n", "m", "model", "vemo s", "gls s", "gls/vemo",
            "vemo us/row", "dlogLik"))
for (m in sizes) {
  d <- make_data(m)
  n <- nrow(d)
  v <- secs(vemo_gaussian(y ~ x1 + x2, data = d, id = id, correlation = "cs", method = "ML"))
  g <- secs(gls(y ~ x1 + x2, data = d, correlation = corCompSymm(form = ~ 1 | id), method = "ML"))
  cat(sprintf("%-5d %-10s %10.3f %10.3f %8.2f %12.2f %10.2g\n", m, "cs", v$s, g$s, g$s / v$s,
              1e6 * v$s / n, as.numeric(logLik(v$value)) - as.numeric(logLik(g$value))))
  v <- secs(vemo_gaussian(y ~ x1 + x2, data = d, id = id, time = time, correlation = "dec",
                          fixed = c(theta = 1), method = "ML"))
  g <- secs(gls(y ~ x1 + x2, data = d, correlation = corExp(form = ~ time | id), method = "ML"))
  cat(sprintf("%-5d %-10s %10.3f %10.3f %8.2f %12.2f %10.2g\n", m, "dec th=1", v$s, g$s, g$s / v$s,
              1e6 * v$s / n, as.numeric(logLik(v$value)) - as.numeric(logLik(g$value))))
  v <- secs(vemo_gaussian(y ~ x1 + x2, data = d, id = id, time = time, correlation = "dec",
                          fixed = c(theta = 0.6), method = "ML"))
  cat(sprintf("%-5d %-10s %10.3f %10s %8s %12.2f\n", m, "dec th=.6", v$s, "-", "-", 1e6 * v$s / n))
}
