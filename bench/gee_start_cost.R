# The start values of vemo() against one pass of the engine.  For designs of
# many columns the start is formed in the call that centres and scales the
# design (gee_front_std_start), so its cost is that call's time less the
# time of the centring and scaling alone (gee_front_std).  Beside it, the
# same start from the separate calls (the rank check's part of the rows,
# then gee_front_start), less the rank check itself: the route of the
# builds before, which the fit still takes where the one call does not
# apply, and the only route for few columns ("one call" NA).  A pass is
# half the difference between three passes of the engine and one (called
# as vemo() calls it, without the exported wrapper's checks).  The sweep's
# data (bench/gee_sweep.R): clusters of 4.
#
#   R_LIBS=<lib> Rscript bench/gee_start_cost.R [--clusters=1e3,1e4,1e5] [--p=2,10,50]
#
# The calls are timed in turns, `reps` times (more on small data).
suppressPackageStartupMessages(library(vemo))

here <- {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f[1L])) else "bench"
}
source(file.path(here, "common.R"))
bench_sweep_data(here)

ns <- asNamespace("vemo")
cells <- list(c("binomial", "exchangeable"), c("poisson", "exchangeable"), c("gaussian", "independence"))

start_cost <- function(k, p, family, corstr) {
  cell <- sweep_data(k, 4, p, family, corstr)
  fam <- ns$gee_front_family(get(family))
  mf <- stats::model.frame(cell$f, cell$d)
  X <- stats::model.matrix(cell$f, mf)
  dimnames(X) <- list(NULL, colnames(X))
  y <- stats::model.response(mf)
  if (is.factor(y)) y <- as.double(y != levels(y)[1L])
  y <- as.double(y)
  n <- length(y)
  w <- rep(1, n)
  off <- rep(0, n)
  s <- ns$gee_front_std(X)
  id <- as.double(cell$d$id)
  code <- ns$corr_code[[corstr]]
  # as vemo() calls it: a design of few columns has no start in the centring call
  few <- p <= ns$gee_front_small_p
  sep <- function() {
    part <- attr(ns$gee_front_rank(s$Z, s$zz), "part")
    ns$gee_front_start(s$Z, y, w, off, fam$family,
                       coarse = code %in% ns$corr_code[c("independence", "exchangeable")], part = part)
  }
  one <- if (!few) ns$gee_front_std_start(X, 0L, y, w, off, fam$family)
  if (!few && is.null(one$start)) stop("the start is left to the R steps in this cell")
  if (!few && !identical(sep(), one$start)) stop("the two routes give different starts")
  b <- if (few) sep() else one$start
  eng <- function(passes) ns$gee_eng_call(s$Z, y, id, rep(0, n), fam$code, code, b, 0, off, w,
                                          passes, 1e-300, 1e-6, 50L, c(0, 1), 20L, 0.01, 0L, 0L)
  calls <- list(std = function() ns$gee_front_std(X),
                std_start = function() if (!few) ns$gee_front_std_start(X, 0L, y, w, off, fam$family),
                rank = function() ns$gee_front_rank(s$Z, s$zz), separate = sep,
                pass1 = function() eng(1L), pass3 = function() eng(3L))
  for (f in calls) f()
  reps <- max(3L, as.integer(2e5 / k))
  tt <- stats::setNames(numeric(length(calls)), names(calls))
  for (r in seq_len(reps)) for (nm in names(calls)) {
    t0 <- proc.time()[["elapsed"]]
    calls[[nm]]()
    tt[[nm]] <- tt[[nm]] + proc.time()[["elapsed"]] - t0
  }
  tt <- tt / reps * 1000
  pass <- (tt[["pass3"]] - tt[["pass1"]]) / 2
  start <- if (few) NA_real_ else tt[["std_start"]] - tt[["std"]]
  separate <- tt[["separate"]] - tt[["rank"]]
  data.frame(clusters = k, p = p, family = family, corstr = corstr, separate_ms = separate,
             start_ms = start, pass_ms = pass, separate_per_pass = separate / pass,
             start_per_pass = start / pass)
}

rows <- list()
for (k in as.numeric(arg("clusters", c("1e3", "1e4", "1e5"))))
  for (p in as.integer(arg("p", c("2", "10", "50"))))
    for (cc in cells) rows[[length(rows) + 1L]] <- start_cost(k, p, cc[1L], cc[2L])
tab <- do.call(rbind, rows)
cat("| clusters | p | family | corstr | separate calls ms | one call ms | a pass ms |",
    "separate / pass | one call / pass |\n")
cat("| ---: | ---: | --- | --- | ---: | ---: | ---: | ---: | ---: |\n")
for (i in seq_len(nrow(tab)))
  with(tab[i, ], cat(sprintf("| %g | %d | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", clusters, p,
                             family, corstr, separate_ms, start_ms, pass_ms, separate_per_pass,
                             start_per_pass)))
