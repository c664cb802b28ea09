# Bivariate fits with times at which only one series was observed
# (control = list(incomplete = TRUE)): each subject contributes the rows
# and columns of its covariance that were observed.  References: the
# engine's evaluators on complete data (the R evaluators must agree with
# them), the -2 log-likelihood written out from abvdecmat() with base R,
# central differences, and data simulated with known parameters.

inc_truth <- c(gamma1 = 0.6, theta1 = 0.8, v1 = 2, gamma2 = 0.4, theta2 = 1.5, v2 = 1,
               gamma12 = 0.5, theta12 = 0.7, theta21 = 1.3)

inc_sim <- function(K, seed, drop = 0) {
  set.seed(seed)
  d <- do.call(rbind, lapply(seq_len(K), function(k) {
    tt <- sort(sample(0:7, sample(3:6, 1)))
    S <- abvdecmat(inc_truth, c(tt, tt))
    e <- as.vector(t(chol(S)) %*% rnorm(2 * length(tt)))
    data.frame(subj = k, series = rep(c("a", "b"), each = length(tt)), t = c(tt, tt),
               y = c(1 + 0.5 * tt, -1 + 0.2 * tt) + e)
  }))
  if (drop > 0) d <- d[-sample(nrow(d), drop), ]
  d
}

# Rows sorted as the fit sorts them: by subject, series, time.
inc_sorted <- function(d) {
  d <- d[order(d$subj, d$series, d$t), ]
  list(d = d, X = model.matrix(~ 0 + series + series:t, d), cid = as.double(d$subj), s = as.integer(factor(d$series)))
}

m2ll_rows <- function(d, X, beta, parm) {
  out <- 0
  for (k in unique(d$subj)) {
    i <- which(d$subj == k)
    u <- sort(unique(d$t[i]))
    j <- (as.integer(factor(d$series[i], levels = c("a", "b"))) - 1) * length(u) + match(d$t[i], u)
    S <- abvdecmat(parm, c(u, u))[j, j, drop = FALSE]
    r <- d$y[i] - X[i, , drop = FALSE] %*% beta
    out <- out + length(i) * log(2 * pi) + as.numeric(determinant(S)$modulus) + sum(r * solve(S, r))
  }
  out
}

test_that("on complete data the subject-by-subject evaluators equal the engine's", {
  o <- inc_sorted(inc_sim(30, 11))
  rows <- vemo:::.vb_row_patterns(o$cid, o$d$t, o$s)
  pats <- vemo:::.vl_patterns(o$d$t[o$s == 1L], o$cid[o$s == 1L])
  beta <- c(1, -1, 0.5, 0.2)
  for (parm in list(inc_truth, c(0.8, 0.4, 1.5, 0.3, 1, 2, 0.4, 1.1, 0.6))) {
    expect_equal(vemo:::.vb_r_F(o$X, o$d$y, beta, parm, rows),
                 vemo:::.vb_eng_F(o$X, o$d$y, o$cid, o$d$t, beta, parm), tolerance = 1e-10)
    expect_equal(vemo:::.vb_r_score(o$X, o$d$y, beta, parm, rows),
                 vemo:::.vb_eng_score(o$X, o$d$y, o$cid, o$d$t, beta, parm), tolerance = 1e-8)
    expect_equal(unname(vemo:::.vb_r_expected(o$X, parm, rows)),
                 unname(vemo:::.vb_expected(o$X, o$d$y, o$cid, o$d$t, beta, parm, pats)), tolerance = 1e-8)
    expect_equal(vemo:::.vb_r_gls(o$X, o$d$y, parm, rows),
                 vemo:::.vb_eng_gls(o$X, o$d$y, o$cid, o$d$t, parm), tolerance = 1e-10)
  }
})

test_that("with incomplete pairs the score is the gradient of the documented likelihood", {
  o <- inc_sorted(inc_sim(25, 12, drop = 25))
  rows <- vemo:::.vb_row_patterns(o$cid, o$d$t, o$s)
  beta <- c(1, -1, 0.5, 0.2)
  Fx <- function(x) vemo:::.vb_r_F(o$X, o$d$y, x[1:4], x[5:13], rows)
  x0 <- c(beta, inc_truth)
  expect_equal(Fx(x0) + nrow(o$d) * log(2 * pi), m2ll_rows(o$d, o$X, beta, inc_truth), tolerance = 1e-10)
  expect_equal(vemo:::.vb_r_score(o$X, o$d$y, beta, inc_truth, rows), central(Fx, x0, scaled = TRUE),
               tolerance = 1e-6)
})

test_that("a fit with incomplete pairs recovers simulated parameters at the documented likelihood", {
  d <- inc_sim(80, 3, drop = 60)
  f <- vemo_bivariate(y ~ 0 + series + series:t, d, id = subj, series = series, time = t,
                      control = list(incomplete = TRUE), method = "ML")
  expect_true(f$converged)
  expect_gt(f$incomplete, 0L)
  X <- model.matrix(~ 0 + series + series:t, d)
  expect_equal(f$m2ll, m2ll_rows(d, X, coef(f), f$parm), tolerance = 1e-10)
  expect_lte(f$m2ll, m2ll_rows(d, X, c(1, -1, 0.5, 0.2), inc_truth))
  cp <- covpar(f)
  z <- (cp[, "Estimate"] - inc_truth) / cp[, "Std. Error"]
  expect_true(all(abs(z) < 3.5), info = paste(names(z), round(z, 2), collapse = " "))
  expect_output(print(f), "with times observed in one series only")
  # robust covariance and conditional prediction use the observed rows too
  expect_true(all(is.finite(vcov(f, type = "robust"))))
  nd <- d; nd$y[1:5] <- NA
  p <- predict(f, nd, type = "conditional", se.fit = TRUE)
  expect_true(all(is.finite(p$fit[1:5])) && all(p$se.fit[1:5] > 0))
  # the same data without the setting are refused, naming it
  expect_error(vemo_bivariate(y ~ 0 + series + series:t, d, id = subj, series = series, time = t),
               "not observed at the same times .*incomplete = TRUE")
  expect_error(vemo_bivariate_control(incomplete = NA), "vemo_bivariate_control: argument 'incomplete'")
})
