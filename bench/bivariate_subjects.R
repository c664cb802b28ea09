# vemo_bivariate() time per subject from 10^3 to 10^5 subjects: the fit as a
# whole (start stage, Fisher scoring from every start, standard errors).
# Data "patterns" (the default): simulated from the model, two series at
# three to five of the times 0, 1, ..., 9 (eight time patterns, each subject
# one of them).  Data "two": bench_bivariate() of common.R, two series at
# the times 0 and 1 with a random intercept (one time distance: theta1 and
# theta2 are held at 1).  Data "irregular": simulated from the model, two
# series at four times of each subject's own (gaps drawn from 0.5 to 2.5), so
# that every subject is a time pattern of its own.
#
#   R_LIBS=<lib> Rscript bench/bivariate_subjects.R [--data=patterns|two|irregular] [--method=ML|REML]
#     [subjects ...]   (default 1e3 1e4 1e5, ML)
#
# Each size is fitted once after a warm-up fit at the smallest size; the
# figure is elapsed seconds per subject, with the ratio to the smallest
# size (target: within 1.5 at every size), the number of likelihood
# evaluations of the Gaussian fits of the start stage, the log-likelihood
# and (data "patterns") the largest error of the covariance estimates
# against the truth, which should shrink as the subjects grow.
args <- commandArgs(TRUE)
data_kind <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
data_kind <- if (length(data_kind)) data_kind[1L] else "patterns"
fit_method <- sub("^--method=", "", grep("^--method=", args, value = TRUE))
fit_method <- if (length(fit_method)) fit_method[1L] else "ML"
args <- grep("^--", args, value = TRUE, invert = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e3, 1e4, 1e5)
local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
suppressPackageStartupMessages(library(vemo))

truth <- c(gamma1 = 0.7, theta1 = 0.6, v1 = 1.5, gamma2 = 0.5, theta2 = 1.2, v2 = 1,
           gamma12 = 0.6, theta12 = 0.5, theta21 = 1)

bivariate_subjects_data <- function(K, seed = 1L) {
  set.seed(seed)
  pats <- list(c(0, 1, 2), c(0, 2, 5), c(1, 3, 4, 8), c(0, 1, 3, 6, 9), c(2, 4, 7),
               c(0, 3, 6, 9), c(1, 2, 5, 7, 8), c(0, 4, 9))
  pk <- sort(sample(length(pats), K, replace = TRUE))
  out <- lapply(seq_along(pats), function(j) {
    k <- which(pk == j)
    if (!length(k)) return(NULL)
    tt <- pats[[j]]
    m <- length(tt)
    L <- t(chol(abvdecmat(truth, c(tt, tt))))
    e <- L %*% matrix(stats::rnorm(2L * m * length(k)), 2L * m)
    data.frame(subj = rep(k, each = 2L * m), series = rep(rep(c("a", "b"), each = m), length(k)),
               t = rep(c(tt, tt), length(k)),
               y = rep(c(2 + 0.3 * tt, 1 - 0.1 * tt), length(k)) + as.vector(e))
  })
  d <- do.call(rbind, out)
  d[order(d$subj), , drop = FALSE]
}

# the profile-likelihood evaluations of the Gaussian fits of the start stage
evals <- new.env()
evals$n <- 0L
invisible(suppressMessages(trace(".vg_profile", quote(evals$n <- evals$n + 1L), where = asNamespace("vemo"), print = FALSE)))

two_times_data <- function(K) {
  b <- bench_bivariate(K, 2L)
  data.frame(subj = b$id, series = rep(rep(c("a", "b"), each = 2L), K), x = b$x[, 3L], y = b$y, t = b$time)
}
irregular_data <- function(K, seed = 1L) {
  set.seed(seed)
  out <- lapply(seq_len(K), function(k) {
    tt <- cumsum(stats::runif(4L, 0.5, 2.5))
    e <- t(chol(abvdecmat(truth, c(tt, tt)))) %*% stats::rnorm(8L)
    data.frame(subj = k, series = rep(c("a", "b"), each = 4L), t = c(tt, tt),
               y = c(2 + 0.3 * tt, 1 - 0.1 * tt) + as.vector(e))
  })
  do.call(rbind, out)
}
make_data <- switch(data_kind, two = two_times_data, irregular = irregular_data, bivariate_subjects_data)
model <- if (data_kind == "two") y ~ 0 + series + x else y ~ 0 + series + series:t

fit_once <- function(d) {
  evals$n <- 0L
  t <- system.time(f <- suppressWarnings(vemo_bivariate(model, d, id = subj, series = series,
                                                        time = t, method = fit_method)))[["elapsed"]]
  list(fit = f, time = t, evals = evals$n)
}

invisible(fit_once(make_data(min(sizes))))
rows <- lapply(sizes, function(K) {
  d <- make_data(K)
  invisible(gc())
  r <- fit_once(d)
  cp <- covpar(r$fit)[, "Estimate"]
  data.frame(subjects = K, rows = nrow(d), seconds = r$time, us_per_subject = 1e6 * r$time / K,
             start_evals = r$evals,
             logLik = as.numeric(logLik(r$fit)), converged = r$fit$converged,
             max_abs_err_covpar = if (data_kind == "two") NA_real_ else max(abs(cp - truth)))
})
tab <- do.call(rbind, rows)
tab$ratio <- tab$us_per_subject / tab$us_per_subject[1L]
print(tab, row.names = FALSE, digits = 4)
cat(sprintf("time per subject flat within 1.5x of the smallest size: %s\n",
            if (all(tab$ratio <= 1.5)) "met" else "NOT met"))
