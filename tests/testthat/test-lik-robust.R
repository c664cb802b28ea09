# Robust (cluster sandwich) standard errors of the likelihood fits.  The
# reference for vemo_gaussian() is gee::gee with the working correlation
# fixed at the fitted one (corstr = "fixed"): its estimate is the same GLS
# estimate and its robust variance the same sandwich (the scale cancels).
# For vemo_bivariate() the reference is the sandwich written out with dense
# matrices from the fitted covariance (abvdecmat()).

test_that("vcov(type = 'robust') of vemo_gaussian equals gee's sandwich at the fitted correlation", {
  skip_if_not_installed("gee")
  skip_if_not_installed("nlme")
  sets <- list(
    list(d = as.data.frame(nlme::Orthodont), f = distance ~ age + Sex, id = "Subject", time = "age"),
    list(d = as.data.frame(nlme::BodyWeight), f = weight ~ Time + Diet, id = "Rat", time = "Time"))
  for (s in sets) for (corr in c("cs", "dec")) for (m in c("ML", "REML")) {
    d <- s$d[order(s$d[[s$id]], s$d[[s$time]]), ]
    v <- do.call(vemo_gaussian, list(formula = s$f, data = d, id = as.name(s$id), time = as.name(s$time),
                                     correlation = corr, method = m))
    R <- vemo:::.vg_corr_block(corr, v$corpar, sort(unique(d[[s$time]])))
    g <- NULL
    utils::capture.output(g <- suppressMessages(gee::gee(s$f, id = d[[s$id]], data = d, corstr = "fixed", R = R,
                                        tol = 1e-12, maxiter = 50, silent = TRUE)))
    lab <- paste(deparse(s$f), corr, m)
    expect_equal(unname(coef(v)), unname(coef(g)), tolerance = 1e-9, label = lab)
    expect_equal(unname(vcov(v, type = "robust")), unname(g$robust.variance), tolerance = 1e-9,
                 label = lab)
    expect_identical(vcov(v), vcov(v, type = "model"))
    expect_identical(dimnames(vcov(v, type = "robust")), dimnames(vcov(v)))
  }
})

test_that("vcov(type = 'robust') of vemo_bivariate is the sandwich from the fitted covariance", {
  skip_if_not_installed("nlme")
  px <- as.data.frame(nlme::Pixel)
  b <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day, method = "ML")
  X <- model.matrix(~ day + I(day^2), px)
  r <- px$pixel - as.vector(X %*% coef(b))
  A <- 0; M <- 0
  for (dog in unique(px$Dog)) {
    ix <- which(px$Dog == dog)
    ix <- ix[order(px$Side[ix], px$day[ix])]
    S <- abvdecmat(b$parm, px$day[ix])
    W <- solve(S, X[ix, ])
    A <- A + crossprod(X[ix, ], W)
    M <- M + tcrossprod(crossprod(W, r[ix]))
  }
  ref <- solve(A) %*% M %*% solve(A)
  expect_equal(unname(vcov(b, type = "robust")), unname(ref), tolerance = 1e-10)
  # the rows' order does not matter
  b2 <- vemo_bivariate(pixel ~ day + I(day^2), data = px[nrow(px):1, ], id = Dog, series = Side, time = day,
                       method = "ML")
  expect_equal(vcov(b2, type = "robust"), vcov(b, type = "robust"), tolerance = 1e-8)
})

test_that("vcov refuses an unknown type", {
  d <- data.frame(y = sin(1:12), x = 1:12, id = rep(1:4, each = 3))
  v <- vemo_gaussian(y ~ x, data = d, id = id, method = "ML")
  expect_error(vcov(v, type = "bogus"), "vcov.vemo_gaussian: argument 'type'")
})
