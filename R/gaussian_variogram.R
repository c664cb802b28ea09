# The sample semivariogram of a likelihood fit's residuals, half the mean
# squared difference of the residuals of a cluster's pairs by their time
# distance, next to the fitted semivariogram: sigma2 (1 - rho) at every
# positive lag for compound symmetry, sigma2 (1 - gamma^(d^theta)) for the
# damped exponential, and v_i (1 - gamma_i^(d^theta_i)) within each series of
# the bivariate model.  Lags are grouped by their distinct values when there
# are at most 'bins' of them; else into 'bins' intervals at quantiles of the
# distances (as nlme's Variogram does), or at the given 'breaks'; the lag of
# a group is the median of its distances, as there.

variogram <- function(object, ...) UseMethod("variogram")

variogram.vemo_gaussian <- function(object, bins = 20L, breaks = NULL, ...) {
  arg_dots("variogram.vemo_gaussian", ...)
  fn <- "variogram.vemo_gaussian"
  bins <- arg_count(fn, "bins", bins)
  breaks <- .vl_check_breaks(fn, breaks)
  cp <- object$corpar
  if (!is.null(object$visits)) return(.vg_visit_variogram(object, bins, breaks, fn))
  fitted_at <- function(d) {
    if (anyNA(cp)) return(rep(NA_real_, length(d)))
    corr <- if (object$correlation == "cs") ifelse(d == 0, 1, cp[["rho"]])
            else .vemo_dec_corr(cp[["gamma"]], cp[["theta"]], d)
    object$sigma2 * (1 - corr)
  }
  out <- .vl_sample_variogram(object$residuals, object$cluster, as.numeric(object$time), bins, breaks)
  out$fitted <- fitted_at(out$lag)
  structure(out, fitted_at = fitted_at, sill = object$sigma2, class = c("vemo_variogram", "data.frame"),
            label = if (object$correlation == "cs") "compound symmetry" else "damped exponential",
            time_given = object$time_given)
}

variogram.vemo_bivariate <- function(object, bins = 20L, breaks = NULL, ...) {
  arg_dots("variogram.vemo_bivariate", ...)
  fn <- "variogram.vemo_bivariate"
  bins <- arg_count(fn, "bins", bins)
  breaks <- .vl_check_breaks(fn, breaks)
  pm <- object$parm
  s <- as.integer(object$series)
  parts <- lapply(1:2, function(k) {
    ix <- s == k
    v <- .vl_sample_variogram(object$residuals[ix], object$cluster[ix], as.numeric(object$time[ix]), bins, breaks)
    if (!nrow(v)) return(NULL)
    v$fitted <- pm[[paste0("v", k)]] * (1 - .vemo_dec_corr(pm[[paste0("gamma", k)]], pm[[paste0("theta", k)]], v$lag))
    cbind(series = object$series_levels[k], v, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, parts)
  if (is.null(out)) out <- data.frame(series = character(0), lag = numeric(0), variog = numeric(0),
                                      n.pairs = integer(0), fitted = numeric(0))
  rownames(out) <- NULL
  fitted_at <- function(d, series) {
    k <- match(series, object$series_levels)
    pm[[paste0("v", k)]] * (1 - .vemo_dec_corr(pm[[paste0("gamma", k)]], pm[[paste0("theta", k)]], d))
  }
  structure(out, fitted_at = fitted_at, class = c("vemo_variogram", "data.frame"),
            label = "bivariate damped exponential", time_given = TRUE)
}

.vl_check_breaks <- function(fn, breaks) {
  if (is.null(breaks)) return(NULL)
  if (!is.numeric(breaks) || length(breaks) < 2L || !all(is.finite(breaks)) || is.unsorted(breaks, strictly = TRUE))
    arg_stop(fn, "breaks", "must be at least two finite increasing numbers")
  as.double(breaks)
}

# lag (the median distance of the group), variog (the mean semivariance) and
# n.pairs, one row per group of lags.
.vl_sample_variogram <- function(r, cluster, time, bins, breaks) {
  d <- numeric(0); v <- numeric(0)
  for (ix in split(seq_along(r), cluster)) {
    if (length(ix) < 2L) next
    pr <- utils::combn(length(ix), 2L)
    a <- ix[pr[1L, ]]; b <- ix[pr[2L, ]]
    d <- c(d, abs(time[a] - time[b])); v <- c(v, (r[a] - r[b])^2 / 2)
  }
  if (!length(d)) return(data.frame(lag = numeric(0), variog = numeric(0), n.pairs = integer(0)))
  g <- if (!is.null(breaks)) {
    cut(d, breaks, include.lowest = TRUE)
  } else {
    key <- signif(d, 10)
    if (length(unique(key)) <= bins) factor(key)
    else cut(d, unique(stats::quantile(d, seq(0, 1, length.out = bins + 1L), names = FALSE)), include.lowest = TRUE)
  }
  n <- tabulate(as.integer(g), nlevels(g))
  keep <- n > 0
  data.frame(lag = as.vector(tapply(d, g, stats::median))[keep], variog = as.vector(tapply(v, g, mean))[keep],
             n.pairs = n[keep])
}
