# The R side's copies of the compiled core's rules agree with the core.

test_that("the theta bands of R/codes.R are those of the compiled damped exponential", {
  id <- rep(1:3, each = 4)
  tm <- c(0, 1, 3, 4, 0, 2, 3, 7, 0, 1, 2, 5)
  ld <- function(th) eval_det_bdmat_dec(id, tm, c(0.6, th))
  b <- vemo:::dec_theta_band
  inside <- c(b[["zero"]] * (1 - 1e-9), b[["one_lo"]] * (1 + 1e-9), b[["one_hi"]] * (1 - 1e-9))
  outside <- c(b[["zero"]] * (1 + 1e-6), b[["one_lo"]] * (1 - 1e-6), b[["one_hi"]] * (1 + 1e-6))
  snapped <- vemo:::dec_snap_theta(inside)
  expect_equal(snapped, c(0, 1, 1))
  for (k in 1:3) {
    expect_identical(ld(inside[k]), ld(snapped[k]))
    expect_false(identical(ld(outside[k]), ld(snapped[k])))
  }
  # and the exponent rule the plots and the bivariate derivatives use
  d <- c(1, 2, 3.5)
  expect_equal(vemo:::dec_exponent(inside[1], d), c(1, 1, 1))
  expect_equal(vemo:::dec_exponent(inside[2], d), d)
  expect_equal(vemo:::dec_exponent(1.5, d), d^1.5)
})

test_that("every working correlation and family name maps to the engine code the fit reports", {
  o <- orthodont_sorted()
  for (k in seq_len(nrow(vemo:::gee_corstr))) {
    nm <- vemo:::gee_corstr$name[k]
    R <- if (nm == "fixed") 0.5^abs(outer(0:3, 0:3, "-"))  # the one model that takes R
    f <- suppressWarnings(vemo(distance ~ age, data = o, id = Subject, time = age, corstr = nm, R = R))
    expect_identical(f$corstr, nm)
    expect_identical(f$corstr_code, vemo:::corr_code[[nm]])
  }
  tab <- vemo:::gee_family_table
  expect_identical(tab$name, c("gaussian", "binomial", "poisson", "Gamma", "inverse.gaussian"))
  expect_identical(tab$link, vapply(tab$name, function(f) get(f)()$link, "", USE.NAMES = FALSE))
})
