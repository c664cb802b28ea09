# Numerical checks of the Gaussian wrappers against nlme::gls fitted by
# maximum likelihood on real data (Orthodont, BodyWeight from nlme) and
# against central differences (central() and the tolerances tol$nlme,
# tol$nlme_score, tol$fd and tol$fd_step are in helper-vemo.R).

orthodont <- function() {
  d <- as.data.frame(nlme::Orthodont)
  d <- d[order(as.character(d$Subject), d$age), ]
  list(d = d, x = model.matrix(~ age + Sex, d), y = d$distance, id = as.character(d$Subject),
       time = d$age)
}

bodyweight <- function() {
  b <- as.data.frame(nlme::BodyWeight)
  b <- b[order(as.character(b$Rat), b$Time), ]
  list(d = b, x = model.matrix(~ Time + Diet, b), y = b$weight, id = as.character(b$Rat),
       time = b$Time)
}

test_that("compound symmetry reproduces gls(method = 'ML') at its fitted correlation", {
  skip_if_not_installed("nlme")
  o <- orthodont()
  f <- nlme::gls(distance ~ age + Sex, o$d, method = "ML",
                 correlation = nlme::corCompSymm(form = ~ 1 | Subject))
  rho <- unname(coef(f$modelStruct$corStruct, unconstrained = FALSE))
  expect_equal(mvgl(o$x, o$y, o$id, coef(f), f$sigma^2, rho),
               -2 * as.numeric(logLik(f)), tolerance = tol$nlme)
  # beta and sigma2 are profiled out by generalized least squares
  g <- glsbeta_sig2(o$x, o$y, o$id, rho)
  expect_equal(g$beta, coef(f), tolerance = tol$nlme)
  expect_equal(g$sigma2, f$sigma^2, tolerance = tol$nlme)
  # gls's optimum is a zero of the correlation score
  s <- score_mvg_cs(rho, coef(f), f$sigma^2, o$x, o$y, o$id)
  h <- hess_mvg_cs(rho, coef(f), f$sigma^2, o$x, o$y, o$id)
  expect_lt(abs(s$score_rho / h$hess_rho), tol$nlme_score)
  # the damped exponential with theta below 0.001 is the same model
  expect_identical(tesk_mvgl(o$x, o$y, o$id, o$time, coef(f), f$sigma^2, c(rho, 0.0005)),
                   mvgl(o$x, o$y, o$id, coef(f), f$sigma^2, rho))
})

test_that("glsbeta_sig2 reproduces gls coefficients and ML variance at a fixed rho", {
  skip_if_not_installed("nlme")
  o <- orthodont()
  for (rho in c(0, 0.3, 0.8)) {
    f <- nlme::gls(distance ~ age + Sex, o$d, method = "ML",
                   correlation = nlme::corCompSymm(rho, form = ~ 1 | Subject, fixed = TRUE))
    g <- glsbeta_sig2(o$x, o$y, o$id, rho)
    expect_equal(g$beta, coef(f), tolerance = tol$nlme)
    expect_equal(g$sigma2, f$sigma^2, tolerance = tol$nlme)
    expect_equal(mvgl(o$x, o$y, o$id, g$beta, g$sigma2, rho), -2 * as.numeric(logLik(f)),
                 tolerance = tol$nlme)
  }
})

test_that("the damped exponential with theta = 1 is corExp with gamma = exp(-1/range)", {
  skip_if_not_installed("nlme")
  b <- bodyweight()
  f <- nlme::gls(weight ~ Time + Diet, b$d, method = "ML",
                 correlation = nlme::corExp(form = ~ Time | Rat))
  range <- unname(coef(f$modelStruct$corStruct, unconstrained = FALSE))
  par <- c(exp(-1 / range), 1)
  expect_equal(tesk_mvgl(b$x, b$y, b$id, b$time, coef(f), f$sigma^2, par),
               -2 * as.numeric(logLik(f)), tolerance = tol$nlme)
  # gamma is at its optimum (theta is held at 1 by corExp)
  s <- score_mvg_dec(par, coef(f), f$sigma^2, b$x, b$y, b$id, b$time)
  h <- hess_mvg_dec(par, coef(f), f$sigma^2, b$x, b$y, b$id, b$time)
  expect_lt(abs(s[["gamma"]] / h$hess_corr["gamma", "gamma"]), tol$nlme_score)
  # beta from the evaluators: (X' R^-1 X)^-1 X' R^-1 y is gls's estimate
  A <- eval_quadform_bdmat_dec(b$x, b$id, b$time, par)
  a <- eval_wtd_inrprod_dec(b$x, b$y, b$id, par, b$time)
  expect_equal(drop(solve(A, a)), coef(f), tolerance = tol$nlme)
})

# Through the wrappers, so that the labelling of every output is checked too.
bump <- function(v, i, h) { v[i] <- v[i] + h; v }

test_that("scores and Hessians agree with central differences on real data", {
  skip_if_not_installed("nlme")
  o <- orthodont()
  x <- o$x; y <- o$y; id <- o$id; tm <- o$time
  beta <- c(17, 0.6, -2); s2 <- 4.5; rho <- 0.55; par <- c(0.8, 0.7)
  l_cs <- function(b, s, r) -0.5 * mvgl(x, y, id, b, s, r)
  l_dec <- function(b, s, p) -0.5 * tesk_mvgl(x, y, id, tm, b, s, p)
  sc <- score_mvg_cs(rho, beta, s2, x, y, id)
  hc <- hess_mvg_cs(rho, beta, s2, x, y, id)
  sd <- score_mvg_dec(par, beta, s2, x, y, id, tm)
  hd <- hess_mvg_dec(par, beta, s2, x, y, id, tm)
  near <- function(got, want) expect_equal(got, want, tolerance = tol$fd)

  near(sc$score_rho, central(function(r) l_cs(beta, s2, r), rho))
  near(sc$score_sigma2, central(function(s) l_cs(beta, s, rho), s2))
  near(unname(sc$score_beta),
       sapply(1:3, function(i) central(function(h) l_cs(bump(beta, i, h), s2, rho), 0)))
  near(unname(sd),
       sapply(1:2, function(i) central(function(h) l_dec(beta, s2, bump(par, i, h)), 0)))

  near(hc$hess_rho, central(function(r) score_mvg_cs(r, beta, s2, x, y, id)$score_rho, rho))
  near(hc$hess_sigma2_rho,
       central(function(r) score_mvg_cs(r, beta, s2, x, y, id)$score_sigma2, rho))
  near(hc$hess_sigma2, central(function(s) score_mvg_cs(rho, beta, s, x, y, id)$score_sigma2, s2))
  near(unname(hc$hess_beta_rho),
       central(function(r) unname(score_mvg_cs(r, beta, s2, x, y, id)$score_beta), rho))
  near(unname(hc$hess_beta),
       sapply(1:3, function(j) central(function(h)
         unname(score_mvg_cs(rho, bump(beta, j, h), s2, x, y, id)$score_beta), 0)))

  sdec <- function(p = par, s = s2, b = beta) unname(score_mvg_dec(p, b, s, x, y, id, tm))
  near(unname(hd$hess_corr),
       sapply(1:2, function(j) central(function(h) sdec(p = bump(par, j, h)), 0)))
  near(c(hd$hess_sigma2_gamma, hd$hess_sigma2_theta), central(function(s) sdec(s = s), s2))
  near(unname(rbind(hd$hess_beta_gamma, hd$hess_beta_theta)),
       sapply(1:3, function(j) central(function(h) sdec(b = bump(beta, j, h)), 0)))
})
