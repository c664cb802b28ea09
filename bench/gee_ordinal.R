# Ordinal fits (vemo(family = "cumulative")) against MASS::polr with
# sandwich::vcovCL, on clusters of 4 rows with 5 levels and 3 covariates:
# the independence fit (the same estimates), and the exchangeable one, on one
# thread and on four.  Usage: Rscript bench/gee_ordinal.R [clusters ...]
suppressPackageStartupMessages({
  library(vemo)
  library(MASS)
  library(sandwich)
})
args <- commandArgs(TRUE)
sizes <- if (length(args)) as.integer(args) else c(2000L, 20000L)

sim <- function(k, m = 4L) {
  set.seed(11)
  n <- k * m
  d <- data.frame(id = rep(seq_len(k), each = m), x1 = rnorm(n), x2 = rbinom(n, 1, 0.5), x3 = runif(n))
  z <- sqrt(0.5) * rep(rnorm(k), each = m) + sqrt(0.5) * rnorm(n)
  lat <- 0.8 * d$x1 - 0.5 * d$x2 + d$x3 + qlogis(pnorm(z))
  d$y <- cut(lat, c(-Inf, -1.5, -0.3, 0.8, 2, Inf), ordered_result = TRUE)
  d
}
best <- function(expr, reps = 3L) {
  e <- substitute(expr)
  pf <- parent.frame()
  min(vapply(seq_len(reps), function(i) system.time(eval(e, pf))[["elapsed"]], 0))
}

rows <- lapply(sizes, function(k) {
  d <- sim(k)
  f <- y ~ x1 + x2 + x3
  t_polr <- best({
    pf <- polr(f, data = d, Hess = TRUE)
    vcovCL(pf, cluster = ~ id, type = "HC0", cadjust = FALSE)
  })
  t_ind <- best(vemo(f, data = d, id = id, family = "cumulative"))
  t_exch <- best(vemo(f, data = d, id = id, family = "cumulative", corstr = "exchangeable"))
  t_exch4 <- best(vemo(f, data = d, id = id, family = "cumulative", corstr = "exchangeable",
                       control = vemo_control(threads = 4L)))
  data.frame(clusters = k, rows = nrow(d), polr_vcovCL = t_polr, independence = t_ind,
             exchangeable = t_exch, exchangeable_4_threads = t_exch4)
})
print(do.call(rbind, rows), row.names = FALSE)
