# vemo_gaussian() against nlme::gls (maximum likelihood) for the structures
# over visits and the variances by group, on clusters of 4 visits: the
# elapsed seconds of each, their ratio and the difference of the
# log-likelihoods, on the same data in one run.
#   R_LIBS=<lib> Rscript bench/gaussian_structures.R [clusters] [--correlation=ar1,toeplitz,...]
# Structures: ar1, toeplitz, unstructured, ar1_group (ar1 with a variance
# per group of a cluster-level factor), cs_group (the same for compound
# symmetry).  One run each (gls takes minutes on the unstructured model).
suppressPackageStartupMessages({
  library(vemo)
  library(nlme)
})
a <- commandArgs(TRUE)
opt <- grep("^--correlation=", a, value = TRUE)
a <- setdiff(a, opt)
K <- if (length(a) >= 1L) as.integer(a[1L]) else 10000L
which <- if (length(opt)) strsplit(sub("^--correlation=", "", opt), ",")[[1]] else
  c("ar1", "toeplitz", "unstructured", "ar1_group", "cs_group")

# An ar1 process over the visits (rho 0.6), with the variance larger at later
# visits and in one group; about a tenth of the rows missing.
set.seed(2024)
n <- 4L * K
d <- data.frame(id = rep(seq_len(K), each = 4L), visit = rep(1:4, K), x1 = stats::rnorm(n),
                g = rep(stats::rbinom(K, 1L, 0.5), each = 4L))
e <- as.vector(t(matrix(stats::rnorm(n), K) %*% chol(0.6^abs(outer(1:4, 1:4, "-")))))
d$y <- 1 + 0.5 * d$x1 - 0.5 * d$g + e * sqrt(d$visit / 2) * (1 + d$g)
d <- d[stats::runif(n) > 0.1, ]

cases <- list(
  ar1 = list(v = list(correlation = "ar1"), g = list(correlation = corAR1(form = ~ visit | id))),
  toeplitz = list(v = list(correlation = "toeplitz"), g = list(correlation = corARMA(form = ~ visit | id, p = 3))),
  unstructured = list(v = list(correlation = "unstructured"),
                      g = list(correlation = corSymm(form = ~ visit | id), weights = varIdent(form = ~ 1 | visit))),
  ar1_group = list(v = list(correlation = "ar1", variance = ~ 1 | g),
                   g = list(correlation = corAR1(form = ~ visit | id), weights = varIdent(form = ~ 1 | g))),
  cs_group = list(v = list(correlation = "cs", variance = ~ 1 | g),
                  g = list(correlation = corCompSymm(form = ~ 1 | id), weights = varIdent(form = ~ 1 | g))))

cat(sprintf("%d clusters of 4 visits (%d rows), maximum likelihood, one run each\n", K, nrow(d)))
cat(sprintf("%-14s %10s %10s %8s %14s\n", "structure", "vemo (s)", "gls (s)", "ratio", "logLik diff"))
for (w in which) {
  k <- cases[[w]]
  tv <- system.time(fv <- do.call(vemo_gaussian, c(list(y ~ x1 + g, data = d, id = quote(id), time = quote(visit),
                                                        method = "ML"), k$v)))[["elapsed"]]
  tg <- system.time(fg <- do.call(gls, c(list(y ~ x1 + g, data = d, method = "ML"), k$g)))[["elapsed"]]
  cat(sprintf("%-14s %10.3f %10.3f %8.1f %14.2e\n", w, tv, tg, tg / tv,
              as.numeric(logLik(fv)) - as.numeric(logLik(fg))))
}
