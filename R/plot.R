# Pictures of a fitted correlation against the empirical correlation of the
# residuals by time lag.  Any fit class can use the two helpers below:
# .vemo_lag_corr(res, cluster, time) gives the empirical correlation of the
# pairs within clusters, and .vemo_corr_plot(lag, fitted_corr, emp, main)
# draws one panel.
# 'cluster' numbers or labels the clusters, 'time' orders and spaces the rows
# (positions 1, 2, ... when a model has no time); the rows may come in any
# order.

# Empirical correlation by lag.  For one series, pairs of distinct rows of a
# cluster at lag |t_j - t_i|; with 'res2' (a second series observed on the
# same rows) pairs of res[i] and res2[j] at the signed lag t_j - t_i, lag 0
# included.  For each lag, sum(a b) / sqrt(sum(a^2) sum(b^2)) over its pairs
# (a, b): a correlation about zero, which stays within [-1, 1] when the
# residual variance changes with time.  With more distinct lags than 'bins',
# lags are grouped into 'bins' groups of about equal numbers of pairs and
# shown at their mean.
.vemo_lag_corr <- function(res, cluster, time, res2 = NULL, bins = 12L) {
  ok <- is.finite(res) & is.finite(time)
  if (!is.null(res2)) ok <- ok & is.finite(res2)
  res <- res[ok]; cluster <- cluster[ok]; time <- time[ok]
  if (!is.null(res2)) res2 <- res2[ok]
  lag <- a <- b <- vector("list", 0)
  for (ix in split(seq_along(res), cluster)) {
    if (is.null(res2)) {
      if (length(ix) < 2L) next
      up <- upper.tri(diag(length(ix)))
      lag[[length(lag) + 1L]] <- abs(outer(time[ix], time[ix], "-"))[up]
      a[[length(a) + 1L]] <- outer(res[ix], res[ix], function(u, v) u)[up]
      b[[length(b) + 1L]] <- outer(res[ix], res[ix], function(u, v) v)[up]
    } else {
      lag[[length(lag) + 1L]] <- as.vector(outer(time[ix], time[ix], function(u, v) v - u))
      a[[length(a) + 1L]] <- as.vector(outer(res[ix], res2[ix], function(u, v) u))
      b[[length(b) + 1L]] <- as.vector(outer(res[ix], res2[ix], function(u, v) v))
    }
  }
  lag <- unlist(lag); a <- unlist(a); b <- unlist(b)
  if (!length(lag)) return(data.frame(lag = numeric(0), corr = numeric(0), pairs = integer(0)))
  key <- signif(lag, 10)
  if (length(unique(key)) > bins) {
    br <- unique(stats::quantile(lag, seq(0, 1, length.out = bins + 1L), names = FALSE))
    key <- if (length(br) > 1L) cut(lag, br, include.lowest = TRUE) else factor(key)
  }
  g <- split(seq_along(lag), key, drop = TRUE)
  out <- data.frame(lag = vapply(g, function(i) mean(lag[i]), 0),
                    corr = vapply(g, function(i) sum(a[i] * b[i]) / sqrt(sum(a[i]^2) * sum(b[i]^2)), 0),
                    pairs = vapply(g, length, 0L))
  out <- out[order(out$lag), ]
  rownames(out) <- NULL
  out
}

# One panel: the fitted correlation as a line over 'lag' (NA values are not
# drawn) and the empirical correlation 'emp' (a data frame with columns lag,
# corr and pairs, as from .vemo_lag_corr) as points whose area grows with the
# number of pairs behind them.  Returns both invisibly.
.vemo_corr_plot <- function(lag, fitted, emp, main = NULL, xlab = "time lag",
                            ylab = "correlation", ylim = NULL, legend_pos = "bottomleft",
                            col_fitted = "black", col_emp = "grey30", ...) {
  if (length(lag) != length(fitted))
    stop(".vemo_corr_plot: arguments 'lag' and 'fitted' differ in length", call. = FALSE)
  xr <- range(c(lag, emp$lag), finite = TRUE)
  if (!all(is.finite(xr))) xr <- c(0, 1)
  if (is.null(ylim)) {
    yr <- range(c(fitted, emp$corr, 0), finite = TRUE)
    ylim <- c(min(-0.1, yr[1]), max(1, yr[2]))
  }
  graphics::plot(NA, xlim = xr, ylim = ylim, xlab = xlab, ylab = ylab, main = main, ...)
  graphics::abline(h = 0, col = "grey70", lty = 3)
  graphics::lines(lag, fitted, col = col_fitted, lwd = 2)
  if (nrow(emp)) {
    cex <- 0.7 + 1.3 * sqrt(emp$pairs / max(emp$pairs))
    graphics::points(emp$lag, emp$corr, pch = 21, bg = "grey80", col = col_emp, cex = cex)
  }
  graphics::legend(legend_pos, legend = c("fitted", "residuals"), lty = c(1, NA), lwd = c(2, NA),
                   pch = c(NA, 21), pt.bg = c(NA, "grey80"), col = c(col_fitted, col_emp), bty = "n")
  invisible(list(fitted = data.frame(lag = lag, corr = fitted), empirical = emp))
}

# Damped-exponential correlation at distances d, with the engine's exponent
# rule (dec_exponent).
.vemo_dec_corr <- function(gamma, theta, d) ifelse(d == 0, 1, gamma^dec_exponent(theta, d))

plot.vemo_gaussian <- function(x, bins = 12L, n_grid = 200L, main = NULL, ...) {
  bins <- arg_count("plot.vemo_gaussian", "bins", bins)
  n_grid <- arg_count("plot.vemo_gaussian", "n_grid", n_grid)
  main <- arg_title("plot.vemo_gaussian", "main", main)
  t_all <- x$time
  emp <- .vemo_lag_corr(x$residuals, x$cluster, t_all, bins = bins)
  lmax <- max(c(emp$lag, 1), na.rm = TRUE)
  lag <- seq(0, lmax, length.out = n_grid)[-1L]
  cp <- x$corpar
  fitted <- if (anyNA(cp)) rep(NA_real_, length(lag))
            else if (x$correlation == "cs") rep(cp[["rho"]], length(lag))
            else .vemo_dec_corr(cp[["gamma"]], cp[["theta"]], lag)
  if (is.null(main)) main <- if (x$correlation == "cs") "compound symmetry" else "damped exponential"
  .vemo_corr_plot(lag, fitted, emp, main = main,
                  xlab = if (x$time_given) "time lag" else "lag (positions within cluster)", ...)
}

# GEE fits, in the manner of plot.lm(): `which` picks the panels, 1 the
# Pearson residuals against the fitted means, 2 against time (positions
# within the cluster when the model has none), 3 their normal quantile plot,
# 4 (the default, and the only picture of earlier versions) the working
# correlation implied by the fitted alpha against the empirical correlation
# of the Pearson residuals.  Markov models are drawn per the user's time
# unit; the unstructured model by lag in positions, its fitted curve the
# mean correlation of the pairs of positions at each lag.  Rows of weight
# zero are left out.  Returns the curves of panel 4 when it is drawn, else
# the residuals drawn (a data frame), invisibly.
.vemo_gee_panels <- c("Pearson residuals vs fitted", "Pearson residuals vs time", "Normal Q-Q", "working correlation")

plot.vemo <- function(x, which = 4L, bins = 12L, n_grid = 200L, main = NULL,
                      ask = length(which) > 1L && prod(graphics::par("mfcol")) < length(which) &&
                        grDevices::dev.interactive(), ...) {
  fn <- "plot.vemo"
  gee_need_rows(x, fn)
  if (!is.numeric(which) || !length(which) || anyNA(which) || any(which != round(which)) ||
      any(which < 1 | which > 4) || anyDuplicated(which))
    arg_stop(fn, "which", paste0("must be distinct panel numbers from 1 to 4: 1 Pearson residuals against ",
                                 "fitted values, 2 against time, 3 their normal quantiles, 4 the working correlation"))
  bins <- arg_count(fn, "bins", bins)
  n_grid <- arg_count(fn, "n_grid", n_grid)
  main <- arg_title(fn, "main", main)
  ask <- arg_flag(fn, "ask", ask)
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  fam <- x$family
  res <- (x$y - x$fitted.values) * sqrt(x$prior.weights) / sqrt(fam$variance(x$fitted.values))
  keep <- x$prior.weights > 0
  id <- x$id
  within <- stats::ave(seq_along(id), id, FUN = seq_along) - 1
  t_all <- if (is.null(x$time)) within else x$time
  tlab <- if (is.null(x$time)) "position within cluster" else "time"
  out <- data.frame(fitted = unname(x$fitted.values[keep]), time = t_all[keep], pearson = unname(res[keep]))
  title <- function(k) if (is.null(main)) .vemo_gee_panels[k] else main
  smooth <- function(u, v) {
    if (length(unique(u)) > 2L) graphics::lines(stats::lowess(u, v), col = "red")
  }
  for (k in which) {
    if (k == 1L) {
      graphics::plot(out$fitted, out$pearson, xlab = "fitted values", ylab = "Pearson residuals",
                     main = title(k), ...)
      graphics::abline(h = 0, col = "grey70", lty = 3)
      smooth(out$fitted, out$pearson)
    } else if (k == 2L) {
      graphics::plot(out$time, out$pearson, xlab = tlab, ylab = "Pearson residuals", main = title(k), ...)
      graphics::abline(h = 0, col = "grey70", lty = 3)
      smooth(out$time, out$pearson)
    } else if (k == 3L) {
      stats::qqnorm(out$pearson, main = title(k), ylab = "Pearson residuals", ...)
      stats::qqline(out$pearson, col = "grey40", lty = 2)
    } else {
      out <- .vemo_gee_corr_panel(x, res, keep, id, within, t_all, bins, n_grid, main, ...)
    }
  }
  invisible(out)
}

# Panel 4 of plot.vemo().
.vemo_gee_corr_panel <- function(x, res, keep, id, within, t_all, bins, n_grid, main, ...) {
  code <- x$corstr_code
  if (corr_is_matrix(code)) {
    pos <- if (is.null(x$time)) within else match(x$time, sort(unique(x$time))) - 1
    emp <- .vemo_lag_corr(res[keep], id[keep], pos[keep], bins = bins)
    a <- as.matrix(x$alpha)
    r <- a / sqrt(outer(diag(a), diag(a)))
    lag <- seq_len(max(nrow(r) - 1L, 1L))
    fitted <- vapply(lag, function(l) {
      v <- r[abs(row(r) - col(r)) == l]
      if (length(v)) mean(v) else NA_real_
    }, 0)
    if (is.null(main)) main <- x$corstr
    return(.vemo_corr_plot(lag, fitted, emp, main = main, xlab = "lag (positions)", ...))
  }
  emp <- .vemo_lag_corr(res[keep], id[keep], t_all[keep], bins = bins)
  lmax <- max(c(emp$lag, 1), na.rm = TRUE)
  lag <- seq(0, lmax, length.out = n_grid)[-1L]
  alpha <- x$alpha
  fitted <- if (code == corr_code[["independence"]]) rep(0, length(lag))
            else if (corr_is_markov(code)) alpha^lag
            else if (code == corr_code[["ar1"]]) alpha^(lag / (if (isTRUE(is.finite(x$time_unit))) x$time_unit else 1))
            else rep(alpha, length(lag))
  if (is.null(main)) main <- x$corstr
  .vemo_corr_plot(lag, fitted, emp, main = main,
                  xlab = if (is.null(x$time)) "lag (positions within cluster)" else "time lag", ...)
}

# Bivariate fits: each series' fitted correlation and the cross-correlation by
# signed lag, against those of the residuals.
plot.vemo_bivariate <- function(x, bins = 12L, n_grid = 200L, ...) {
  bins <- arg_count("plot.vemo_bivariate", "bins", bins)
  n_grid <- arg_count("plot.vemo_bivariate", "n_grid", n_grid)
  pm <- x$parm
  r <- x$residuals
  s1 <- as.integer(x$series) == 1L
  lv <- x$series_levels
  emp1 <- .vemo_lag_corr(r[s1], x$cluster[s1], x$time[s1], bins = bins)
  emp2 <- .vemo_lag_corr(r[!s1], x$cluster[!s1], x$time[!s1], bins = bins)
  # Cross pairs need both series on the same row: match series 2 to series 1
  # by subject and time.
  i1 <- which(s1)
  i2 <- which(!s1)[match(paste(x$cluster[s1], x$time[s1]), paste(x$cluster[!s1], x$time[!s1]))]
  empx <- .vemo_lag_corr(r[i1], x$cluster[i1], x$time[i1], res2 = r[i2], bins = 2L * bins)
  lmax <- max(c(emp1$lag, emp2$lag, 1), na.rm = TRUE)
  lag <- seq(0, lmax, length.out = n_grid)[-1L]
  lagx <- seq(-lmax, lmax, length.out = 2L * n_grid + 1L)
  cross <- pm[["gamma12"]]^((1 + abs(lagx))^ifelse(lagx > 0, pm[["theta12"]], pm[["theta21"]]))
  op <- graphics::par(mfrow = c(1, 3))
  on.exit(graphics::par(op))
  a <- .vemo_corr_plot(lag, .vemo_dec_corr(pm[["gamma1"]], pm[["theta1"]], lag), emp1,
                       main = sprintf("within series \"%s\"", lv[1]), ...)
  b <- .vemo_corr_plot(lag, .vemo_dec_corr(pm[["gamma2"]], pm[["theta2"]], lag), emp2,
                       main = sprintf("within series \"%s\"", lv[2]), ...)
  cc <- .vemo_corr_plot(lagx, cross, empx, main = "cross-correlation",
                        xlab = sprintf("time of \"%s\" minus time of \"%s\"", lv[2], lv[1]), ...)
  invisible(list(series1 = a, series2 = b, cross = cc))
}

# A sample semivariogram (points sized by their numbers of pairs) and the
# fitted one (a curve; one panel per series of a bivariate fit).
plot.vemo_variogram <- function(x, n_grid = 200L, main = NULL, ...) {
  n_grid <- arg_count("plot.vemo_variogram", "n_grid", n_grid)
  main <- arg_title("plot.vemo_variogram", "main", main)
  fitted_at <- attr(x, "fitted_at")
  one <- function(v, curve, title) {
    lmax <- max(c(v$lag, 1), na.rm = TRUE)
    lag <- seq(0, lmax, length.out = n_grid)[-1L]
    fit <- curve(lag)
    yr <- range(c(0, v$variog, fit), finite = TRUE)
    graphics::plot(NA, xlim = c(0, lmax), ylim = yr, xlab = if (isTRUE(attr(x, "time_given"))) "time lag"
                   else "lag (positions within cluster)", ylab = "semivariance", main = title, ...)
    graphics::lines(lag, fit, lwd = 2)
    if (nrow(v)) graphics::points(v$lag, v$variog, pch = 21, bg = "grey80",
                                  cex = 0.7 + 1.3 * sqrt(v$n.pairs / max(v$n.pairs)))
    graphics::legend("bottomright", legend = c("fitted", "residuals"), lty = c(1, NA), lwd = c(2, NA),
                     pch = c(NA, 21), pt.bg = c(NA, "grey80"), bty = "n")
  }
  if (is.null(x$series)) {
    one(x, fitted_at, if (is.null(main)) attr(x, "label") else main)
  } else {
    lv <- unique(x$series)
    op <- graphics::par(mfrow = c(1, length(lv)))
    on.exit(graphics::par(op))
    for (s in lv) one(x[x$series == s, , drop = FALSE], function(d) fitted_at(d, s),
                      if (is.null(main)) sprintf("within series \"%s\"", s) else main)
  }
  invisible(x)
}
