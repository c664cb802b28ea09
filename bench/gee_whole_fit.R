# The whole vemo() fit against the engine's own passes, on threads: at 10^6
# clusters of four, a logistic model under the exchangeable working
# correlation and a Gaussian model under the Markov one (times given, gaps of
# 1 and 2), with p = 2 and p = 10 columns, on 1, 8 and 15 threads; and the
# 1-thread fit split into its steps (elapsed time in each), so that what
# runs on one thread shows.
#
#   R_LIBS=<lib> Rscript bench/gee_whole_fit.R [clusters] [threads ...]   (default 1e6 1 8 15)
#
# Times are elapsed seconds, the median of three runs after one untimed
# warm-up.  "engine" is the engine's passes alone: the same call the fit makes
# (gee_eng_call through gee_front_run), timed inside the fit.  "ratio" is the
# whole fit over the engine on the same threads; "speed-up" the 1-thread fit
# over the fit on k threads.  Every thread count must give the same bits.
args <- commandArgs(TRUE)
n_cl <- if (length(args)) as.numeric(args[1L]) else 1e6
thr <- if (length(args) > 1L) as.integer(args[-1L]) else c(1L, 8L, 15L)
suppressPackageStartupMessages(library(vemo))

# Clusters of four with p - 1 covariates (the first varies within clusters,
# the second is a cluster-level indicator, the rest are noise within rows).
whole_data <- function(n_cl, p, gaussian, seed = 1L) {
  set.seed(seed)
  n <- n_cl * 4L
  d <- data.frame(id = rep(seq_len(n_cl), each = 4L))
  b <- stats::rnorm(n_cl)[d$id]
  for (j in seq_len(p - 1L))
    d[[paste0("x", j)]] <- if (j == 2L) rep(stats::rbinom(n_cl, 1L, 0.5), each = 4L) else stats::rnorm(n)
  eta <- -0.5 + 0.5 * d$x1 + if (p > 2L) 0.5 * d$x2 else 0
  if (gaussian) {
    # gaps of 1 or 2 within clusters, an AR(1) error in continuous time
    gaps <- matrix(sample(1:2, 3L * n_cl, TRUE), 3L)
    d$time <- as.double(rbind(0, gaps[1L, ], gaps[1L, ] + gaps[2L, ], colSums(gaps)))
    e <- stats::rnorm(n)
    rho <- 0.6^c(0, diff(d$time))
    # the AR(1) recursion, cluster by cluster in four steps
    u <- e
    for (k in 2:4) {
      r <- seq.int(k, n, by = 4L)
      u[r] <- rho[r] * u[r - 1L] + sqrt(1 - rho[r]^2) * e[r]
    }
    d$y <- eta + 0.5 * b + u
  } else {
    d$y <- stats::rbinom(n, 1L, stats::plogis(eta + b))
  }
  d
}

elapsed <- function(f, runs = 3L) {
  f()
  stats::median(vapply(seq_len(runs), function(i) {
    invisible(gc())
    system.time(f())[["elapsed"]]
  }, numeric(1)))
}

# Elapsed seconds inside functions of vemo's namespace, summed over calls
# (trace's entry and exit hooks; the clocks are in `clock`).
clock <- new.env()
trace_steps <- function(fns) for (f in fns) {
  assign(f, 0, clock)
  suppressMessages(trace(f, where = asNamespace("vemo"), print = FALSE,
                         tracer = bquote(assign(.(paste0(f, "_t0")), proc.time()[["elapsed"]], clock)),
                         exit = bquote(assign(.(f), get(.(f), clock) + proc.time()[["elapsed"]] -
                                                get(.(paste0(f, "_t0")), clock), clock))))
}
untrace_steps <- function(fns) for (f in fns) suppressMessages(untrace(f, where = asNamespace("vemo")))

fit_of <- function(d, p, gaussian, threads) {
  ctl <- vemo_control(threads = threads)
  f <- stats::reformulate(paste0("x", seq_len(p - 1L)), "y")
  if (gaussian) vemo(f, data = d, id = id, time = time, family = stats::gaussian, corstr = "markov", control = ctl)
  else vemo(f, data = d, id = id, family = binomial, corstr = "exchangeable", control = ctl)
}

# The fit by step: elapsed seconds in each step of vemo() (the engine's call
# inside the engine step on its own line), median of three fits, on 1 thread
# and on the most threads up to 8 of those given.
steps <- c("front_frame", "gee_response", "gee_design", "gee_check_boundary", "gee_order", "gee_standardize",
           "gee_start_values", "front_check_exact", "gee_engine", "gee_eng_call", "gee_back_transform",
           "gee_result", "gee_warn")
step_split <- function(d, p, gaussian, threads = 1L) {
  trace_steps(steps)
  on.exit(untrace_steps(steps))
  s <- vapply(1:3, function(i) {
    for (f in steps) assign(f, 0, clock)
    invisible(gc())
    t <- system.time(fit_of(d, p, gaussian, threads))[["elapsed"]]
    c(mget(steps, clock), vemo = t, recursive = TRUE)
  }, numeric(length(steps) + 1L))
  apply(s, 1L, stats::median)
}

cat(sprintf("%g clusters of 4 (%g rows); cores reported: %d\n", n_cl, 4 * n_cl, parallel::detectCores()))
for (gaussian in c(FALSE, TRUE)) for (p in c(2L, 10L)) {
  d <- whole_data(n_cl, p, gaussian)
  cat(sprintf("\n%s, p = %d:\n", if (gaussian) "Gaussian Markov (times given)" else "binomial exchangeable", p))
  base <- NULL
  t1 <- NA_real_
  for (k in thr) {
    fit <- fit_of(d, p, gaussian, k)
    # the numbers (the call, control, family, terms and formula hold the
    # threads or environments of their own)
    fit <- unclass(fit)[c("coefficients", "vcov_robust", "vcov_naive", "alpha", "scale", "iterations",
                          "linear.predictors", "y", "cluster_sizes", "alpha_roots", "solver")]
    if (is.null(base)) base <- fit
    same <- identical(fit, base)
    t <- elapsed(function() fit_of(d, p, gaussian, k))
    trace_steps("gee_eng_call")
    te <- stats::median(vapply(1:3, function(i) {
      assign("gee_eng_call", 0, clock)
      invisible(gc())
      fit_of(d, p, gaussian, k)
      get("gee_eng_call", clock)
    }, numeric(1)))
    untrace_steps("gee_eng_call")
    if (is.na(t1)) t1 <- t
    cat(sprintf("  %2d threads: fit %6.2f s  engine %6.2f s  ratio %4.2f  speed-up %5.2f  same bits: %s\n",
                k, t, te, t / te, t1 / t, same))
  }
  k2 <- max(thr[thr <= 8L])
  s <- step_split(d, p, gaussian)
  s2 <- step_split(d, p, gaussian, k2)
  cat(sprintf("  steps (elapsed s; the rest of vemo() is the arguments' checks and glue):\n    %-20s %6s %6s\n",
              "", "1", k2))
  cat(sprintf("    %-20s %6.2f %6.2f\n", names(s), s, s2), sep = "")
}
