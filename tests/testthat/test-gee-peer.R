# Independence and exchangeable fits against the peer package gee
# (gee::gee with tol = 1e-10) on three real data sets with different families.

gee_compare <- function(formula, data, id, famcode, family, corstr) {
  x <- model.matrix(formula, data)
  y <- model.response(model.frame(formula, data))
  fit <- vemo_engine_fit(x, y, data[[id]], family = famcode, corstr = corstr,
                         tol = 1e-10, maxit = 100L)
  data$.cluster <- data[[id]]
  peer <- suppressMessages(gee::gee(formula, id = .cluster, data = data, family = family,
                                    corstr = c("independence", "exchangeable")[corstr],
                                    tol = 1e-10, maxiter = 100, silent = TRUE))
  utils::capture.output(NULL)
  c(coefficients = max_rel_diff(fit$coefficients, coef(peer)),
    alpha = abs(fit$alpha - peer$working.correlation[1, 2]),
    scale = max_rel_diff(fit$scale, peer$scale),
    naive = max_rel_diff(fit$naive_var, peer$naive.variance),
    robust = max_rel_diff(fit$robust_var, peer$robust.variance))
}

peer_cases <- function() {
  o <- orthodont_sorted()
  ohio <- peer_data("ohio", "geepack")
  epil <- peer_data("epil", "MASS")
  list(
    list("Orthodont, gaussian", distance ~ age + Sex, o, "id", 1L, gaussian),
    list("ohio, binomial", resp ~ age + smoke, ohio, "id", 2L, binomial),
    list("epil, poisson", y ~ lbase + trt + lage + V4, epil, "subject", 3L, poisson)
  )
}

test_that("codes 1 and 2 agree with gee at convergence", {
  skip_if_not_installed("gee")
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  skip_if_not_installed("nlme")
  for (case in peer_cases()) for (corstr in 1:2) {
    d <- utils::capture.output(
      diffs <- gee_compare(case[[2]], case[[3]], case[[4]], case[[5]], case[[6]], corstr))
    # alpha is compared absolutely (0 for independence); the rest relative
    # to the largest element
    expect_true(all(diffs < tol$gee_engine), info = paste(case[[1]], corstr, format(diffs)))
  }
})
