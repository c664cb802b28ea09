# Ordinal fits on data whose margins follow the cumulative logit model
# exactly (slopes 1 and -0.5; latent logistic errors made dependent within a
# cluster through correlated normals, rho = 0.6): the mean and spread of the
# independence and exchangeable estimates, alpha, and the coverage of the
# exchangeable fit's robust 95% intervals.
# Usage: Rscript bench/gee_ordinal_coverage.R [replicates] [clusters] [size]
suppressPackageStartupMessages(library(vemo))
a <- as.integer(commandArgs(TRUE))
reps <- if (length(a) >= 1L) a[1L] else 200L
k <- if (length(a) >= 2L) a[2L] else 200L
m <- if (length(a) >= 3L) a[3L] else 4L
sim <- function(seed) {
  set.seed(seed)
  n <- k * m
  d <- data.frame(id = rep(seq_len(k), each = m), x1 = rnorm(n), x2 = rep(rbinom(k, 1, 0.5), each = m))
  z <- sqrt(0.6) * rep(rnorm(k), each = m) + sqrt(0.4) * rnorm(n)
  d$y <- cut(d$x1 - 0.5 * d$x2 + qlogis(pnorm(z)), c(-Inf, -1, 0.3, 1.5, Inf), ordered_result = TRUE)
  d
}
res <- t(vapply(seq_len(reps), function(r) {
  d <- sim(r)
  fi <- vemo(y ~ x1 + x2, data = d, id = id, family = "cumulative")
  fe <- vemo(y ~ x1 + x2, data = d, id = id, family = "cumulative", corstr = "exchangeable")
  ci <- confint(fe)
  c(ind_x1 = coef(fi)[[1L]], ind_x2 = coef(fi)[[2L]], exch_x1 = coef(fe)[[1L]], exch_x2 = coef(fe)[[2L]],
    alpha = fe$alpha, cover_x1 = ci["x1", 1L] < 1 && ci["x1", 2L] > 1,
    cover_x2 = ci["x2", 1L] < -0.5 && ci["x2", 2L] > -0.5)
}, numeric(7)))
cat(sprintf("%d replicates of %d clusters of %d\nmean:\n", reps, k, m))
print(round(colMeans(res), 4))
cat("sd:\n")
print(round(apply(res[, 1:4], 2, stats::sd), 4))
