# vemo(): the times of the working correlations (ar1's waves in units of the smallest gap).

# Times handed to the engine, per model.  `key` and `time` are in engine row
# order; returns the engine's time vector and, for Markov models, the unit
# (for ar1 the wave's length; `unit` given: that of all the pieces of held
# data).
gee_front_times <- function(code, key, time, levels, unit = NULL, threads = 1L) {
  n <- length(key)
  kind <- gee_corstr$times[code]
  # an integer key: the positions and the Markov times in the compiled core,
  # with the same checks and numbers as the steps below
  compiled <- is.integer(key) && n <= .Machine$integer.max
  if (compiled && kind == "gap" && is.double(time) && length(time) == n) {
    g <- .Call("vemo_front_gaps", key, time, as.integer(threads), PACKAGE = "vemo")
    if (g[[1L]] > 0L) gee_front_tied(levels[key[g[[1L]]]], code)
    return(list(time = g[[3L]], unit = g[[2L]]))
  }
  sz <- if (!compiled || !is.null(time) || kind == "index") tabulate(key, length(levels))
  pos <- if (compiled) .Call("vemo_front_positions", key, as.integer(threads), PACKAGE = "vemo")
         else sequence(sz) - 1
  if (kind == "position") return(list(time = pos, unit = NA_real_))
  if (is.null(time)) {
    # the positions 0, 1, ... are the times: whole numbers, distinct, gaps of 1
    if (kind == "wave") return(list(time = pos, unit = NA_real_))
    if (kind == "index") {
      if (max(sz) > 46340L)
        arg_stop("vemo", "time", sprintf(paste0("has %d distinct values; the unstructured working ",
                                                "correlation takes at most 46340"), max(sz)))
      return(list(time = pos, unit = NA_real_, values = as.double(seq_len(max(sz)) - 1L)))
    }
    return(list(time = pos, unit = 1))
  }
  # key is sorted: the clusters' first rows follow from their sizes
  first_row <- cumsum(c(1L, sz[-length(sz)]))
  t <- time
  gap <- c(NA, diff(t))
  gap[first_row] <- NA
  if (any(gap == 0, na.rm = TRUE)) gee_front_tied(levels[key[which(gap == 0)[1L]]], code)
  if (kind == "wave") {
    # ar1: lags are differences of waves, the times in units of the wave
    if (is.null(unit)) unit <- gee_front_wave_unit(gap[!is.na(gap)])
    return(list(time = gee_front_waves(t - rep.int(t[first_row], sz), unit), unit = unit))
  }
  if (kind == "index") {
    vals <- sort(unique(t))
    if (length(vals) > 46340L)
      arg_stop("vemo", "time", sprintf(paste0("has %d distinct values; the unstructured working ",
                                              "correlation takes at most 46340"),
                                       length(vals)))
    return(list(time = match(t, vals) - 1, unit = NA_real_, values = vals))
  }
  # Markov: time in units of the smallest within-cluster gap, measured from
  # the cluster's first time so that differences are formed exactly.
  unit <- if (any(!is.na(gap))) min(gap, na.rm = TRUE) else 1
  tt <- (t - rep.int(t[first_row], sz)) / unit
  # gaps that are whole multiples of the unit but for rounding (times 0, 0.1,
  # 0.3 give 2.9999999999999996 units) are made whole: a non-integer power of
  # a negative trial alpha is NaN, and the engine's gap structure depends on it
  r <- round(tt)
  near <- tt != r & abs(tt - r) <= 1e-9 * pmax(1, abs(tt))
  if (any(near)) tt[near] <- r[near]
  list(time = tt, unit = unit)
}

# Times repeated within the cluster k: refused.
gee_front_tied <- function(k, code) {
  arg_stop("vemo", "time", sprintf(paste0("has repeated values within a cluster (id %s); the %s ",
                                          "working correlation cannot take them"),
                                   format(k), gee_corstr$name[code]))
}

# The wave of ar1 from the gaps within clusters: the smallest gap when every
# gap is a whole multiple of it (but for rounding), so that alpha per wave is
# the same in any unit of time; else, for whole-number times, the gaps'
# greatest common divisor (the waves are then the times themselves or a
# multiple, as whole-number waves always were).  Other times are refused:
# rounding them to waves would change their lags unseen.
gee_front_wave_unit <- function(gaps) {
  if (!length(gaps)) return(1)
  g <- min(gaps)
  r <- gaps / g
  off <- abs(r - round(r)) > 1e-9 * pmax(1, r)
  if (!any(off)) return(g)
  if (all(gaps == round(gaps)) && max(gaps) < 2^52) {
    gcd <- function(a, b) {
      while (b > 0) {
        m <- a %% b
        a <- b
        b <- m
      }
      a
    }
    u <- g
    for (v in unique(gaps[off])) if (u > 1) u <- gcd(v, u)
    return(u)
  }
  arg_stop("vemo", "time", sprintf(paste0("must fall on a grid of waves for the ar1 working correlation: the gap %s ",
                                          "within a cluster is not a whole multiple of the smallest gap (%s), and the ",
                                          "times are not whole numbers; for times at irregular gaps use corstr = ",
                                          "\"markov\""), format(gaps[off][1L]), format(g)))
}

# Times from the cluster's first (differences formed exactly) in waves of
# length unit, whole numbers: the lag sums take every lag as a whole number.
gee_front_waves <- function(t0, unit) round(t0 / unit)

# The same for times t in engine row order with the clusters key (sorted).
gee_front_key_waves <- function(t, key, unit) {
  n <- length(t)
  first <- c(TRUE, key[-1L] != key[-n])
  gee_front_waves(t - t[first][cumsum(first)], unit)
}
