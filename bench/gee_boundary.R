# What a whole vemo() fit costs at the boundary to the compiled core: the
# same fit on builds of the package given as libraries (one whose routines
# took their arrays through .C, copied in and out on every call, and one
# whose routines read R's vectors in place), in one run.
#
#   Rscript bench/gee_boundary.R [clusters] [repeats] [lib ...]
#   (defaults 1e6 3 and the library of R_LIBS; binomial, exchangeable,
#   clusters of 4, p = 2 and p = 10 columns with the intercept)
#
# R holds one vemo a process, so each library runs in a child Rscript of its
# own, one after the other, on the same data.  For each p a child fits
# `repeats` times and reports the best time and R's peak memory in the fit
# above what it held before (gc()'s maximum: the vectors R allocates, where
# the copies of .C land).
args <- commandArgs(TRUE)
child <- sub("^--child=", "", grep("^--child=", args, value = TRUE))
args <- grep("^--child=", args, value = TRUE, invert = TRUE)
n_cl <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e6
reps <- if (length(args) >= 2L) as.integer(args[2L]) else 3L
libs <- if (length(args) >= 3L) args[-(1:2)] else strsplit(Sys.getenv("R_LIBS"), ":")[[1L]][1L]
ps <- c(2L, 10L)

local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(if (length(f)) dirname(normalizePath(f[1L])) else "bench", "common.R"))
})
data_p <- bench_binomial_p

if (length(child)) {
  suppressPackageStartupMessages(library(vemo, lib.loc = child))
  for (p in ps) {
    dp <- data_p(n_cl, p)
    fit <- function() vemo(dp$f, data = dp$d, id = id, family = binomial, corstr = "exchangeable")
    best <- Inf
    peak <- 0
    for (r in seq_len(reps)) {
      g0 <- gc(reset = TRUE)
      t0 <- proc.time()[["elapsed"]]
      f <- fit()
      t1 <- proc.time()[["elapsed"]]
      g1 <- gc()
      best <- min(best, t1 - t0)
      peak <- max(peak, sum(g1[, 6L]) - sum(g0[, 2L]))
      rm(f)
    }
    cat(sprintf("RESULT %d %.4f %.1f\n", p, best, peak))
    rm(dp)
    invisible(gc())
  }
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
rows <- list()
for (lib in libs) {
  out <- system2(rscript, c(script, paste0("--child=", lib), n_cl, reps), stdout = TRUE)
  res <- read.table(text = sub("^RESULT ", "", grep("^RESULT ", out, value = TRUE)),
                    col.names = c("p", "seconds", "peak_mb"))
  rows[[lib]] <- cbind(library = lib, res)
}
tab <- do.call(rbind, rows)
rownames(tab) <- NULL
cat(sprintf("vemo(), binomial, exchangeable, %g clusters of 4: best of %d fits\n\n", n_cl, reps))
cat("| library | p | seconds | R's peak in the fit (MB) |\n| --- | --- | --- | --- |\n")
for (i in seq_len(nrow(tab)))
  cat(sprintf("| %s | %d | %.2f | %.0f |\n", tab$library[i], tab$p[i], tab$seconds[i], tab$peak_mb[i]))
