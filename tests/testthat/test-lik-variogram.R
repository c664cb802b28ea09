# The sample and fitted semivariograms of the likelihood fits.  References:
# nlme's Variogram of the gls fit with the same coefficients (resType =
# "response"), where it does not bin; its per-pair values (collapse =
# "none") grouped here into the same intervals where it does; and the
# fitted curves written out from the parameters.

test_that("the sample semivariogram equals nlme's Variogram of the same residuals", {
  skip_if_not_installed("nlme")
  sets <- list(
    list(d = as.data.frame(nlme::Orthodont), f = distance ~ age + Sex, id = "Subject", time = "age"),
    list(d = as.data.frame(nlme::BodyWeight), f = weight ~ Time + Diet, id = "Rat", time = "Time"))
  for (s in sets) {
    v <- do.call(vemo_gaussian, list(formula = s$f, data = s$d, id = as.name(s$id), time = as.name(s$time),
                                     method = "ML"))
    g <- nlme::gls(s$f, s$d, method = "ML", correlation = nlme::corCompSymm(form = stats::as.formula(paste("~ 1 |", s$id))))
    form <- stats::as.formula(paste("~", s$time, "|", s$id))
    ref <- nlme::Variogram(g, form = form, resType = "response", nint = 100, data = s$d)
    vg <- variogram(v, bins = 100)
    expect_s3_class(vg, "vemo_variogram")
    expect_equal(vg$lag, ref$dist)
    expect_equal(vg$n.pairs, as.vector(ref$n.pairs))
    expect_equal(vg$variog, ref$variog, tolerance = 1e-6)
    # the fitted semivariogram of compound symmetry is sigma2 (1 - rho) at every positive lag
    expect_equal(vg$fitted, rep(v$sigma2 * (1 - v$corpar[["rho"]]), nrow(vg)))

    # binned: nlme's per-pair values grouped at the same quantile breaks
    pairs <- nlme::Variogram(g, form = form, resType = "response", collapse = "none", data = s$d)
    br <- unique(stats::quantile(pairs$dist, seq(0, 1, length.out = 5 + 1)))
    grp <- cut(pairs$dist, br, include.lowest = TRUE)
    vb <- variogram(v, bins = 5)
    if (length(unique(pairs$dist)) > 5) {
      expect_equal(vb$variog, as.vector(tapply(pairs$variog, grp, mean)), tolerance = 1e-6)
      expect_equal(vb$lag, as.vector(tapply(pairs$dist, grp, stats::median)))
      expect_equal(vb$n.pairs, as.vector(table(grp)))
    }
    # explicit breaks
    vk <- variogram(v, breaks = c(0, 10, 100))
    expect_equal(sum(vk$n.pairs), nrow(pairs))
  }
})

test_that("the fitted semivariogram of the damped exponential is sigma2 (1 - gamma^(d^theta))", {
  skip_if_not_installed("nlme")
  bw <- as.data.frame(nlme::BodyWeight)
  v <- vemo_gaussian(weight ~ Time + Diet, data = bw, id = Rat, time = Time, correlation = "dec", method = "ML")
  vg <- variogram(v)
  cp <- v$corpar
  expect_equal(vg$fitted, v$sigma2 * (1 - cp[["gamma"]]^(vg$lag^cp[["theta"]])), tolerance = 1e-12)
  f <- attr(vg, "fitted_at")
  expect_equal(f(c(0, 5)), c(0, v$sigma2 * (1 - cp[["gamma"]]^(5^cp[["theta"]]))), tolerance = 1e-12)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(vg))
  expect_identical(plot(vg, main = "x"), vg)
})

test_that("the bivariate variogram gives each series' semivariogram and fitted curve", {
  skip_if_not_installed("nlme")
  px <- as.data.frame(nlme::Pixel)
  b <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day, method = "ML")
  vg <- variogram(b, bins = 100)
  r <- residuals(b)
  for (k in 1:2) {
    s <- b$series_levels[k]
    ix <- which(px$Side == s)
    d <- c(); h <- c()
    for (dog in unique(px$Dog[ix])) {
      j <- ix[px$Dog[ix] == dog]
      if (length(j) < 2) next
      pr <- utils::combn(j, 2)
      d <- c(d, abs(px$day[pr[1, ]] - px$day[pr[2, ]])); h <- c(h, (r[pr[1, ]] - r[pr[2, ]])^2 / 2)
    }
    part <- vg[vg$series == s, ]
    expect_equal(part$lag, sort(unique(d)))
    expect_equal(part$variog, as.vector(tapply(h, d, mean)), tolerance = 1e-10)
    expect_equal(part$n.pairs, as.vector(table(d)))
    pm <- b$parm
    expect_equal(part$fitted, pm[[paste0("v", k)]] * (1 - pm[[paste0("gamma", k)]]^(part$lag^pm[[paste0("theta", k)]])),
                 tolerance = 1e-12)
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(vg))
})

test_that("variogram refuses bad bins and breaks", {
  d <- data.frame(y = sin(1:12), x = 1:12, id = rep(1:4, each = 3), t = rep(1:3, 4))
  v <- vemo_gaussian(y ~ x, data = d, id = id, time = t, method = "ML")
  expect_error(variogram(v, bins = 0), "variogram.vemo_gaussian: argument 'bins'")
  expect_error(variogram(v, breaks = c(2, 1)), "variogram.vemo_gaussian: argument 'breaks'")
  expect_error(plot(variogram(v), n_grid = "a"), "plot.vemo_variogram: argument 'n_grid'")
})
