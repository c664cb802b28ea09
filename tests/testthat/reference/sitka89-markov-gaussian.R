# Where the root of the Gaussian Markov estimating function lies on sitka89
# (geepack), for the test "Markov and equicorrelation fits converge with the
# defaults on real data" in test-front-gee-fit.R, which asserts
# 0.98 < alpha_gap < 0.99 per 23 days.
#
# The estimating function is written out here in plain R and evaluated on
# the Pearson residuals and scale of vemo's own fit: per cluster, over
# consecutive times with gap d (in units of the smallest gap, 23 days),
#   d a^(d-1) C / w + d a^(2d-1) (S - 2 phi w) / w^2,
# with w = 1 - a^(2d), g, h the later and earlier residual,
#   C = (a^d h - g) h + (a^d g - h) g,  S = (g - a^d h)^2 + (h - a^d g)^2.
#
# Run from the package's top directory with vemo installed (make install):
#   R_LIBS=.rlib Rscript tests/testthat/reference/sitka89-markov-gaussian.R
# It prints the fit's alpha_gap and the estimating function at 0.98, at
# alpha_gap and at 0.99: the signs at 0.98 and 0.99 differ.

library(vemo)
e <- new.env()
utils::data("sitka89", package = "geepack", envir = e)
d <- e$sitka89
fit <- vemo(size ~ time + treat, data = d, id = tree, time = time, corstr = "markov-gaussian")

r <- residuals(fit, "pearson")
phi <- sum(r^2) / (nrow(d) - length(coef(fit)))
u_markov_gaussian <- function(a) {
  sum(vapply(split(seq_len(nrow(d)), d$tree), function(i) {
    i <- i[order(d$time[i])]
    if (length(i) < 2) return(0)
    g <- r[i][-1]
    h <- r[i][-length(i)]
    dd <- diff(d$time[i]) / fit$time_unit
    p1 <- a^dd
    w <- 1 - a^(2 * dd)
    C <- (p1 * h - g) * h + (p1 * g - h) * g
    S <- (g - p1 * h)^2 + (h - p1 * g)^2
    sum(dd * a^(dd - 1) * C / w + dd * a^(2 * dd - 1) * (S - 2 * phi * w) / w^2)
  }, 0))
}

cat(sprintf("time unit %g days; scale %.6g (fit) and %.6g (here); alpha_gap %.6f\n",
            fit$time_unit, fit$scale, phi, fit$alpha_gap))
for (a in c(0.98, fit$alpha_gap, 0.99))
  cat(sprintf("U(%.6f) = % .6g\n", a, u_markov_gaussian(a)))
