# The standard accessors of the three fits against glm and lm on the same
# data: an independence fit of vemo() is glm's fit, and a likelihood fit's
# design, family and residual degrees of freedom are lm's.

skip_if_not_installed("MASS")
skip_if_not_installed("nlme")

epil <- MASS::epil
orth <- as.data.frame(nlme::Orthodont)
ctl <- vemo_control(tol = 1e-12, maxit = 100L)

# formula, family, data (with weights) as glm and vemo take them
glm_cases <- list(
  list(name = "poisson", form = y ~ lbase + trt + lage, fam = poisson, data = epil, id = "subject",
       w = NULL),
  list(name = "binomial with totals", form = cbind(y, 20 - y) ~ lbase + trt, fam = binomial,
       data = transform(epil, y = pmin(y, 20)), id = "subject", w = NULL),
  list(name = "gaussian weighted", form = distance ~ age + Sex, fam = gaussian, data = orth,
       id = "Subject", w = rep(c(1, 2, 0.5), 36)),
  list(name = "Gamma", form = distance ~ age, fam = Gamma, data = orth, id = "Subject", w = NULL)
)

fit_pair <- function(cs) {
  d <- cs$data
  d$.id <- d[[cs$id]]
  d$.w <- if (is.null(cs$w)) rep(1, nrow(d)) else cs$w
  list(v = vemo(cs$form, data = d, id = .id, family = cs$fam, weights = .w, control = ctl),
       g = glm(cs$form, data = d, family = cs$fam, weights = .w, control = list(epsilon = 1e-14)))
}

test_that("an independence fit's accessors equal glm's", {
  for (cs in glm_cases) {
    p <- fit_pair(cs)
    v <- p$v; g <- p$g
    expect_equal(model.matrix(v), model.matrix(g), ignore_attr = TRUE, label = cs$name)
    expect_identical(colnames(model.matrix(v)), colnames(model.matrix(g)))
    expect_identical(family(v)$family, family(g)$family)
    expect_identical(family(v)$link, family(g)$link)
    expect_equal(unname(weights(v)), unname(weights(g)), tolerance = tol$rounding)
    # observations less coefficients, as glm's (summary() chooses its own reference)
    expect_identical(df.residual(v), v$df.residual)
    expect_identical(v$df.residual, df.residual(g))
    expect_identical(nobs(v), nobs(g))
    expect_identical(attr(terms(v), "term.labels"), attr(terms(g), "term.labels"))
    expect_equal(formula(v), formula(g), ignore_attr = TRUE)
    expect_identical(dim(model.frame(v))[1], dim(model.frame(g))[1])
    for (type in c("pearson", "response", "working"))
      expect_equal(unname(residuals(v, type)), unname(residuals(g, type)), tolerance = 1e-8,
                   label = paste(cs$name, type))
  }
})

test_that("augment()'s deviance residuals equal glm's, weights and totals included", {
  skip_if_not_installed("generics")
  for (cs in glm_cases) {
    p <- fit_pair(cs)
    expect_equal(generics::augment(p$v, type.residuals = "deviance")$.resid,
                 unname(residuals(p$g, "deviance")), tolerance = 1e-8, label = cs$name)
  }
  # any working correlation: they square to the family's deviance and keep their sign
  v <- vemo(y ~ lbase + trt, data = epil, id = subject, family = poisson, corstr = "exchangeable")
  r <- generics::augment(v)$.resid
  mu <- fitted(v)
  expect_equal(sum(r^2), sum(poisson()$dev.resids(epil$y, mu, 1)), tolerance = tol$rounding)
  expect_identical(sign(r), unname(sign(epil$y - mu)))
})

test_that("na.exclude pads the weights as glm does; the design and frame keep the rows used", {
  d <- epil
  d$lbase[c(3, 50)] <- NA
  v <- vemo(y ~ lbase + trt, data = d, id = subject, family = poisson, na.action = na.exclude)
  g <- glm(y ~ lbase + trt, data = d, family = poisson, na.action = na.exclude)
  expect_length(weights(v), nrow(d))
  expect_identical(unname(which(is.na(weights(v)))), c(3L, 50L))
  expect_equal(unname(weights(v)), unname(weights(g)))
  expect_identical(nrow(model.matrix(v)), nrow(d) - 2L)
  expect_identical(rownames(model.frame(v)), rownames(model.frame(g)))
  skip_if_not_installed("generics")
  expect_equal(generics::augment(v)$.resid, unname(residuals(g, "deviance"))[-c(3, 50)], tolerance = 1e-8)
})

test_that("the likelihood fits' accessors are those of the Gaussian linear model", {
  # a subject effect and noise: the bivariate fit has a proper maximum
  bd <- local({
    set.seed(1)
    d <- expand.grid(t = 0:3, series = c("a", "b"), subj = 1:15)
    d$y <- ifelse(d$series == "a", 1 + 0.5 * d$t, -1 + 0.2 * d$t) + rep(rnorm(15), each = 8) + rnorm(nrow(d))
    d
  })
  fits <- list(
    list(f = vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, time = age,
                           correlation = "dec", method = "ML"), l = lm(distance ~ age + Sex, data = orth)),
    list(f = vemo_bivariate(y ~ 0 + series + series:t, data = bd, id = subj, series = series, time = t, method = "ML"),
         l = lm(y ~ 0 + series + series:t, data = bd)))
  for (p in fits) {
    f <- p$f; l <- p$l
    expect_equal(model.matrix(f), model.matrix(l), ignore_attr = TRUE)
    expect_identical(family(f)$family, "gaussian")
    expect_identical(family(f)$link, "identity")
    expect_null(weights(f))
    expect_identical(df.residual(f), df.residual(l))
    expect_identical(nrow(model.frame(f)), nrow(model.frame(l)))
    expect_identical(attr(terms(f), "term.labels"), attr(terms(l), "term.labels"))
    # Gaussian family: the deviance residuals are y - fitted
    expect_equal(unname(residuals(f, type = "deviance")),
                 unname(sign(residuals(f)) * sqrt(gaussian()$dev.resids(model.response(model.frame(l)),
                                                                         fitted(f), 1))),
                 tolerance = tol$rounding)
  }
})
