# The bivariate wrappers against a reference written here in plain R
# (covariance built entry by entry, log-determinants by determinant(),
# inverses by solve(), derivatives by central differences).

ref_dec <- function(g, th, t) {
  d <- abs(outer(t, t, "-"))
  e <- if (th < 0.001) 1 + 0 * d else if (th > 0.999 && th < 1.001) d else d^th
  r <- g^e
  diag(r) <- 1
  r
}

ref_sigma <- function(parm, time) {
  m <- length(time) %/% 2
  t <- time[seq_len(m)]
  D <- 1 + abs(outer(t, t, "-"))
  C0 <- ifelse(upper.tri(D), parm[7]^(D^parm[8]), parm[7]^(D^parm[9]))
  diag(C0) <- parm[7]
  C <- sqrt(parm[6]) * sqrt(parm[3]) * C0
  rbind(cbind(parm[3] * ref_dec(parm[1], parm[2], t), C),
        cbind(t(C), parm[6] * ref_dec(parm[4], parm[5], t)))
}

ref_F <- function(X, y, id, time, beta, parm) {
  r <- y - X %*% beta
  sum(vapply(split(seq_along(y), id), function(i) {
    s <- ref_sigma(parm, time[i])
    as.numeric(determinant(s)$modulus) + sum(r[i] * solve(s, r[i]))
  }, 0))
}

# Clusters of m = 2, 3 and 2 times; X = (1, series 2, time).
fix <- local({
  times <- list(c(0, 1), c(0, 1.5, 4), c(0.5, 3))
  id <- unlist(lapply(seq_along(times), function(k) rep(k, 2 * length(times[[k]]))))
  time <- unlist(lapply(times, function(t) c(t, t)))
  series2 <- unlist(lapply(times, function(t) rep(0:1, each = length(t))))
  X <- cbind(int = 1, s2 = series2, t = time)
  y <- 0.4 + 0.3 * series2 + 0.2 * time + 0.7 * sin(1.7 * seq_along(time))
  list(X = X, y = y, id = id, time = time, beta = c(0.5, -0.3, 0.2),
       parm = c(0.35, 1.4, 2.5, 0.55, 0.6, 1.7, 0.45, 0.8, 1.3))
})
pnames <- c("gamma1", "theta1", "v1", "gamma2", "theta2", "v2", "gamma12", "theta12", "theta21")

test_that("abvdecmat gives the worked example and the reference covariance", {
  worked <- c(0.3, 1, 4, 0.6, 1, 9, 0.5, 1, 2)
  # by hand: R1 0.3, R2 0.6 off the diagonal; C0 = (0.5, 0.5^2; 0.5^4, 0.5); s = 6
  expect_equal(abvdecmat(worked, c(0, 1, 0, 1)),
               rbind(c(4, 1.2, 3, 1.5), c(1.2, 4, 3 / 8, 3),
                     c(3, 3 / 8, 9, 5.4), c(1.5, 3, 5.4, 9)), tolerance = 1e-15)
  expect_equal(abvdecmat(worked, c(0, 1, 7, 42, 5)), abvdecmat(worked, c(0, 1, 0, 1)))
  t3 <- c(0, 1.5, 4, 0, 1.5, 4)
  expect_equal(abvdecmat(fix$parm, t3), ref_sigma(fix$parm, t3), tolerance = 1e-14)
})

test_that("the evaluators sum the reference over clusters", {
  with(fix, {
    blocks <- split(seq_along(y), id)
    sig <- lapply(blocks, function(i) ref_sigma(parm, time[i]))
    ld <- sum(vapply(sig, function(s) as.numeric(determinant(s)$modulus), 0))
    qf <- Reduce(`+`, Map(function(i, s) t(X[i, ]) %*% solve(s, X[i, ]), blocks, sig))
    Z <- cbind(z1 = y, z2 = y^2)
    wi <- Reduce(`+`, Map(function(i, s) t(X[i, ]) %*% solve(s, Z[i, ]), blocks, sig))
    expect_equal(log_det_abvdec(id, time, parm), ld, tolerance = 1e-13)
    expect_equal(quadform_abvdec(X, id, time, parm), qf, tolerance = tol$rounding)
    expect_equal(wtd_inrprod_abvdec(X, Z, id, time, parm), wi, tolerance = tol$rounding)
    expect_equal(dimnames(quadform_abvdec(X, id, time, parm)), list(colnames(X), colnames(X)))
    expect_identical(log_det_abvdec(numeric(0), numeric(0), parm), 0)
  })
})

test_that("the score is the gradient of F, laid out and named", {
  with(fix, {
    g <- score_abvtesk(X, y, id, time, beta, parm)
    expect_named(g, c("int", "s2", "t", pnames))
    p <- ncol(X)
    fd <- central(function(v) ref_F(X, y, id, time, v[1:p], v[-(1:p)]), c(beta, parm),
                  h = tol$fd_step, scaled = TRUE)
    expect_equal(unname(g), fd, tolerance = 1e-7)
    # without column names the coefficients take the names of beta, else beta1..
    expect_named(score_abvtesk(unname(X), y, id, time, c(a = 1, b = 2, c = 3), parm)[1:3],
                 c("a", "b", "c"))
    expect_named(score_abvtesk(unname(X), y, id, time, beta, parm)[1:3],
                 c("beta1", "beta2", "beta3"))
  })
})

test_that("the observed Hessian differentiates the score where it carries terms", {
  with(fix, {
    p <- ncol(X)
    h <- hess_abvtesk(X, y, id, time, beta, parm)
    expect_equal(dimnames(h), list(c(colnames(X), pnames), c(colnames(X), pnames)))
    expect_equal(h, t(h), tolerance = 1e-15)
    # column k: central difference of the score in coordinate k of (beta, parm)
    jac <- central(function(v) score_abvtesk(X, y, id, time, v[1:p], v[-(1:p)]), c(beta, parm),
                   h = tol$fd_step, scaled = TRUE)
    carried <- h != 0
    carried[1:p, ] <- TRUE
    carried[, 1:p] <- TRUE
    expect_equal(sum(!carried), 44)  # the 22 pairs, both triangles
    expect_equal(unname(h[carried]), jac[carried], tolerance = tol$fd)
  })
})

test_that("the expected Hessian ignores y and beta and separates the blocks", {
  with(fix, {
    p <- ncol(X)
    e <- exphess_abvtesk(X, y, id, time, beta, parm)
    expect_identical(exphess_abvtesk(X, 2 * y + 1, id, time, c(9, 8, 7), parm), e)
    expect_true(all(e[1:p, -(1:p)] == 0))
    expect_equal(e[1:p, 1:p], 2 * quadform_abvdec(X, id, time, parm), tolerance = 1e-14)
    expect_identical(e[1:p, 1:p], hess_abvtesk(X, y, id, time, beta, parm)[1:p, 1:p])
    expect_true(e["theta12", "theta21"] != 0)
    expect_identical(hess_abvtesk(X, y, id, time, beta, parm)["theta12", "theta21"], 0)
  })
})

test_that("arguments are checked, naming the function and the argument", {
  with(fix, {
    cases <- list(
      list(quote(abvdecmat(parm[-1], time)),
           "abvdecmat: argument 'parm' must have length 9"),
      list(quote(abvdecmat(parm, "a")),
           "abvdecmat: argument 'time' must be a numeric vector"),
      list(quote(log_det_abvdec(id[-1], time, parm)),
           "log_det_abvdec: argument 'id' must have length"),
      list(quote(quadform_abvdec(X, id, time[-1], parm)),
           "quadform_abvdec: argument 'time' must have length"),
      list(quote(quadform_abvdec(letters, id, time, parm)),
           "quadform_abvdec: argument 'X' must be a numeric matrix"),
      list(quote(wtd_inrprod_abvdec(X, X[-1, ], id, time, parm)),
           "wtd_inrprod_abvdec: argument 'Z' must have"),
      list(quote(score_abvtesk(X, y[-1], id, time, beta, parm)),
           "score_abvtesk: argument 'y' must have length"),
      list(quote(score_abvtesk(X, y, id, time, beta[-1], parm)),
           "score_abvtesk: argument 'beta' must have length 3"),
      list(quote(hess_abvtesk(X, replace(y, 2, NA), id, time, beta, parm)),
           "hess_abvtesk: argument 'y' must not contain NA"),
      list(quote(hess_abvtesk(X, y, id, time, beta, replace(parm, 3, Inf))),
           "hess_abvtesk: argument 'parm' must not contain"),
      list(quote(exphess_abvtesk(X, y, id, as.character(time), beta, parm)),
           "exphess_abvtesk: argument 'time' must be a numeric"))
    for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
  })
})

test_that("a cluster with an odd number of rows is refused by name", {
  with(fix, {
    odd <- id
    odd[5] <- 1  # cluster 1 takes the first row of cluster 2: 5 and 5 rows
    msg <- function(fn) paste0(fn, ": cluster 1 has an odd number of rows (5)")
    expect_error(log_det_abvdec(odd, time, parm), msg("log_det_abvdec_intf"), fixed = TRUE)
    expect_error(quadform_abvdec(X, odd, time, parm), msg("quadform_abvdec_intf"), fixed = TRUE)
    expect_error(wtd_inrprod_abvdec(X, X, odd, time, parm), msg("wtd_inrprod_abvdec_intf"),
                 fixed = TRUE)
    expect_error(score_abvtesk(X, y, odd, time, beta, parm), msg("score_abvtesk_intf"),
                 fixed = TRUE)
    expect_error(hess_abvtesk(X, y, odd, time, beta, parm), msg("hess_abvtesk_intf"), fixed = TRUE)
    expect_error(exphess_abvtesk(X, y, odd, time, beta, parm), msg("exphess_abvtesk_intf"),
                 fixed = TRUE)
  })
})
