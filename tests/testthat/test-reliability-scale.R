# A million clusters (of two rows each) through every entry point: the calls
# complete and the results are finite.  Any limit on the number of clusters,
# or a count that overflows, would show here.

rel_scale_skip <- function() {
  skip_on_cran()
  if (nzchar(Sys.getenv("VEMO_VALGRIND"))) skip("too slow under valgrind")
}

# Built once, on first use, so that skipping costs nothing.
rel_scale_env <- new.env()
rel_scale_data <- function() {
  if (is.null(rel_scale_env$s)) {
    k <- 1e6
    n <- 2 * k
    id <- rep(seq_len(k), each = 2)
    x <- cbind(1, (seq_len(n) %% 97) / 97)
    # a shared cluster effect plus noise, from fixed sequences (no RNG state)
    u <- sin(seq_len(k))[id]
    e <- cos(seq_len(n) * 1.7)
    rel_scale_env$s <- list(n = n, id = id, time = rep(c(0, 1), k), x = x,
                            z = x[, 2, drop = FALSE], y = drop(x %*% c(1, 0.5)) + u + e)
  }
  rel_scale_env$s
}

expect_all_finite <- function(v) {
  v <- unlist(v)
  expect_true(length(v) > 0 && all(is.finite(v)))
}

test_that("an estimating-equations fit on a million clusters is finite", {
  rel_scale_skip()
  s <- rel_scale_data()
  fit <- vemo_engine_fit(s$x, s$y, s$id, family = 1, corstr = 2, maxit = 3)
  expect_all_finite(fit[c("coefficients", "alpha", "scale", "naive_var", "robust_var")])
  expect_equal(unname(fit$coefficients), c(1, 0.5), tolerance = 0.01)
})

test_that("the Gaussian entry points on a million clusters are finite", {
  rel_scale_skip()
  s <- rel_scale_data()
  b <- c(1, 0.5)
  dp <- c(0.5, 1)
  expect_all_finite(eval_det_bdmat_cs(s$id, 0.3))
  expect_all_finite(eval_det_bdmat_dec(s$id, s$time, dp))
  expect_all_finite(eval_quadform_bdmat_cs(s$x, s$id, 0.3))
  expect_all_finite(eval_quadform_bdmat_dec(s$x, s$id, s$time, dp))
  expect_all_finite(eval_wtd_inrprod_cs(s$x, s$z, s$id, 0.3))
  expect_all_finite(eval_wtd_inrprod_dec(s$x, s$z, s$id, dp, s$time))
  gls <- glsbeta_sig2(s$x, s$y, s$id, 0.5)
  expect_all_finite(gls)
  expect_equal(gls$beta, b, tolerance = 0.01)
  expect_all_finite(mvgl(s$x, s$y, s$id, b, 2, 0.5))
  expect_all_finite(tesk_mvgl(s$x, s$y, s$id, s$time, b, 2, dp))
  expect_all_finite(score_mvg_cs(0.5, b, 2, s$x, s$y, s$id))
  expect_all_finite(score_mvg_dec(dp, b, 2, s$x, s$y, s$id, s$time))
  expect_all_finite(hess_mvg_cs(0.5, b, 2, s$x, s$y, s$id))
  expect_all_finite(hess_mvg_dec(dp, b, 2, s$x, s$y, s$id, s$time))
})

test_that("the bivariate entry points on a million clusters are finite", {
  rel_scale_skip()
  # Each cluster holds one time of both series (m = 1).
  s <- rel_scale_data()
  parm <- c(0.3, 1, 4, 0.6, 1, 9, 0.5, 1, 2)
  tm <- rep(0, s$n)
  b <- c(1, 0.5)
  # The covariance of one cluster: here one with a thousand times.
  expect_all_finite(abvdecmat(parm, rep(seq(0, 99.9, by = 0.1), 2)))
  expect_all_finite(log_det_abvdec(s$id, tm, parm))
  expect_all_finite(quadform_abvdec(s$x, s$id, tm, parm))
  expect_all_finite(wtd_inrprod_abvdec(s$x, s$z, s$id, tm, parm))
  expect_all_finite(score_abvtesk(s$x, s$y, s$id, tm, b, parm))
  expect_all_finite(hess_abvtesk(s$x, s$y, s$id, tm, b, parm))
  expect_all_finite(exphess_abvtesk(s$x, s$y, s$id, tm, b, parm))
})
