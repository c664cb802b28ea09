# Time per row of the estimating-equations fit across cluster sizes, at a
# fixed number of rows, for the working correlations whose per-cluster terms
# have a closed or banded form; and one cluster of 10^6 rows.
#
#   R_LIBS=<lib> Rscript bench/gee_cluster_size.R [--rows=2e5] [--sizes=2,10,50,200,1000,4000]
#       [--structures=independence,exchangeable,ar1,markov,markov-irregular,unstructured]
#       [--peers] [--single=1e6] [--timeout=150]
#
# Gaussian family, y ~ x1 + x2 with a random intercept and AR(1) errors.
# markov: times 0, 1, 2, ...; markov-irregular: gaps of 1 to 3 units;
# unstructured only at sizes up to 50 (its T x T estimate).  For every size:
# the engine alone (vemo_engine_fit, start 0) and vemo(), one run each, in
# microseconds per row of the whole fit, with the number of passes.  With
# --peers: gee::gee and geepack::geeglm for the structures they have (ar1 as
# gee's AR-M with Mv = 1), each in a forked process stopped after --timeout
# seconds (a peer that runs out of time is not run at larger sizes).
# --single: one cluster of that many rows under independence, exchangeable
# and markov (irregular gaps), each vemo() fit in a fresh R process, with its
# time and the process's peak resident memory (VmHWM); --single=0 skips it.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  a <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(a)) sub(sprintf("^--%s=", name), "", a[1L]) else default
}
suppressPackageStartupMessages(library(vemo))

one <- opt("one", "")
if (nzchar(one)) {
  # child mode: one cluster of n rows, one working correlation
  parts <- strsplit(one, ",")[[1L]]
  cs <- parts[1L]
  n <- as.numeric(parts[2L])
  set.seed(1)
  d <- data.frame(id = 1, t = cumsum(c(0, sample(1:3, n - 1, replace = TRUE))), x = rnorm(n))
  d$y <- 1 + 0.5 * d$x + as.numeric(stats::arima.sim(list(ar = 0.6), n))
  tm <- system.time(f <- suppressWarnings(vemo(y ~ x, data = d, id = id, time = t, corstr = cs)))
  hwm <- sub("^VmHWM:\\s*", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))
  cat(sprintf("%s|%.2f|%s|%.4g\n", cs, tm[["elapsed"]], hwm, if (is.matrix(f$alpha)) NA else f$alpha))
  quit(save = "no")
}

rows <- as.numeric(opt("rows", "2e5"))
sizes <- as.numeric(strsplit(opt("sizes", "2,10,50,200,1000,4000"), ",")[[1L]])
structures <- strsplit(opt("structures", paste("independence,exchangeable,ar1,markov,markov-irregular",
                                               "unstructured", sep = ",")), ",")[[1L]]
peers <- "--peers" %in% args
single <- as.numeric(opt("single", "1e6"))
timeout <- as.numeric(opt("timeout", "150"))

make_data <- function(size, irregular) {
  set.seed(20261222)
  k <- max(1, round(rows / size))
  id <- rep(seq_len(k), each = size)
  n <- length(id)
  pos <- sequence(rep(size, k)) - 1
  gaps <- if (irregular) sample(1:3, n, replace = TRUE) else rep(1, n)
  gaps[pos == 0] <- 0
  time <- stats::ave(gaps, id, FUN = cumsum)
  x1 <- rnorm(n)
  x2 <- rep(rbinom(k, 1, 0.5), each = size)
  e <- stats::filter(rnorm(n), 0.6, method = "recursive")
  y <- 0.3 + 0.5 * x1 - 0.2 * x2 + rep(rnorm(k, sd = 0.5), each = size) + as.numeric(e)
  data.frame(id = id, time = time, pos = pos, x1 = x1, x2 = x2, y = y)
}

corstr_of <- function(s) if (s == "markov-irregular") "markov" else s

# Runs f() in a forked process; its elapsed seconds, or NA after the timeout.
timed_fork <- function(f) {
  job <- parallel::mcparallel({
    t0 <- proc.time()[["elapsed"]]
    f()
    proc.time()[["elapsed"]] - t0
  }, silent = TRUE)
  res <- parallel::mccollect(job, wait = FALSE, timeout = timeout)
  if (is.null(res)) {
    tools::pskill(job$pid)
    parallel::mccollect(job, wait = TRUE)
    return(NA_real_)
  }
  v <- res[[1L]]
  if (is.numeric(v)) v else -1  # the peer stopped with an error
}

peer_call <- function(who, s, d) {
  cs <- corstr_of(s)
  if (who == "gee") {
    gcs <- switch(cs, independence = "independence", exchangeable = "exchangeable", ar1 = "AR-M",
                  unstructured = "unstructured", NULL)
    if (is.null(gcs)) return(NULL)
    function() suppressMessages(utils::capture.output(
      gee::gee(y ~ x1 + x2, id = id, data = d, corstr = gcs, Mv = 1, silent = TRUE)))
  } else {
    gcs <- switch(cs, independence = "independence", exchangeable = "exchangeable", ar1 = "ar1",
                  unstructured = "unstructured", NULL)
    if (is.null(gcs)) return(NULL)
    function() geepack::geeglm(y ~ x1 + x2, id = id, data = d, corstr = gcs, waves = pos + 1)
  }
}

out <- list()
given_up <- character(0)
for (s in structures) for (size in sizes) {
  if (s == "unstructured" && size > 50) next
  d <- make_data(size, s == "markov-irregular")
  cs <- corstr_of(s)
  code <- vemo:::corr_code[[cs]]
  tm <- if (cs %in% c("markov", "ar1")) d$time else d$pos
  x <- cbind(1, d$x1, d$x2)
  t_eng <- system.time(eng <- vemo_engine_fit(x, d$y, d$id, time = tm, corstr = code,
                                              grid = if (cs == "markov") c(0.01, 0.99, 99) else c(0, 1, 100)))
  t_fit <- system.time(fit <- suppressWarnings(vemo(y ~ x1 + x2, data = d, id = id, time = time,
                                                     corstr = cs)))
  row <- data.frame(structure = s, size = size, rows = nrow(d),
                    engine_us_row = 1e6 * t_eng[["elapsed"]] / nrow(d), engine_passes = eng$iterations,
                    vemo_us_row = 1e6 * t_fit[["elapsed"]] / nrow(d), vemo_passes = fit$iterations,
                    gee_s = NA_real_, geeglm_s = NA_real_)
  if (peers) for (who in c("gee", "geeglm")) {
    key <- paste(who, s)
    f <- peer_call(who, s, d)
    if (is.null(f) || key %in% given_up) next
    secs <- timed_fork(f)
    if (is.na(secs)) secs <- timeout + 1  # stopped at the timeout
    if (secs > timeout || secs < 0) given_up <- c(given_up, key)
    row[[paste0(who, "_s")]] <- secs
  }
  out[[length(out) + 1L]] <- row
  print(row, row.names = FALSE)
}
tab <- do.call(rbind, out)
# "-": not run (no such structure, or the peer ran out of time or failed at a smaller size)
peer_cell <- function(v) if (!peers || is.na(v)) "-" else if (v < 0) "error" else
  if (v > timeout) sprintf("> %g", timeout) else sprintf("%.2f", v)
cat("\n| structure | size | engine us/row | passes | vemo() us/row | passes | gee s | geeglm s |\n")
cat("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n")
for (i in seq_len(nrow(tab))) with(tab[i, ], cat(sprintf("| %s | %g | %.2f | %d | %.2f | %d | %s | %s |\n",
  structure, size, engine_us_row, engine_passes, vemo_us_row, vemo_passes,
  peer_cell(gee_s), peer_cell(geeglm_s))))
for (s in unique(tab$structure)) {
  v <- tab$engine_us_row[tab$structure == s] / pmax(1, tab$engine_passes[tab$structure == s])
  cat(sprintf("%s: engine time per row and pass, largest over smallest across sizes: %.2f\n", s,
              max(v) / min(v)))
}

if (single > 0) {
  cat(sprintf("\nOne cluster of %g rows (vemo(), irregular gaps of 1 to 3 units):\n\n", single))
  cat("| corstr | seconds | peak memory (VmHWM) | alpha |\n| --- | ---: | ---: | ---: |\n")
  me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))[1L]
  for (cs in c("independence", "exchangeable", "markov")) {
    res <- system2(file.path(R.home("bin"), "Rscript"), c(me, sprintf("--one=%s,%g", cs, single)),
                   stdout = TRUE, stderr = FALSE)
    v <- strsplit(res[length(res)], "|", fixed = TRUE)[[1L]]
    cat(sprintf("| %s | %s | %s | %s |\n", v[1L], v[2L], v[3L], v[4L]))
  }
}
