# How often the continuous-time Markov fits of vemo() end without a root of
# their estimating function, on simulated data of irregular times and on two
# real data sets; and the mean estimate of each Markov code on regular and
# irregular times (the bias of "markov-quadratic").  Run it against two
# builds to compare them:
#   R_LIBS=<lib> Rscript bench/gee_markov_roots.R [--reps=200] [--bias-reps=200] [--timing]
# --timing adds the time of vemo(corstr = "markov") on 10^6 rows of regular
# times and 2 x 10^5 rows of irregular times (every gap distinct), logistic.
# Each simulated data set: times drawn without replacement from the 0.01 grid
# of (0, 10), sorted, K clusters of m, errors of correlation 0.8^|t - s|,
# y = 1 + x + 0.1 t + e, fitted as y ~ x + t.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) as.numeric(sub(".*=", "", hit[1L])) else default
}
reps <- opt("reps", 200)
bias_reps <- opt("bias-reps", 200)
timing <- "--timing" %in% args
suppressPackageStartupMessages(library(vemo))
codes <- c("markov", "markov-gaussian", "markov-quadratic")

sim <- function(K, m, rho, times) {
  t <- unlist(lapply(seq_len(K), function(k) times()))
  id <- rep(seq_len(K), each = m)
  e <- unlist(lapply(split(t, id), function(tt) {
    drop(crossprod(chol(rho^abs(outer(tt, tt, "-"))), stats::rnorm(length(tt))))
  }))
  x <- stats::rnorm(K * m)
  data.frame(id = id, t = t, x = x, y = 1 + x + 0.1 * t + e)
}
grid_times <- function(m) function() sort(sample(seq(0.01, 9.99, by = 0.01), m))

# One fit's outcome: "ok", "nan" (coefficients not finite), "warned" (a
# warning that the fit is unreliable or has no root), "error", and whether
# it warned of several roots; alpha per time unit.
outcome <- function(expr) {
  warned <- character(0)
  f <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  if (inherits(f, "error")) return(list(kind = "error", alpha = NA_real_, several = FALSE))
  several <- any(grepl("roots in \\(0, 1\\)", warned))
  bad <- any(grepl("no root|failed|unreliable|not finite", warned))
  kind <- if (!all(is.finite(coef(f)))) "nan" else if (bad) "warned" else "ok"
  list(kind = kind, alpha = f$alpha, several = several)
}

count_design <- function(K, m, seed) {
  set.seed(seed)
  data <- lapply(seq_len(reps), function(r) sim(K, m, 0.8, grid_times(m)))
  rows <- lapply(codes, function(cs) {
    o <- lapply(data, function(d) outcome(vemo(y ~ x + t, data = d, id = id, time = t, corstr = cs)))
    kind <- vapply(o, `[[`, "", "kind")
    a <- vapply(o, `[[`, 0, "alpha")
    data.frame(design = sprintf("%d clusters of %d", K, m), corstr = cs, fits = reps,
               ok = sum(kind == "ok"), nan = sum(kind == "nan"), warned = sum(kind == "warned"),
               error = sum(kind == "error"), several_roots = sum(vapply(o, `[[`, NA, "several")),
               mean_alpha = round(mean(a[kind == "ok"]), 3))
  })
  do.call(rbind, rows)
}

t0 <- proc.time()[["elapsed"]]
tab <- rbind(count_design(15, 5, 1), count_design(40, 6, 2))
cat("Simulated data (true correlation 0.8 per time unit):\n")
print(tab, row.names = FALSE)

# Real data of irregular times.
sitka <- MASS::Sitka          # days 152, 174, 201, 227, 258
bw <- as.data.frame(nlme::BodyWeight)  # days 1, 8, ..., 36, 43, 44, 50, 57, 64
s89 <- local({
  e <- new.env()
  utils::data("sitka89", package = "geepack", envir = e)
  e$sitka89  # days 469, 496, 528, 556, 579, 613, 639, 674 (gaps of 23 to 35)
})
real <- list(
  "MASS::Sitka" = function(cs) vemo(size ~ Time + treat, data = sitka, id = tree, time = Time, corstr = cs),
  "nlme::BodyWeight" = function(cs) vemo(weight ~ Time + Diet, data = bw, id = Rat, time = Time, corstr = cs),
  "geepack::sitka89" = function(cs) vemo(size ~ time + treat, data = s89, id = tree, time = time, corstr = cs))
rt <- do.call(rbind, lapply(names(real), function(nm) do.call(rbind, lapply(codes, function(cs) {
  o <- outcome(real[[nm]](cs))
  data.frame(data = nm, corstr = cs, outcome = o$kind, several_roots = o$several,
             alpha = signif(o$alpha, 6))
}))))
cat("\nReal data:\n")
print(rt, row.names = FALSE)

# Mean estimate of alpha at truth 0.7 per time unit, 40 clusters of 6.
if (bias_reps > 0) {
  designs <- list(
    regular = function() 0:5,
    grid = grid_times(6),
    gaps_1_or_4 = function() cumsum(c(0, sample(c(1, 4), 5, replace = TRUE))))
  set.seed(3)
  bt <- do.call(rbind, lapply(names(designs), function(dn) {
    data <- lapply(seq_len(bias_reps), function(r) sim(40, 6, 0.7, designs[[dn]]))
    do.call(rbind, lapply(codes, function(cs) {
      a <- vapply(data, function(d) outcome(vemo(y ~ x + t, data = d, id = id, time = t,
                                                 corstr = cs))$alpha, 0)
      data.frame(times = dn, corstr = cs, mean_alpha = round(mean(a, na.rm = TRUE), 3),
                 sd = round(stats::sd(a, na.rm = TRUE), 3), failed = sum(!is.finite(a)))
    }))
  }))
  cat("\nMean estimate at truth 0.70 (40 clusters of 6):\n")
  print(bt, row.names = FALSE)
}
cat(sprintf("\n%.1f s\n", proc.time()[["elapsed"]] - t0))

if (timing) {
  cat("\nvemo(corstr = \"markov\"), logistic, seconds (median of 5 fits):\n")
  set.seed(1)
  for (cell in list(c(1e6, 4, 0), c(2e5, 4, 1), c(2e5, 50, 1))) {
    n <- cell[1L]
    size <- cell[2L]
    K <- n / size
    id <- rep(seq_len(K), each = size)
    t <- if (cell[3L] == 1) stats::ave(stats::runif(n, 0.5, 2), id, FUN = cumsum) else sequence(rep(size, K)) - 1
    x <- stats::rnorm(n)
    d <- data.frame(id, t, x, y = stats::rbinom(n, 1, stats::plogis(0.3 * x + stats::rnorm(K)[id])))
    ts <- replicate(5, system.time(vemo(y ~ x, data = d, id = id, time = t, family = binomial,
                                        corstr = "markov"))[["elapsed"]])
    cat(sprintf("  %g rows, clusters of %d, %s times: %.3f\n", n, size,
                if (cell[3L] == 1) "irregular" else "regular", stats::median(ts)))
  }
}
