# The fit keeps its per-row vectors once and without names, and the model
# frame only with model = TRUE; every method gives the same results either
# way, the frame rebuilt from the call.

test_that("a default fit is at most 1.2 times the size of its data", {
  set.seed(1)
  k <- 20000L
  id <- rep(seq_len(k), each = 4L)
  x1 <- rnorm(4L * k)
  x2 <- rep(rbinom(k, 1L, 0.5), each = 4L)
  d <- data.frame(id = id, y = rbinom(4L * k, 1L, plogis(-0.5 + 0.5 * x1 + 0.5 * x2 + rnorm(k)[id])),
                  x1 = x1, x2 = x2)
  fit <- vemo(y ~ x1 + x2, data = d, id = id, family = binomial, corstr = "exchangeable")
  ds <- as.numeric(object.size(d))
  expect_lte(as.numeric(object.size(fit)) / ds, 1.2)
  expect_null(fit$model)
  expect_null(unclass(fit)$fitted.values)
  expect_null(unclass(fit)$row_names)
  kept <- update(fit, model = TRUE)
  expect_identical(kept$model, model.frame(fit))
})

lean_data <- function() {
  set.seed(3)
  d <- data.frame(id = rep(1:40, each = 4), t = rep(0:3, 40), x = rnorm(160),
                  g = factor(sample(c("a", "b", "c"), 160, TRUE)), w = runif(160, 0.5, 2))
  d$y <- rbinom(160, 1, plogis(0.3 * d$x))
  d$x[5] <- NA
  d
}

# every method of a fit, as values (plot: that it draws)
lean_methods <- function(f, f2) {
  out <- list(print = capture.output(print(f)), summary = capture.output(summary(f)),
              vcov = lapply(c("robust", "naive", "df", "md", "kc", "fg", "mbn", "jackknife", "jackknife1"),
                            function(t) vcov(f, type = t)),
              anova = anova(f), anova2 = anova(f, f2), confint = confint(f), predict = predict(f),
              predict_se = predict(f, type = "response", se.fit = TRUE),
              predict_new = predict(f, newdata = lean_data()[1:5, ]),
              residuals = lapply(c("response", "pearson", "working", "deviance"),
                                 function(t) residuals(f, type = t)),
              fitted = fitted(f), weights = weights(f), QIC = QIC(f), nobs = nobs(f),
              model.frame = model.frame(f), model.matrix = model.matrix(f), update = coef(f2),
              per_row = list(f$fitted.values, f$prior.weights, f$offset, f[["fitted.values"]]))
  if (requireNamespace("broom", quietly = TRUE))
    out$broom <- list(broom::tidy(f), broom::glance(f), broom::augment(f))
  if (requireNamespace("emmeans", quietly = TRUE))
    out$emmeans <- summary(emmeans::emmeans(f, ~ g))
  if (requireNamespace("sandwich", quietly = TRUE))
    out$sandwich <- list(sandwich::estfun(f), sandwich::bread(f))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(f)
  out
}

test_that("every method gives the same with model = FALSE (the default) and model = TRUE", {
  d <- lean_data()
  # unit weights and none; automatic row names, and names the data set
  cases <- list(list(d = d, w = NULL), list(d = d, w = quote(w)),
                list(d = `rownames<-`(d, paste0("r", seq_len(nrow(d)))), w = NULL))
  for (cs in cases) {
    dd <- cs$d
    f <- eval(bquote(vemo(y ~ x + g, data = dd, id = id, time = t, family = binomial, corstr = "ar1",
                          na.action = na.exclude, weights = .(cs$w))))
    m <- update(f, model = TRUE)
    a <- lean_methods(f, update(f, . ~ . - g))
    m2 <- update(m, . ~ . - g)
    m$call <- f$call  # the printed call aside
    b <- lean_methods(m, m2)
    for (k in names(a)) expect_identical(a[[k]], b[[k]], label = k)
    # the rows are named by the data's row names, the dropped row padded
    expect_identical(names(fitted(f)), rownames(dd))
    expect_identical(names(residuals(f, type = "pearson")), rownames(dd))
  }
})

test_that("the frame is rebuilt where the call was made, and refused when the data changed", {
  fit_in <- function(model = FALSE) {
    local_d <- lean_data()
    vemo(y ~ x, data = local_d, id = id, family = binomial, corstr = "exchangeable", model = model)
  }
  f <- fit_in()
  expect_identical(dim(model.frame(f)), c(159L, 3L))
  expect_identical(vcov(f, type = "md"), vcov(fit_in(TRUE), type = "md"))
  d <- lean_data()
  g <- vemo(y ~ x, data = d, id = id, family = binomial)
  d <- d[1:100, ]
  expect_error(model.frame(g), "model.frame.vemo: the data of the fit's call give 99 rows where the fit had 159")
  expect_error(vcov(g, type = "jackknife"), "model = TRUE")
  # what needs no frame still works
  expect_identical(length(fitted(g)), 159L)
  expect_true(is.matrix(vcov(g)))
})
