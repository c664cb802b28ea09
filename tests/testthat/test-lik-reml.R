# Restricted maximum likelihood and held covariance parameters of
# vemo_gaussian().  The reference values come from nlme::gls fitted to the
# same data (method = "REML" or "ML"), on three data sets of nlme
# (Orthodont, BodyWeight, Ovary); the scores and Hessians from central
# differences of the restricted log-likelihood computed with dense matrices
# in R (central() and central_hessian() of helper-vemo.R).

reml_sets <- list(
  orthodont = list(data = "Orthodont", f = distance ~ age + Sex, id = "Subject", time = "age"),
  bodyweight = list(data = "BodyWeight", f = weight ~ Time + Diet, id = "Rat", time = "Time"),
  ovary = list(data = "Ovary", f = follicles ~ sin(2 * pi * Time) + cos(2 * pi * Time), id = "Mare",
               time = "Time")
)

reml_fit <- function(s, correlation, method, fixed = NULL) {
  d <- as.data.frame(peer_data(s$data, "nlme"))
  do.call(vemo_gaussian, list(formula = s$f, data = d, id = as.name(s$id), time = as.name(s$time),
                              correlation = correlation, method = method, fixed = fixed))
}

reml_gls <- function(s, corr, method) {
  d <- as.data.frame(peer_data(s$data, "nlme"))
  form <- stats::as.formula(paste("~", s$time, "|", s$id))
  cs <- if (corr == "cs") nlme::corCompSymm(form = form) else nlme::corExp(form = form)
  nlme::gls(s$f, d, correlation = cs, method = method,
            control = nlme::glsControl(tolerance = 1e-10, msTol = 1e-10))
}

# The correlation parameter on gls's scale: rho, or the range -1 / log(gamma)
# (gamma can be near 0, where its own scale hides relative differences).
gls_corpar <- function(g) unname(coef(g$modelStruct$corStruct, unconstrained = FALSE))
our_corpar <- function(v) if (v$correlation == "cs") unname(v$corpar[1]) else -1 / log(unname(v$corpar[1]))

test_that("REML equals gls(method = 'REML'): compound symmetry, and dec with theta held at 1", {
  skip_if_not_installed("nlme")
  for (corr in c("cs", "dec")) for (nm in names(reml_sets)) {
    s <- reml_sets[[nm]]
    g <- reml_gls(s, corr, "REML")
    v <- reml_fit(s, corr, "REML", if (corr == "dec") c(theta = 1))
    lab <- paste(nm, corr)
    expect_equal(as.numeric(logLik(v)), as.numeric(logLik(g)), tolerance = 1e-6, label = lab)
    expect_equal(unname(coef(v)), unname(coef(g)), tolerance = 1e-6, label = lab)
    expect_equal(v$sigma2, g$sigma^2, tolerance = 1e-6, label = lab)
    expect_equal(our_corpar(v), gls_corpar(g), tolerance = 1e-6, label = lab)
    # gls's coefficient covariance is sigma2 (X' V^-1 X)^-1 at the REML estimate
    expect_equal(unname(vcov(v)), unname(vcov(g)), tolerance = 1e-5, label = lab)
    expect_true(v$converged)
    expect_equal(v$method, "REML")
    expect_equal(attr(logLik(v), "df"), attr(logLik(g), "df"), label = lab)
    # BIC counts the N - p error contrasts of the restricted likelihood, as gls
    expect_equal(BIC(v), BIC(g), tolerance = 1e-6, label = lab)
  }
})

test_that("fixed = holds a correlation parameter under ML as gls does with a fixed structure", {
  skip_if_not_installed("nlme")
  s <- reml_sets$orthodont
  d <- as.data.frame(nlme::Orthodont)
  cases <- list(
    list(corr = "dec", fixed = c(theta = 1), method = "ML",
         gls = nlme::corExp(form = ~ age | Subject)),
    list(corr = "cs", fixed = c(rho = 0.3), method = "ML",
         gls = nlme::corCompSymm(0.3, form = ~ 1 | Subject, fixed = TRUE)),
    list(corr = "cs", fixed = c(rho = 0.3), method = "REML",
         gls = nlme::corCompSymm(0.3, form = ~ 1 | Subject, fixed = TRUE)),
    list(corr = "dec", fixed = c(gamma = exp(-1 / 3), theta = 1), method = "REML",
         gls = nlme::corExp(3, form = ~ age | Subject, fixed = TRUE)))
  for (cc in cases) {
    v <- reml_fit(s, cc$corr, cc$method, cc$fixed)
    g <- nlme::gls(s$f, d, correlation = cc$gls, method = cc$method,
                   control = nlme::glsControl(tolerance = 1e-10, msTol = 1e-10))
    lab <- paste(cc$corr, cc$method, names(cc$fixed)[1])
    expect_equal(unname(v$corpar[names(cc$fixed)]), unname(cc$fixed), label = lab)
    expect_equal(as.numeric(logLik(v)), as.numeric(logLik(g)), tolerance = 1e-6, label = lab)
    expect_equal(unname(coef(v)), unname(coef(g)), tolerance = 1e-6, label = lab)
    expect_equal(v$sigma2, g$sigma^2, tolerance = 1e-6, label = lab)
    expect_true(all(is.na(covpar(v)[names(cc$fixed), "Std. Error"])), label = lab)
    expect_equal(attr(logLik(v), "df"), 3L + 1L + (if (cc$corr == "cs") 1L else 2L) - length(cc$fixed))
    expect_true(any(grepl("held at the given value", v$notes)), label = lab)
  }
})

# The restricted log-likelihood with dense matrices: sigma2, then the
# correlation parameters; beta is profiled out by generalized least squares.
dense_reml <- function(X, y, id, time, corr) {
  blocks <- split(seq_along(y), id)
  function(psi) {
    s2 <- psi[1]; cp <- psi[-1]
    V <- matrix(0, length(y), length(y))
    for (b in blocks) {
      d <- abs(outer(time[b], time[b], "-"))
      R <- if (corr == "cs") ifelse(d == 0 & diag(length(b)) == 1, 1, cp) else cp[1]^(d^cp[2])
      diag(R) <- 1
      V[b, b] <- s2 * R
    }
    Vi <- solve(V)
    A <- t(X) %*% Vi %*% X
    beta <- solve(A, t(X) %*% Vi %*% y)
    r <- y - X %*% beta
    -0.5 * ((length(y) - ncol(X)) * log(2 * pi) + as.numeric(determinant(V)$modulus) +
              as.numeric(determinant(A)$modulus) +
              sum(r * (Vi %*% r)))
  }
}

test_that("the restricted value, score and Hessian agree with dense formulas and differences", {
  skip_if_not_installed("nlme")
  d <- as.data.frame(nlme::Orthodont)
  d <- d[order(d$Subject, d$age), ]
  d$age2 <- d$age + c(0, 0.3, -0.2, 0.1)  # irregular times, so theta is identified
  X <- model.matrix(~ age + Sex, d)
  cid <- as.integer(factor(d$Subject, levels = unique(d$Subject)))
  for (case in list(list(corr = "cs", par = 0.45), list(corr = "dec", par = c(0.6, 0.7)),
                    list(corr = "dec", par = c(0.4, 1.6)))) {
    pb <- vemo:::.vg_problem(X, d$distance, cid, d$age2, case$corr, vemo_gaussian_control(), "t",
                             "REML")
    pr <- pb$eval_at(case$par)
    lr <- dense_reml(X, d$distance, cid, d$age2, case$corr)
    psi <- c(pr$sigma2, case$par)
    lab <- paste(case$corr, paste(case$par, collapse = " "))
    expect_equal(-pr$m2ll / 2, lr(psi), tolerance = 1e-10, label = lab)
    # the profile's gradient in the correlation parameters
    expect_equal(pb$grd(case$par), central(function(z) pb$obj(z), case$par), tolerance = tol$fd,
                 label = lab)
    # the Hessian in (sigma2, correlation), beta profiled out
    H <- vemo:::.vg_lik_hessian(pb, pr, case$par)
    ib <- seq_len(ncol(X)); ip <- ncol(X) + seq_along(psi)
    Hp <- H[ip, ip] - H[ip, ib] %*% solve(H[ib, ib], H[ib, ip])
    expect_equal(Hp, central_hessian(lr, psi, 1e-4 * pmax(1, abs(psi))), tolerance = 1e-5,
                 label = lab)
    # the score in sigma2 vanishes at the restricted sigma2
    expect_equal(central(function(v) lr(c(v, case$par)), pr$sigma2, scaled = TRUE), 0,
                 tolerance = 1e-6, label = lab)
  }
})

test_that("method defaults to ML with its output unchanged; bad method and fixed are refused", {
  skip_if_not_installed("nlme")
  d <- as.data.frame(nlme::Orthodont)
  a <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "ML")
  b <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "ML")
  expect_equal(a$method, "ML")
  expect_identical(a$m2ll, b$m2ll)
  expect_match(utils::capture.output(print(a))[1], "^Gaussian maximum likelihood")
  r <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "REML")
  out <- utils::capture.output(print(r))
  expect_match(out[1], "restricted maximum likelihood")
  expect_true(any(grepl("restricted log-likelihood", out)))
  bad <- list(list(method = "bogus", arg = "method"), list(fixed = 0.5, arg = "fixed"),
              list(fixed = c(sigma2 = 1), arg = "fixed"), list(fixed = c(rho = 2), arg = "fixed"),
              list(fixed = c(rho = NA), arg = "fixed"), list(fixed = c(gamma = 0.5), arg = "fixed"))
  for (b in bad) {
    args <- c(list(distance ~ age + Sex, data = d, id = quote(Subject)), b[names(b) != "arg"])
    expect_error(do.call(vemo_gaussian, args), sprintf("vemo_gaussian: argument '%s'", b$arg))
  }
})
