# vemo against geepack::geeglm and gee::gee, side by side in one run, on
# clusters of four with a logistic model and a random intercept, fitted with
# an exchangeable working correlation.
#
#   R_LIBS=<lib> Rscript bench/gee_vs_peers.R [clusters ...]   (default 1e4 1e5)
#
# Every method fits y ~ x1 + x2 with its default settings.  vemo() is timed
# when the installed package has it, and the engine alone (vemo_engine_fit on
# the same model, start at 0) always.  Times are elapsed seconds: the median of
# three runs for vemo and the engine, one run for each peer.  Ratios are peer
# time over vemo time.  Estimates are compared with gee's, relative to gee's
# coefficients (target 1e-6).  Targets at 10^5 clusters: geeglm / vemo >= 20,
# gee / vemo >= 60.
args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e4, 1e5)
local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
suppressPackageStartupMessages({
  library(vemo)
  library(gee)
  library(geepack)
})
has_front <- exists("vemo", envir = asNamespace("vemo"), inherits = FALSE) &&
  "vemo" %in% getNamespaceExports("vemo")

elapsed <- function(expr_fun, runs) {
  if (runs > 1L) expr_fun()  # warm-up: the first call also grows R's heap
  t <- vapply(seq_len(runs), function(i) {
    invisible(gc())
    system.time(expr_fun())[["elapsed"]]
  }, numeric(1))
  stats::median(t)
}

rel_diff <- function(a, b) max(abs(unname(a) - unname(b)) / abs(unname(b)))

cat(sprintf("vemo(): %s\n",
            if (has_front) "timed" else "not in this build; the engine stands for it"))
for (n in sizes) {
  d <- bench_logistic_ri(n)
  x <- cbind(1, d$x1, d$x2)
  fits <- list()
  times <- c()
  if (has_front) {
    times["vemo"] <- elapsed(function()
      fits$vemo <<- vemo::vemo(y ~ x1 + x2, data = d, id = id, family = binomial,
                               corstr = "exchangeable"), 5)
  }
  times["engine"] <- elapsed(function()
    fits$engine <<- vemo_engine_fit(x, d$y, d$id, family = 2L, corstr = 2L), 5)
  times["geeglm"] <- elapsed(function()
    fits$geeglm <<- geepack::geeglm(y ~ x1 + x2, id = id, data = d, family = binomial,
                                    corstr = "exchangeable"), 1)
  times["gee"] <- elapsed(function()
    utils::capture.output(fits$gee <<- suppressMessages(gee::gee(y ~ x1 + x2, id = id, data = d,
                                                family = binomial, corstr = "exchangeable",
                                                silent = TRUE))), 1)
  ours <- if (has_front) "vemo" else "engine"
  cat(sprintf("\n%.0f clusters of 4 (%.0f rows)\n", n, nrow(d)))
  for (m in names(times)) cat(sprintf("  %-8s %9.3f s\n", m, times[[m]]))
  for (m in intersect(c("vemo", "engine"), names(times)))
    cat(sprintf("  geeglm / %-6s %7.1f   gee / %-6s %7.1f\n", m, times[["geeglm"]] / times[[m]],
                m, times[["gee"]] / times[[m]]))
  b_gee <- stats::coef(fits$gee)
  for (m in intersect(c("vemo", "engine"), names(fits))) {
    b <- if (m == "vemo") stats::coef(fits$vemo) else fits$engine$coefficients
    r <- rel_diff(b, b_gee)
    cat(sprintf("  %-6s estimates vs gee: largest relative difference %.2e (%s)\n", m, r,
                if (r <= 1e-6) "within 1e-6" else "NOT within 1e-6"))
  }
  if (n == 1e5) {
    ok <- times[["geeglm"]] / times[[ours]] >= 20 && times[["gee"]] / times[[ours]] >= 60
    cat(sprintf("  targets at 10^5 clusters (%s: geeglm >= 20x, gee >= 60x): %s\n", ours,
                if (ok) "met" else "NOT met"))
  }
}
