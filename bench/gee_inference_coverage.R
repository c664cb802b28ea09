# Monte Carlo study of the covariance types of vemo(): coverage of 95%
# Wald intervals and the size of 5% Wald tests with few clusters.
#
#   R_LIBS=<lib> Rscript bench/gee_inference_coverage.R [replicates] [out.rds]   (default 2000)
#
# K = 10, 20, 40 clusters of 5; Gaussian and binomial responses with an
# exchangeable correlation of 0.3, fitted with the exchangeable working
# correlation.  The model is mu = b0 + b1 x + b2 g (logit for binomial) with
# x an observation-level N(0, 1) covariate and g a cluster-level 0/1 group
# (half the clusters), b = (0, 0.5, 0); coverage is that of b1's interval,
# size that of the test of b2 = 0.  The binomial responses threshold a
# Gaussian with latent correlation sin(0.3 pi / 2), which gives a binary
# correlation of 0.3 at p = 1/2.  References: z, and t with K - p df.
# Replicates whose fit fails or does not converge are dropped and counted.
# Prints the table in Markdown (the one in bench/README.md).
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1L) as.integer(args[1L]) else 2000L
out <- if (length(args) >= 2L) args[2L] else NULL
suppressPackageStartupMessages(library(vemo))

types <- c("robust", "df", "md", "kc", "fg", "mbn", "jackknife1")
rho <- 0.3
beta <- c(0, 0.5, 0)

one_data <- function(K, fam) {
  n <- 5
  id <- rep(seq_len(K), each = n)
  g <- rep(rep(0:1, length.out = K), each = n)
  x <- stats::rnorm(K * n)
  eta <- beta[1] + beta[2] * x + beta[3] * g
  r <- if (fam == "gaussian") rho else sin(rho * pi / 2)
  e <- sqrt(r) * rep(stats::rnorm(K), each = n) + sqrt(1 - r) * stats::rnorm(K * n)
  y <- if (fam == "gaussian") eta + e else as.numeric(e < stats::qnorm(stats::plogis(eta)))
  data.frame(id = id, g = g, x = x, y = y)
}

one_rep <- function(K, fam) {
  d <- one_data(K, fam)
  f <- tryCatch(suppressWarnings(vemo(y ~ x + g, data = d, id = id, family = fam, corstr = "exchangeable")),
                error = function(e) NULL)
  if (is.null(f) || !f$converged) return(NULL)
  res <- vapply(types, function(ty) {
    V <- tryCatch(vcov(f, type = ty), error = function(e) NULL)
    if (is.null(V)) return(rep(NA, 4))
    se <- sqrt(diag(V))
    z1 <- (coef(f)[["x"]] - beta[2]) / se[["x"]]
    z2 <- coef(f)[["g"]] / se[["g"]]
    tq <- stats::qt(0.975, K - 3)
    c(abs(z1) <= stats::qnorm(0.975), abs(z1) <= tq, abs(z2) > stats::qnorm(0.975), abs(z2) > tq)
  }, logical(4))
  res
}

set.seed(20261222)
rows <- list()
for (fam in c("gaussian", "binomial")) for (K in c(10L, 20L, 40L)) {
  t0 <- proc.time()[["elapsed"]]
  sims <- Filter(Negate(is.null), replicate(reps, one_rep(K, fam), simplify = FALSE))
  arr <- simplify2array(sims)  # 4 x types x replicates
  m <- apply(arr, c(1, 2), mean, na.rm = TRUE)
  for (ty in types)
    rows[[length(rows) + 1L]] <- data.frame(family = fam, K = K, type = ty, used = dim(arr)[3],
                                            cover_z = m[1, ty], cover_t = m[2, ty],
                                            size_z = m[3, ty], size_t = m[4, ty])
  message(sprintf("%s K = %d: %d of %d replicates in %.0f s", fam, K, dim(arr)[3], reps,
                  proc.time()[["elapsed"]] - t0))
}
tab <- do.call(rbind, rows)
if (!is.null(out)) saveRDS(tab, out)
pct <- function(v) sprintf("%.1f", 100 * v)
cat("| family | K | type | coverage z | coverage t | size z | size t |\n")
cat("| --- | ---: | --- | ---: | ---: | ---: | ---: |\n")
for (i in seq_len(nrow(tab)))
  with(tab[i, ], cat(sprintf("| %s | %d | %s | %s | %s | %s | %s |\n", family, K, type, pct(cover_z),
                             pct(cover_t), pct(size_z), pct(size_t))))
cat(sprintf("\n%d replicates per setting (%s used after dropping failed or unconverged fits).\n", reps,
            paste(unique(range(tab$used)), collapse = " to ")))
