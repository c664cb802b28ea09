# The Gaussian wrappers: argument checks, labelled results, clusters as runs
# of identifiers, any number of clusters, and errors raised by the entry
# points themselves.

small <- function() {
  id <- c(1, 1, 1, 2, 2, 3, 3, 3, 3)
  time <- c(0, 1, 2.5, 0, 2, 0, 1, 1.5, 3)
  x <- cbind(a = 1, b = time, c = c(0.3, -1, 2, 0.5, 1, -0.2, 0.7, 1.1, -0.4))
  y <- c(1.2, 0.4, 2.2, -0.3, 1.9, 0.1, 1.5, 0.8, 2.6)
  list(x = x, y = y, id = id, time = time, beta = c(a = 0.5, b = 0.3, c = -0.1))
}

test_that("bad arguments stop with the function and argument named", {
  s <- small()
  cases <- list(
    list(quote(eval_det_bdmat_cs(c(1, NA), 0.3)), "eval_det_bdmat_cs: argument 'id'"),
    list(quote(eval_det_bdmat_cs(s$id, c(0.1, 0.2))),
         "eval_det_bdmat_cs: argument 'rho' must be one finite number"),
    list(quote(eval_det_bdmat_dec(s$id, s$time[-1], c(0.5, 1))),
         "eval_det_bdmat_dec: argument 'time' must have length 9"),
    list(quote(eval_det_bdmat_dec(s$id, s$time, 0.5)),
         "eval_det_bdmat_dec: argument 'params' must have length 2"),
    list(quote(eval_quadform_bdmat_cs("a", s$id, 0.3)),
         "eval_quadform_bdmat_cs: argument 'x' must be a numeric matrix"),
    list(quote(eval_quadform_bdmat_dec(s$x, s$id[-1], s$time, c(0.5, 1))),
         "eval_quadform_bdmat_dec: argument 'id' must have length 9"),
    list(quote(eval_wtd_inrprod_cs(s$x, s$x[-1, ], s$id, 0.3)),
         "eval_wtd_inrprod_cs: argument 'z' must have 9 rows"),
    list(quote(eval_wtd_inrprod_dec(s$x, s$y, s$id, c(0.5, NaN), s$time)),
         "eval_wtd_inrprod_dec: argument 'params' must not contain"),
    list(quote(glsbeta_sig2(s$x, c(s$y[-1], Inf), s$id, 0.3)),
         "glsbeta_sig2: argument 'y' must not contain"),
    list(quote(mvgl(s$x, s$y, s$id, s$beta[-1], 1, 0.3)),
         "mvgl: argument 'beta' must have length 3"),
    list(quote(tesk_mvgl(s$x, s$y, s$id, s$time, s$beta, -1, c(0.5, 1))),
         "tesk_mvgl: argument 'sigma2' must be positive"),
    list(quote(score_mvg_cs(NA, s$beta, 1, s$x, s$y, s$id)), "score_mvg_cs: argument 'rho'"),
    list(quote(score_mvg_dec(c(0.5, 1), s$beta, 1, s$x, s$y, s$id, "t")),
         "score_mvg_dec: argument 'time' must be a numeric vector"),
    list(quote(hess_mvg_cs(0.3, s$beta, 1, s$x, s$y, list(1))), "hess_mvg_cs: argument 'id'"),
    list(quote(hess_mvg_dec(c(0.5, 1), s$beta, 1, s$x, s$y, s$id, s$time[1:3])),
         "hess_mvg_dec: argument 'time' must have length 9")
  )
  for (k in cases) expect_error(eval(k[[1]]), k[[2]], fixed = TRUE)
})

test_that("results carry their names and dimensions", {
  s <- small()
  q <- eval_quadform_bdmat_dec(s$x, s$id, s$time, c(0.6, 1.4))
  expect_identical(dimnames(q), list(c("a", "b", "c"), c("a", "b", "c")))
  w <- eval_wtd_inrprod_cs(s$x, cbind(u = s$y, v = s$time), s$id, 0.3)
  expect_identical(dimnames(w), list(c("a", "b", "c"), c("u", "v")))
  # the p x q product is returned in its own layout, not transposed
  expect_equal(w[, "v"], eval_wtd_inrprod_cs(s$x, s$time, s$id, 0.3)[, 1])
  g <- glsbeta_sig2(s$x, s$y, s$id, 0.3)
  expect_named(g, c("beta", "sigma2"))
  expect_named(g$beta, c("a", "b", "c"))
  sc <- score_mvg_cs(0.3, s$beta, 1.1, s$x, s$y, s$id)
  expect_named(sc, c("score_beta", "score_sigma2", "score_rho"))
  expect_named(score_mvg_dec(c(0.6, 1.4), s$beta, 1.1, s$x, s$y, s$id, s$time), c("gamma", "theta"))
  hc <- hess_mvg_cs(0.3, s$beta, 1.1, s$x, s$y, s$id)
  expect_named(hc, c("hess_beta", "hess_beta_rho", "hess_sigma2", "hess_sigma2_rho", "hess_rho"))
  expect_identical(dim(hc$hess_beta), c(3L, 3L))
  hd <- hess_mvg_dec(c(0.6, 1.4), s$beta, 1.1, unname(s$x), s$y, s$id, s$time)
  expect_named(hd, c("hess_beta_gamma", "hess_beta_theta", "hess_sigma2", "hess_sigma2_gamma",
                     "hess_sigma2_theta", "hess_corr"))
  expect_named(hd$hess_beta_gamma, c("a", "b", "c"))  # from beta when x has no names
  expect_identical(dimnames(hd$hess_corr), list(c("gamma", "theta"), c("gamma", "theta")))
  expect_identical(hd$hess_corr[1, 2], hd$hess_corr[2, 1])
})

test_that("clusters are runs of adjacent equal identifiers, whatever their type", {
  # (1, 1, 2, 2, 1) is three clusters: sizes 2, 2 and 1
  rho <- 0.4
  expect_equal(eval_det_bdmat_cs(c(1, 1, 2, 2, 1), rho), 2 * log((1 - rho) * (1 + rho)))
  expect_equal(eval_det_bdmat_cs(c(1, 1, 1, 2, 2), rho),
               log((1 - rho)^2 * (1 + 2 * rho)) + log((1 - rho) * (1 + rho)))
  s <- small()
  v <- mvgl(s$x, s$y, s$id, s$beta, 1.3, 0.35)
  letters_id <- c("p", "p", "p", "q", "q", "r", "r", "r", "r")
  expect_identical(mvgl(s$x, s$y, letters_id, s$beta, 1.3, 0.35), v)
  expect_identical(mvgl(s$x, s$y, factor(s$id * 10), s$beta, 1.3, 0.35), v)
  expect_identical(mvgl(s$x, s$y, as.integer(s$id), s$beta, 1.3, 0.35), v)
})

test_that("no observations give zero results of the right shapes", {
  x0 <- matrix(0, 0, 2)
  expect_identical(eval_det_bdmat_cs(numeric(0), 0.3), 0)
  expect_identical(eval_quadform_bdmat_cs(x0, numeric(0), 0.3), matrix(0, 2, 2))
  expect_identical(mvgl(x0, numeric(0), numeric(0), c(1, 2), 1, 0.3), 0)
  expect_identical(score_mvg_cs(0.3, c(1, 2), 1, x0, numeric(0), numeric(0))$score_beta, c(0, 0))
})

test_that("more than 50 000 clusters are handled", {
  k <- 60000L
  id <- rep(seq_len(k), each = 2L)
  y <- sin(0.37 * seq_along(id)) + 0.2 * (seq_along(id) %% 2)
  x <- matrix(1, length(y), 1)
  beta <- 0.1; s2 <- 1.2; rho <- 0.3
  a <- y[c(TRUE, FALSE)] - beta; b <- y[c(FALSE, TRUE)] - beta
  # closed form for 2 x 2 blocks: log det and inverse of s2 [1 rho; rho 1]
  want <- 2 * k * log(2 * pi) + k * (2 * log(s2) + log(1 - rho^2)) +
    sum(a^2 - 2 * rho * a * b + b^2) / (s2 * (1 - rho^2))
  expect_equal(mvgl(x, y, id, beta, s2, rho), want)
  expect_equal(unname(glsbeta_sig2(x, y, id, rho)$beta), mean(y))
  expect_equal(eval_det_bdmat_cs(id, rho), k * log(1 - rho^2))
  expect_equal(score_mvg_dec(c(rho, 2), beta, s2, x, y, id, rep(0:1, k))[["gamma"]],
               score_mvg_cs(rho, beta, s2, x, y, id)$score_rho)
})

test_that("the entry points refuse bad counts with an R error", {
  expect_error(.C("eval_det_bdmat_cs_intf", n = -1L, id = 1, rho = 0.3, logdet = double(1),
                  PACKAGE = "vemo"),
               "eval_det_bdmat_cs_intf: argument 'n' must be a non-negative count (got -1)",
               fixed = TRUE)
  expect_error(.C("mvgl_intf", x = 1, n = 1L, p = -2L, y = 1, id = 1, beta = 1, sigma2 = 1,
                  rho = 0, value = double(1), PACKAGE = "vemo"),
               "mvgl_intf: argument 'p'", fixed = TRUE)
  # the registration fixes the storage modes
  expect_error(.C("mvgl_intf", x = 1, n = 1, p = 1L, y = 1, id = 1, beta = 1, sigma2 = 1,
                  rho = 0, value = double(1), PACKAGE = "vemo"))
})
