# Whole vemo() fits from their own start values against fits from a start
# that costs nothing: the constant mean (the link of the mean response for
# the intercept, 0 for every other coefficient), given as `start`.  What the
# start's steps save in passes of the engine, and whether a start of no cost
# makes fits faster.  The sweep's data (bench/gee_sweep.R): clusters of 4.
#
#   R_LIBS=<lib> Rscript bench/gee_start_free.R [--clusters=1e3,1e4,1e5] [--p=2,10,50]
#
# The two fits of a cell are timed in turns.  "moved" is the largest change
# of a coefficient between the two fits, in robust standard errors.
suppressPackageStartupMessages(library(vemo))

here <- {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f[1L])) else "bench"
}
source(file.path(here, "common.R"))
bench_sweep_data(here)

start_free <- function(k, p, family, corstr) {
  cell <- sweep_data(k, 4, p, family, corstr)
  fam <- get(family)
  s0 <- c(fam()$linkfun(mean(cell$d$y)), rep(0, p - 1L))
  fit <- function(start) vemo(cell$f, data = cell$d, id = id, family = fam, corstr = corstr,
                              time = tt, start = start)
  own <- fit(NULL)
  free <- fit(s0)
  reps <- if (k >= 1e5) 2L else if (k >= 1e4) 4L else 10L
  tt <- c(own = 0, free = 0)
  for (r in seq_len(reps)) for (nm in names(tt)) {
    t0 <- proc.time()[["elapsed"]]
    fit(if (nm == "free") s0)
    tt[[nm]] <- tt[[nm]] + proc.time()[["elapsed"]] - t0
  }
  tt <- tt / reps * 1000
  data.frame(clusters = k, p = p, family = family, corstr = corstr, own_ms = tt[["own"]],
             free_ms = tt[["free"]], own_iter = own$iterations, free_iter = free$iterations,
             moved = max(abs(coef(own) - coef(free)) / sqrt(diag(vcov(own)))))
}

rows <- list()
for (k in as.numeric(arg("clusters", c("1e3", "1e4", "1e5"))))
  for (p in as.integer(arg("p", c("2", "10", "50"))))
    for (family in c("gaussian", "binomial", "poisson"))
      for (corstr in c("independence", "exchangeable", "ar1"))
        rows[[length(rows) + 1L]] <- start_free(k, p, family, corstr)
tab <- do.call(rbind, rows)
cat("| clusters | p | family | corstr | own start ms | constant mean ms | free / own |",
    "passes (own) | passes (constant mean) | moved (SE) |\n")
cat("| ---: | ---: | --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |\n")
for (i in seq_len(nrow(tab)))
  with(tab[i, ], cat(sprintf("| %g | %d | %s | %s | %.1f | %.1f | %.2f | %d | %d | %.1e |\n", clusters, p,
                             family, corstr, own_ms, free_ms, free_ms / own_ms, own_iter, free_iter,
                             moved)))
r <- tab$free_ms / tab$own_ms
cat(sprintf("\nfree / own: median %.2f, range %.2f to %.2f over %d cells\n", stats::median(r), min(r),
            max(r), length(r)))
