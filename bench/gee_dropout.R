# Monte Carlo study of vemo(dropout = ): bias of the unweighted and the
# inverse-probability weighted fits under dropout at random that depends on
# the previous response, and coverage of 95% Wald intervals from the robust
# covariance with the weights estimated (the default) and taken as known.
#
#   R_LIBS=<lib> Rscript bench/gee_dropout.R [replicates] [out.rds] [clusters]   (defaults 500, none, 200)
#
# K (200) clusters of 5 planned visits t = 0..4, a cluster-level N(0, 1)
# covariate x and a random intercept (sd 1).  Gaussian: y = 1 + 0.5 x + 0.3 t
# + b + e, e ~ N(0, 1); binomial: logit P(y = 1) = -0.5 + 0.5 x + 0.3 t + b.
# At each visit after the first, a cluster still in the study stays with
# probability plogis(a - c y_prev) (Gaussian a = 2, c = 0.5; binomial a = 2,
# c = 1.5): high responses drop out, so the observed late visits are
# biased low.  Both fits use the independence working correlation; the
# weighted one the staying model ~ x + .prev (which holds the true one).
# The marginal mean of the binomial model is not the conditional one: its
# target is the fit of complete data (no dropout) of the same replicates,
# averaged.  Prints the table in Markdown (the one in bench/README.md).
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1L) as.integer(args[1L]) else 500L
out <- if (length(args) >= 2L) args[2L] else NULL
suppressPackageStartupMessages(library(vemo))

K <- if (length(args) >= 3L) as.integer(args[3L]) else 200L
m <- 5
one_data <- function(fam) {
  d <- data.frame(id = rep(seq_len(K), each = m), t = rep(0:(m - 1), K), x = rep(stats::rnorm(K), each = m))
  b <- rep(stats::rnorm(K), each = m)
  if (fam == "gaussian") {
    d$y <- 1 + 0.5 * d$x + 0.3 * d$t + b + stats::rnorm(nrow(d))
    a <- 2
    c <- 0.5
  } else {
    d$y <- stats::rbinom(nrow(d), 1, stats::plogis(-0.5 + 0.5 * d$x + 0.3 * d$t + b))
    a <- 2
    c <- 1.5
  }
  d$full <- d$y
  y <- matrix(d$y, m)
  alive <- rep(TRUE, K)
  for (j in 2:m) {
    alive <- alive & stats::runif(K) < stats::plogis(a - c * y[j - 1L, ])
    y[j, !alive] <- NA
  }
  d$y <- as.vector(y)
  d
}

run <- function(fam) {
  famf <- if (fam == "gaussian") gaussian() else binomial()
  res <- matrix(NA_real_, reps, 9, dimnames = list(NULL, c("full", "unw", "unw_se", "ipw", "ipw_se_est",
                                                           "ipw_se_known", "x_ipw", "x_se_est", "x_se_known")))
  for (r in seq_len(reps)) {
    d <- one_data(fam)
    ff <- vemo(full ~ x + t, d, id = id, time = t, family = famf)
    fu <- vemo(y ~ x + t, d, id = id, time = t, family = famf)
    fw <- vemo(y ~ x + t, d, id = id, time = t, family = famf, dropout = ~ x + .prev)
    se_e <- sqrt(diag(vcov(fw)))
    se_k <- sqrt(diag(vcov(fw, weights = "known")))
    res[r, ] <- c(coef(ff)[["t"]], coef(fu)[["t"]], sqrt(diag(vcov(fu)))[["t"]], coef(fw)[["t"]],
                  se_e[["t"]], se_k[["t"]], coef(fw)[["x"]], se_e[["x"]], se_k[["x"]])
  }
  res
}

set.seed(20240611)
started <- proc.time()[["elapsed"]]
tabs <- list()
rows <- character(0)
for (fam in c("gaussian", "binomial")) {
  res <- run(fam)
  tabs[[fam]] <- res
  target <- if (fam == "gaussian") c(t = 0.3, x = 0.5) else c(t = mean(res[, "full"]), x = NA)
  cover <- function(est, se, b) mean(abs(est - b) <= stats::qnorm(0.975) * se)
  tt <- target[["t"]]
  rows <- c(rows,
            sprintf("| %s | unweighted | %.4f | %.4f | %.4f | %.3f | — |", fam, mean(res[, "unw"]) - tt,
                    stats::sd(res[, "unw"]), mean(res[, "unw_se"]), cover(res[, "unw"], res[, "unw_se"], tt)),
            sprintf("| %s | weighted | %.4f | %.4f | %.4f (est.), %.4f (known) | %.3f | %.3f |", fam,
                    mean(res[, "ipw"]) - tt, stats::sd(res[, "ipw"]), mean(res[, "ipw_se_est"]),
                    mean(res[, "ipw_se_known"]), cover(res[, "ipw"], res[, "ipw_se_est"], tt),
                    cover(res[, "ipw"], res[, "ipw_se_known"], tt)))
}
cat(sprintf("%d replicates of %d clusters of %d visits; coefficient of t; %.0f s\n\n", reps, K, m,
            proc.time()[["elapsed"]] - started))
cat("| family | fit | bias | sd | mean robust s.e. | coverage (est. weights / unweighted) |",
    "coverage (known weights) |\n")
cat("| --- | --- | --- | --- | --- | --- | --- |\n")
cat(rows, sep = "\n")
cat("\n")
if (!is.null(out) && out != "-") saveRDS(tabs, out)
