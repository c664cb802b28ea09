# The coefficients' model-based covariance of the likelihood fits against
# nlme::gls fitted by maximum likelihood: sigma^2 (X' R^-1 X)^-1 with the
# variance of divisor n - p, under compound symmetry and the exponential
# correlation (the damped exponential with theta held at 1, gls's corExp).
# Indometh with log(time) is a case where the inverse of the whole observed
# information, vcov(type = "observed"), differs from it by more than half.

vcov_sets <- list(
  orthodont = list(data = function() as.data.frame(nlme::Orthodont), f = distance ~ age + Sex, id = "Subject",
                   time = "age"),
  indometh = list(data = function() as.data.frame(datasets::Indometh), f = conc ~ log(time), id = "Subject",
                  time = "time"))

test_that("the coefficients' covariance under ML is gls's, and summary, confint and tidy take it", {
  skip_if_not_installed("nlme")
  for (nm in names(vcov_sets)) for (corr in c("cs", "dec")) {
    s <- vcov_sets[[nm]]
    d <- s$data()
    form <- stats::as.formula(paste("~", s$time, "|", s$id))
    g <- nlme::gls(s$f, d, method = "ML",
                   correlation = if (corr == "cs") nlme::corCompSymm(form = form) else nlme::corExp(form = form),
                   control = nlme::glsControl(tolerance = 1e-12, msTol = 1e-12))
    fit <- function(fixed) do.call(vemo_gaussian, list(formula = s$f, data = d, id = as.name(s$id),
                                                       time = as.name(s$time), correlation = corr, fixed = fixed,
                                                       method = "ML"))
    v <- fit(if (corr == "dec") c(theta = 1))
    lab <- paste(nm, corr)
    # each fit from its own optimiser, and at gls's correlation held
    expect_lt(max_rel_diff(coef(v), coef(g)), 1e-6)
    expect_lt(max_rel_diff(vcov(v), vcov(g)), 1e-5)
    cp <- unname(coef(g$modelStruct$corStruct, unconstrained = FALSE))
    vh <- fit(if (corr == "dec") c(gamma = exp(-1 / cp), theta = 1) else c(rho = cp))
    expect_lt(max_rel_diff(vcov(vh), vcov(g)), 1e-6)
    se <- sqrt(diag(vcov(g)))
    expect_equal(unname(summary(v)$coefficients[, "Std. Error"]), unname(se), tolerance = 1e-6, label = lab)
    expect_equal(unname(confint(v)), unname(confint(g)), tolerance = 1e-6, label = lab)
    if (requireNamespace("broom", quietly = TRUE))
      expect_equal(generics::tidy(v)$std.error, unname(se), tolerance = 1e-6, label = lab)
    expect_output(print(summary(v)), "standard errors from the generalized least-squares information")
  }
  # the observed information's inverse, kept as type = "observed"
  s <- vcov_sets$indometh
  v <- vemo_gaussian(s$f, s$data(), id = Subject, time = time, correlation = "dec", fixed = c(theta = 1), method = "ML")
  ratio <- sqrt(diag(vcov(v, type = "observed")) / diag(vcov(v)))
  expect_true(all(ratio > 1.4))
  expect_identical(dimnames(vcov(v, type = "observed")), dimnames(vcov(v)))
  expect_error(vcov(v, type = "expected"), "^vcov.vemo_gaussian: argument 'type' must be one of")
})

test_that("the bivariate fit's coefficients' covariance is (X' V^-1 X)^-1 at its fitted covariance", {
  skip_if_not_installed("nlme")
  # its expected information has no cross terms in beta and the covariance
  # parameters, so the inverse's beta block is already that of GLS
  px <- as.data.frame(nlme::Pixel)
  f <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day, method = "ML")
  A <- Reduce(`+`, lapply(vemo:::.vb_pieces(f), function(pc) crossprod(pc$X, solve(pc$V, pc$X))))
  expect_lt(max_rel_diff(vcov(f), solve(A)), 1e-10)
})
