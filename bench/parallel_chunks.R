# vemo(data = chunks) on data larger than it keeps in memory: a logistic
# GEE fit on `rows` rows (clusters of 4) written to disk in chunks of whole
# clusters by this script, read back one chunk at a time, against the
# in-memory fit of the same rows.  Each fit runs in a process of its own,
# so that each reports its own time and peak resident memory (VmHWM); the
# chunked fit also reports the size of its cache of prepared arrays.  Then
# the largest relative difference of the estimates from the in-memory fit
# on the first `check` chunks (the chunked fit of the same chunks against
# vemo() on their rows bound together).
#
#   R_LIBS=<lib> Rscript bench/parallel_chunks.R [rows] [rows_per_chunk] [corstr] [check] [cache]
#   (defaults 1e7 1e6 exchangeable 2 TRUE; cache: vemo_control(chunk_cache = ))
#
# The chunks go to a temporary folder (about 32 bytes a row), deleted at
# the end.  R_LIBS must be an absolute path (the fits run in child processes).
args <- commandArgs(TRUE)
hwm <- function() {
  s <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", s)) / 1024  # MB
}

if (length(args) && args[1L] == "--child") {
  # one fit: "chunks" or "memory", on the files of the folder args[3]
  mode <- args[2L]
  files <- sort(list.files(args[3L], pattern = "^chunk.*\\.rds$", full.names = TRUE))
  corstr <- args[4L]
  cache <- as.logical(args[5L])
  suppressPackageStartupMessages(library(vemo))
  base <- hwm()
  t0 <- proc.time()[["elapsed"]]
  t_read <- NA_real_
  if (mode == "chunks") {
    # (builds before the cache have no such setting)
    ctl <- if ("chunk_cache" %in% names(formals(vemo_control))) vemo_control(chunk_cache = cache, verbose = TRUE)
           else vemo_control(verbose = TRUE)
    out <- utils::capture.output(fit <- vemo(y ~ x1 + x2, data = vemo_chunks(files), id = id,
                                             family = binomial, corstr = corstr, control = ctl))
    line <- grep("cache", out, value = TRUE)
    if (length(line)) cat(line, sep = "\n")
  } else {
    d <- do.call(rbind, lapply(files, readRDS))
    t_read <- proc.time()[["elapsed"]] - t0
    fit <- vemo(y ~ x1 + x2, data = d, id = id, family = binomial, corstr = corstr)
  }
  t_all <- proc.time()[["elapsed"]] - t0
  cat(sprintf("%s fit: %.1f s (%s), %d iterations, peak resident memory %.0f MB (%.0f MB before the fit)\n",
              mode, t_all, if (is.na(t_read)) "reading included" else sprintf("%.1f s of it reading the files", t_read),
              fit$iterations, hwm(), base))
  cat(sprintf("RESULT %s %.3f %.3f %.1f\n", mode, t_all, if (is.na(t_read)) 0 else t_read, hwm()))
  print(round(coef(fit), 5))
  quit(save = "no")
}

rows <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e7
per <- if (length(args) >= 2L) as.numeric(args[2L]) else 1e6
corstr <- if (length(args) >= 3L) args[3L] else "exchangeable"
check <- if (length(args) >= 4L) as.integer(args[4L]) else 2L
cache <- if (length(args) >= 5L) as.logical(args[5L]) else TRUE
suppressPackageStartupMessages(library(vemo))
size <- 4L
k_chunk <- per %/% size
n_chunks <- ceiling(rows / per)
dir <- tempfile("vemo_chunks_")
dir.create(dir)  # inside R's session folder, which R removes when it ends
files <- file.path(dir, sprintf("chunk%05d.rds", seq_len(n_chunks)))
t0 <- proc.time()[["elapsed"]]
for (j in seq_len(n_chunks)) {
  set.seed(j)
  k <- min(k_chunk, rows / size - (j - 1) * k_chunk)
  n <- k * size
  id <- rep((j - 1) * k_chunk + seq_len(k), each = size)
  b <- stats::rnorm(k)[rep(seq_len(k), each = size)]
  x1 <- stats::rnorm(n)
  x2 <- rep(stats::rbinom(k, 1L, 0.5), each = size)
  y <- stats::rbinom(n, 1L, stats::plogis(-0.5 + 0.5 * x1 + 0.5 * x2 + b))
  saveRDS(data.frame(id = id, y = y, x1 = x1, x2 = x2), files[j], compress = FALSE)
}
t_write <- proc.time()[["elapsed"]] - t0
gb <- sum(file.size(files)) / 2^30
cat(sprintf("%g rows (%g clusters of 4) in %d chunks of %g rows: %.2f GB written in %.0f s\n",
            rows, rows / size, n_chunks, per, gb, t_write))

# the two fits, each in a process of its own (the script itself, as a child)
me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
res <- list()
for (mode in c("chunks", "memory")) {
  out <- system2(rscript, c(me, "--child", mode, dir, corstr, cache), stdout = TRUE, stderr = TRUE)
  cat(grep("^RESULT", out, value = TRUE, invert = TRUE), sep = "\n")
  r <- strsplit(grep("^RESULT", out, value = TRUE), " ")[[1L]]
  res[[mode]] <- as.numeric(r[3:5])
}
cat(sprintf("chunked / in memory: time %.2f (%.2f against the in-memory fit alone), peak memory %.2f\n",
            res$chunks[1L] / res$memory[1L], res$chunks[1L] / (res$memory[1L] - res$memory[2L]),
            res$chunks[3L] / res$memory[3L]))

# the check: the first chunks in memory and in chunks
sub <- files[seq_len(min(check, n_chunks))]
d <- do.call(rbind, lapply(sub, readRDS))
# (both to a tight tolerance: the in-memory fit starts from a fit to a tenth
# of the rows, the chunked one from the independence fit on all)
ctl <- vemo_control(tol = 1e-10)
a <- vemo(y ~ x1 + x2, data = d, id = id, family = binomial, corstr = corstr, control = ctl)
b <- vemo(y ~ x1 + x2, data = vemo_chunks(sub), id = id, family = binomial, corstr = corstr, control = ctl)
rel <- function(u, v) max(abs(u - v) / pmax(1, abs(v)))
cat(sprintf("check on %d rows: largest relative difference, chunks vs in memory: ", nrow(d)))
cat(sprintf("coef %.1e, robust %.1e, naive %.1e, alpha %.1e, scale %.1e, criterion %.1e\n",
            rel(coef(b), coef(a)), rel(b$vcov_robust, a$vcov_robust), rel(b$vcov_naive, a$vcov_naive),
            rel(b$alpha, a$alpha), rel(b$scale, a$scale), rel(b$criterion, a$criterion)))
unlink(dir, recursive = TRUE)
