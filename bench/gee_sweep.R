# vemo() against geepack::geeglm and gee::gee over a grid of cells: number
# of clusters, cluster size, number of coefficients, family and working
# correlation, with the time of each method, the ratio to vemo and the
# largest relative difference of the peers' estimates from vemo's.
#
#   R_LIBS=<lib> Rscript bench/gee_sweep.R [options]
#
# Options (comma-separated lists; defaults in brackets):
#   --clusters=1e3,1e4,1e5,1e6        numbers of clusters
#   --sizes=4                         cluster sizes (2, 10, 50, 200, 1000, 4000, ...)
#   --p=2,10,50                       coefficients (intercept included)
#   --families=gaussian,binomial,poisson
#   --corstr=independence,exchangeable,ar1,markov,markov-irregular,unstructured
#   --peers=geeglm,gee                peers to run ("none" for vemo alone)
#   --rows=                           cells of this many rows: clusters = rows / size for each
#                                     size (in place of --clusters; the cluster-size axis)
#   --max-rows=2e6                    skip cells with more rows
#   --timeout=150                     seconds a peer may take in a cell (peer status: ok, timeout,
#                                     error, or died: its process ended without a result)
#   --out=sweep.rds                   the table as an rds (also printed as markdown)
#
# Cells: each cluster has `size` rows; the covariates are p - 1 standard
# normal columns, the linear predictor -0.3 + sum_j 0.3 x_j / sqrt(p) plus a
# cluster effect N(0, 0.25).  ar1 and unstructured take the positions
# 0, ..., size - 1 as times; markov the same regular times; markov-irregular
# times with gaps drawn from {1, 2, 3}.  unstructured runs only for sizes up
# to 10.  gee's and geeglm's Markov models are not the same model (gee has
# none, geeglm's ar1 takes waves): in the markov cells the peers fit ar1
# over the positions, timed as the nearest model they have, and the
# agreement column is left empty.
#
# Each peer runs in a forked child process (parallel::mcparallel) killed
# after --timeout seconds; once a peer has exceeded it in a cell, its cells
# with as many rows or more (same p, family and working correlation) are
# skipped.  vemo is timed after a warm-up fit, the median of five runs when
# a fit takes under a second and of three above (under 0.1 s, of five
# batches of repeated fits: the timer counts milliseconds); the peers once, or the
# median of three runs when the first takes under two seconds.  Times are
# elapsed seconds.  Ratio: peer time / vemo time
# (target: geeglm / vemo >= 10 in every cell where geeglm finishes).
suppressPackageStartupMessages({
  library(vemo)
  library(parallel)
})

opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(TRUE), value = TRUE)
  if (!length(a)) return(default)
  strsplit(sub(paste0("^--", name, "="), "", a[length(a)]), ",")[[1L]]
}
clusters <- as.numeric(opt("clusters", c(1e3, 1e4, 1e5, 1e6)))
sizes <- as.numeric(opt("sizes", 4))
ps <- as.integer(opt("p", c(2, 10, 50)))
families <- opt("families", c("gaussian", "binomial", "poisson"))
corstrs <- opt("corstr", c("independence", "exchangeable", "ar1", "markov", "markov-irregular",
                           "unstructured"))
peers <- setdiff(opt("peers", c("geeglm", "gee")), "none")
max_rows <- as.numeric(opt("max-rows", 2e6))
fixed_rows <- as.numeric(opt("rows", NA))
timeout <- as.numeric(opt("timeout", 150))
out_file <- opt("out", "sweep.rds")
if ("geeglm" %in% peers) suppressPackageStartupMessages(library(geepack))
if ("gee" %in% peers) suppressPackageStartupMessages(library(gee))

sweep_data <- function(K, size, p, family, corstr, seed = 1L) {
  set.seed(seed)
  n <- K * size
  id <- rep(seq_len(K), each = size)
  X <- matrix(stats::rnorm(n * (p - 1L)), n, p - 1L)
  colnames(X) <- paste0("x", seq_len(p - 1L))
  eta <- -0.3 + drop(X %*% rep(0.3 / sqrt(p), p - 1L)) + 0.5 * stats::rnorm(K)[id]
  y <- switch(family, gaussian = eta + stats::rnorm(n), binomial = stats::rbinom(n, 1L, stats::plogis(eta)),
              poisson = stats::rpois(n, exp(eta)))
  pos <- sequence(rep(size, K)) - 1
  tt <- if (corstr == "markov-irregular") {
    g <- sample(1:3, n, replace = TRUE)
    g[pos == 0] <- 0
    stats::ave(g, id, FUN = cumsum)
  } else pos
  d <- data.frame(id = id, y = y, tt = tt, X)
  list(d = d, f = stats::as.formula(paste("y ~", paste(colnames(X), collapse = " + "))))
}

# The peers' name of each model (markov: their nearest one, ar1 over positions).
peer_corstr <- function(corstr) switch(corstr, independence = "independence", exchangeable = "exchangeable",
                                       ar1 = , markov = , "markov-irregular" = "ar1", unstructured = "unstructured")
vemo_corstr <- function(corstr) if (corstr == "markov-irregular") "markov" else corstr

fit_peer <- function(peer, cell) {
  d <- cell$d; f <- cell$f; fam <- get(cell$family, mode = "function")
  cs <- peer_corstr(cell$corstr)
  if (peer == "geeglm") {
    b <- stats::coef(geepack::geeglm(f, id = id, data = d, family = fam, corstr = cs))
  } else {
    # gee's first-order autoregression is AR-M with Mv = 1
    utils::capture.output(g <- suppressMessages(gee::gee(f, id = id, data = d, family = fam,
                                                        corstr = if (cs == "ar1") "AR-M" else cs, Mv = 1,
                                                        silent = TRUE)))
    b <- stats::coef(g)
  }
  b
}

# One peer fit in a child process with a time limit: list(time, coef), time
# NA with status "timeout" or "error".
run_peer <- function(peer, cell) {
  job <- mcparallel({
    once <- function() {
      t0 <- proc.time()[["elapsed"]]
      b <- tryCatch(fit_peer(peer, cell), error = function(e) e)
      list(time = proc.time()[["elapsed"]] - t0, coef = b)
    }
    r <- once()
    # under two seconds, the median of three runs (as vemo's is a median)
    if (!inherits(r$coef, "error") && r$time < 2)
      r$time <- stats::median(c(r$time, once()$time, once()$time))
    r
  }, silent = TRUE)
  res <- mccollect(job, wait = FALSE, timeout = timeout)
  if (is.null(res)) {
    tools::pskill(job$pid, tools::SIGKILL)
    mccollect(job, wait = TRUE)
    return(list(status = "timeout", time = NA_real_, coef = NULL))
  }
  r <- res[[1L]]
  # a child that ended without a result (killed for its memory, say) failed too
  if (!is.list(r) || inherits(r, "try-error") || inherits(r$coef, "error") || !is.numeric(r$coef))
    return(list(status = if (is.list(r)) "error" else "died", time = NA_real_, coef = NULL))
  list(status = "ok", time = r$time, coef = r$coef)
}

rel_diff <- function(a, b) max(abs(unname(a) - unname(b)) / pmax(abs(unname(b)), 1e-3))

cells <- expand.grid(clusters = if (is.na(fixed_rows)) clusters else NA, size = sizes, p = ps,
                     family = families, corstr = corstrs, stringsAsFactors = FALSE)
if (!is.na(fixed_rows)) cells$clusters <- round(fixed_rows / cells$size)
cells <- cells[cells$clusters * cells$size <= max_rows & (cells$corstr != "unstructured" | cells$size <= 10), ]
cells <- cells[order(cells$corstr, cells$family, cells$p, cells$clusters * cells$size), ]
if (!nrow(cells)) stop("no cells: check the options")

warm <- sweep_data(100, 4, 2, "gaussian", "exchangeable")
invisible(vemo(warm$f, warm$d, id = id, corstr = "exchangeable"))

exceeded <- list()
rows <- list()
for (i in seq_len(nrow(cells))) {
  cl <- cells[i, ]
  cell <- c(sweep_data(cl$clusters, cl$size, cl$p, cl$family, cl$corstr), cl)
  invisible(gc())
  fit_vemo <- function() suppressWarnings(vemo(cell$f, cell$d, id = id, time = tt, family = get(cl$family),
                                                corstr = vemo_corstr(cl$corstr)))
  t <- system.time(fit <- fit_vemo())[["elapsed"]]
  t <- if (t < 0.1) {
    # the timer counts milliseconds: fits of a few of them are timed in
    # batches of about 0.1 s, the median of five batches' means
    k <- ceiling(0.1 / max(t, 1e-3))
    stats::median(vapply(1:5, function(i) system.time(for (j in seq_len(k)) fit_vemo())[["elapsed"]] / k, 0))
  } else {
    # the median of five runs under a second (the first one's noise is of
    # their order), of three above
    stats::median(c(t, vapply(seq_len(if (t < 1) 4L else 2L),
                              function(i) system.time(fit_vemo())[["elapsed"]], 0)))
  }
  row <- data.frame(clusters = cl$clusters, size = cl$size, rows = cl$clusters * cl$size, p = cl$p,
                    family = cl$family, corstr = cl$corstr, vemo = t, iterations = fit$iterations,
                    converged = fit$converged)
  group <- paste(cl$p, cl$family, cl$corstr)
  for (peer in c("geeglm", "gee")) {
    tcol <- NA_real_; dcol <- NA_real_; st <- "not run"
    if (peer %in% peers) {
      lim <- exceeded[[paste(peer, group)]]
      if (!is.null(lim) && row$rows >= lim) st <- "skipped" else {
        r <- run_peer(peer, cell)
        st <- r$status
        tcol <- r$time
        if (st == "timeout") exceeded[[paste(peer, group)]] <- row$rows
        if (st == "ok" && !grepl("markov", cl$corstr)) dcol <- rel_diff(r$coef, stats::coef(fit))
      }
    }
    row[[peer]] <- tcol
    row[[paste0(peer, "_ratio")]] <- tcol / t
    row[[paste0(peer, "_diff")]] <- dcol
    row[[paste0(peer, "_status")]] <- st
  }
  rows[[i]] <- row
  cat(sprintf("%s\n", paste(format(row), collapse = " ")))
  tab <- do.call(rbind, rows)
  saveRDS(tab, out_file)
}

fmt <- function(x, d) ifelse(is.na(x), "", formatC(x, format = "f", digits = d))
fmte <- function(x) ifelse(is.na(x), "", formatC(x, format = "e", digits = 1))
tab <- do.call(rbind, rows)
cat("\n| clusters | size | p | family | corstr | vemo s | it | geeglm s | x | gee s | x | diff geeglm | diff gee |\n")
cat("| ---: | ---: | ---: | --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n")
for (i in seq_len(nrow(tab))) {
  r <- tab[i, ]
  peer_t <- function(pr) if (r[[paste0(pr, "_status")]] %in% c("ok", "not run")) fmt(r[[pr]], 2)
                         else r[[paste0(pr, "_status")]]
  cat(sprintf("| %s | %g | %d | %s | %s | %s | %d | %s | %s | %s | %s | %s | %s |\n",
              format(r$clusters, scientific = TRUE), r$size, r$p, r$family, r$corstr, fmt(r$vemo, if (r$vemo < 0.01) 4 else 3),
              r$iterations, peer_t("geeglm"), fmt(r$geeglm_ratio, 1), peer_t("gee"), fmt(r$gee_ratio, 1),
              fmte(r$geeglm_diff), fmte(r$gee_diff)))
}
ok <- tab$geeglm_status != "ok" | tab$geeglm_ratio >= 10
cat(sprintf("\ngeeglm / vemo >= 10 in every cell where geeglm finished: %s\n",
            if (all(ok)) "met" else sprintf("NOT met in %d cell(s)", sum(!ok))))
