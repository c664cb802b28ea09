# Every family x working correlation of vemo_engine_fit on one fixed data set,
# saved to an .rds file.  Run it against two builds and compare the files
# with identical(): a change that only makes the engine faster must leave
# every number as it was.
#   R_LIBS=<lib> Rscript bench/gee_results.R out.rds
#   Rscript -e 'stopifnot(identical(readRDS("a.rds"), readRDS("b.rds")))'
args <- commandArgs(TRUE)
out <- if (length(args)) args[1L] else "gee_results.rds"
suppressPackageStartupMessages(library(vemo))

# Clusters of 1 to 6 rows, irregular times (gaps of 1 to 3 units) for the
# Markov models; the positions 0, 1, ... for the unstructured one.
set.seed(20240607)
sizes <- sample(1:6, 300L, replace = TRUE)
id <- rep(seq_along(sizes), sizes)
n <- length(id)
pos <- sequence(sizes) - 1
gaps <- sample(1:3, n, replace = TRUE)
gaps[pos == 0] <- 0
time <- ave(gaps, id, FUN = cumsum)
x <- cbind(1, stats::rnorm(n), rep(stats::rbinom(length(sizes), 1L, 0.5), sizes))
b <- stats::rnorm(length(sizes), sd = 0.7)[id]
eta <- drop(x %*% c(0.2, 0.4, -0.3)) + b
resp <- list(
  stats::rnorm(n, eta),                                    # identity
  as.double(stats::rbinom(n, 1L, stats::plogis(eta))),    # logit
  as.double(stats::rpois(n, exp(eta))),                    # log
  stats::rgamma(n, shape = 2, rate = 2 * (2 + drop(x %*% c(0.2, 0.1, -0.1)))))  # mean 1 / (2 + eta)
offset <- stats::runif(n, -0.1, 0.1)
wts <- stats::runif(n, 0.5, 2)

fit <- function(family, corstr, ...) {
  tm <- if (corstr %in% 3:5) time else pos
  r <- tryCatch(vemo_engine_fit(x, resp[[family]], id, time = tm, family = family,
                                corstr = corstr, grid = c(0.01, 0.99, 20), ...),
                error = function(e) conditionMessage(e))
  r
}

res <- list()
for (f in 1:4) for (k in 1:8) {
  off <- if (f == 4) offset + 2 else offset  # keeps the reciprocal mean positive
  res[[sprintf("f%dc%d", f, k)]] <- fit(f, k, offset = off, var_mult = wts)
  res[[sprintf("f%dc%d_fixed", f, k)]] <- fit(f, k, offset = off, fix_scale = TRUE, maxit = 3L)
}
# Large clusters next to small ones, in no order of size, and clusters that
# repeat their predecessor's times: what the engine may reuse between
# clusters has to be rebuilt exactly when it differs.
sizes2 <- c(70, 3, 70, 65, 1, 66, 4, 4, 70, 2, 3, 3, 68, 5)
id2 <- rep(seq_along(sizes2), sizes2)
n2 <- length(id2)
pos2 <- sequence(sizes2) - 1
time2 <- pos2 * rep(c(1, 1, 2, 1, 1, 1.5, 1, 1, 1, 1, 3, 3, 1, 1), sizes2)
x2 <- cbind(1, stats::rnorm(n2))
y2 <- as.double(stats::rbinom(n2, 1L, 0.4))
for (k in c(1, 2, 3, 4, 5, 6, 7, 8)) {
  tm <- if (k %in% 3:5) time2 else pos2
  res[[sprintf("large_c%d", k)]] <- tryCatch(
    vemo_engine_fit(x2, y2, id2, time = tm, family = 2, corstr = k, maxit = 4L,
                    grid = c(0.01, 0.99, 20)),
    error = function(e) conditionMessage(e))
}

# a few passes only, so that the per-pass outputs are compared too
res$short <- fit(2, 2, maxit = 1L)
res$verbose_free <- fit(1, 7, maxit = 2L, alpha = c(0.3, 0.1))
saveRDS(res, out)
cat(sprintf("%d fits saved to %s\n", length(res), out))
