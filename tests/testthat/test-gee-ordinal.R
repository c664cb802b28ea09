# vemo(family = "cumulative"): ordered responses by cumulative-link
# estimating equations.

# Clusters of ordered responses whose margins follow the cumulative logit
# model exactly (latent logistic errors made dependent within a cluster
# through correlated normals), so that the marginal slopes are known.
ord_sim <- function(n_cl, m, beta = c(1, -0.5), zeta = c(-1, 0.3, 1.5), rho = 0.5, seed = 1) {
  set.seed(seed)
  id <- rep(seq_len(n_cl), each = m)
  n <- n_cl * m
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  g <- factor(sample(c("a", "b", "c"), n, TRUE))
  z <- sqrt(rho) * rep(rnorm(n_cl), each = m) + sqrt(1 - rho) * rnorm(n)
  lat <- beta[1] * x1 + beta[2] * x2 + stats::qlogis(stats::pnorm(z))
  y <- cut(lat, c(-Inf, zeta, Inf), labels = c("low", "mid", "high", "top"), ordered_result = TRUE)
  data.frame(y, x1, x2, g, id)
}

ord_d <- ord_sim(120, 3)

test_that("under independence the fit is polr's, with its cluster-robust and model-based covariances", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("sandwich")
  for (lk in c("logit", "probit", "cloglog")) {
    m <- c(logit = "logistic", probit = "probit", cloglog = "cloglog")[[lk]]
    pf <- MASS::polr(y ~ x1 + x2 + g, data = ord_d, method = m, Hess = TRUE,
                     control = list(reltol = 1e-15, maxit = 1000))
    f <- vemo(y ~ x1 + x2 + g, data = ord_d, id = id, family = cumulative(lk),
              control = vemo_control(tol = 1e-10))
    expect_equal(coef(f), c(coef(pf), pf$zeta), tolerance = 1e-6, label = lk)
    expect_lt(max(abs(vcov(f) - sandwich::vcovCL(pf, cluster = ~ id, type = "HC0", cadjust = FALSE))), 1e-6)
    expect_lt(max(abs(vcov(f, type = "naive") - vcov(pf))), 1e-6)
    expect_lt(max(abs(predict(f, type = "prob") - fitted(pf))), 1e-6)
    expect_equal(predict(f, newdata = ord_d[5:9, ], type = "link"), pf$lp[5:9], tolerance = 1e-6,
                 ignore_attr = TRUE)
  }
  # the name and the constructor are the logit model
  f1 <- vemo(y ~ x1, data = ord_d, id = id, family = "cumulative")
  f2 <- vemo(y ~ x1, data = ord_d, id = id, family = cumulative)
  expect_identical(coef(f1), coef(f2))
  # a plain factor is taken in the order of its levels
  d2 <- ord_d
  d2$y <- factor(d2$y, ordered = FALSE)
  expect_identical(coef(vemo(y ~ x1, data = d2, id = id, family = "cumulative")), coef(f1))
})

test_that("the compiled pass's derivative is minus the difference quotient of its estimating function", {
  # unsorted clusters of different sizes, an offset, every link, alpha of both signs
  set.seed(3)
  sizes <- c(1L, 4L, 2L, 3L)
  n <- sum(sizes)
  X <- cbind(rnorm(n), rbinom(n, 1, 0.5))
  e <- list(n = n, p = 2L, k = 3L, nc = length(sizes), sizes = sizes, y = sample(1:4, n, TRUE), X = X,
            off = rnorm(n, sd = 0.2), has_off = TRUE, threads = 1L)
  th <- c(-1, 0.2, 1.1, 0.5, -0.3)
  for (link in 1:3) for (alpha in c(0, 0.3, -0.2)) {
    e$link <- link
    s <- vemo:::gee_ordinal_pass(e, th, alpha, jac = TRUE, scores = TRUE)
    num <- vapply(seq_along(th), function(j) {
      h <- 1e-5 * c(1, -1)
      u <- lapply(h, function(hh) vemo:::gee_ordinal_pass(e, replace(th, j, th[j] + hh), alpha)$u)
      (u[[1]] - u[[2]]) / (2e-5)
    }, numeric(length(th)))
    expect_lt(max(abs(s$jac + num)), 1e-7 * max(1, abs(num)))
    expect_equal(colSums(s$scores), s$u, tolerance = 1e-12)
    expect_equal(s$info, t(s$info))
  }
  # thresholds out of order: no positive probabilities, no sums
  expect_null(vemo:::gee_ordinal_pass(e, c(1, 0, 2, 0, 0), 0))
})

test_that("an exchangeable fit recovers known slopes and a positive correlation", {
  d <- ord_sim(600, 4, rho = 0.6, seed = 7)
  fe <- vemo(y ~ x1 + x2, data = d, id = id, family = "cumulative", corstr = "exchangeable")
  fi <- vemo(y ~ x1 + x2, data = d, id = id, family = "cumulative")
  expect_true(fe$converged)
  expect_gt(fe$alpha, 0.1)
  se <- sqrt(diag(vcov(fe)))
  truth <- c(x1 = 1, x2 = -0.5, "low|mid" = -1, "mid|high" = 0.3, "high|top" = 1.5)
  expect_true(all(abs(coef(fe) - truth) < 4 * se))
  expect_equal(unname(coef(fe)[1:2]), c(1, -0.5), tolerance = 0.1)
  # clusters of one row leave nothing to estimate the correlation from
  d1 <- d[!duplicated(d$id), ]
  f1 <- vemo(y ~ x1 + x2, data = d1, id = id, family = "cumulative", corstr = "exchangeable")
  expect_identical(f1$alpha, 0)
  expect_equal(coef(f1), coef(vemo(y ~ x1 + x2, data = d1, id = id, family = "cumulative")))
  # the order of the rows does not matter
  sh <- d[sample(nrow(d)), ]
  expect_equal(coef(vemo(y ~ x1 + x2, data = sh, id = id, family = "cumulative", corstr = "exchangeable")),
               coef(fe), tolerance = 1e-8)
  expect_equal(QIC(fi, fe)$corstr, c("independence", "exchangeable"))
})

test_that("the methods: summary, confint, anova, drop1, predict, QIC and tidy", {
  f <- vemo(y ~ x1 + g, data = ord_d, id = id, family = "cumulative", corstr = "exchangeable")
  se <- sqrt(diag(vcov(f)))
  tab <- coef(summary(f))
  expect_equal(tab[, "Robust S.E."], se)
  expect_equal(tab[, "Naive S.E."], sqrt(diag(vcov(f, type = "naive"))))
  expect_output(expect_identical(print(f), f), "exchangeable")
  expect_output(s <- print(summary(f)), "Thresholds")
  expect_s3_class(s, "summary.vemo_ordinal")
  ci <- confint(f, "x1", level = 0.9)
  expect_equal(unname(ci[1, ]), unname(coef(f)["x1"] + c(-1, 1) * qnorm(0.95) * se["x1"]))
  a <- anova(f)
  expect_equal(a["x1", "Chisq"], unname((coef(f)["x1"] / se["x1"])^2))
  expect_equal(a["g", "Df"], 2)
  expect_equal(drop1(f)[c("x1", "g"), "Chisq"], a[c("x1", "g"), "Chisq"])
  pr <- predict(f, newdata = data.frame(x1 = c(-2, 0, 2), g = c("a", "c", "b")))
  expect_equal(rowSums(pr), rep(1, 3))
  expect_identical(colnames(pr), levels(ord_d$y))
  expect_true(all(diff(pr[, "top"]) > 0))  # a positive slope moves mass up
  cls <- predict(f, newdata = data.frame(x1 = c(-3, 3), g = "a"), type = "class")
  expect_identical(as.character(cls), c("low", "top"))
  expect_true(is.ordered(cls))
  expect_equal(predict(f, type = "cum.prob")[, 3], 1 - predict(f)[, 4])
  q <- QIC(f)
  expect_named(q, c("QIC", "QICu", "CIC", "RJ"))
  expect_equal(unname(q["QIC"] - q["QICu"]), unname(2 * (q["CIC"] - length(coef(f)))))
  skip_if_not_installed("broom")
  td <- broom::tidy(f, conf.int = TRUE)
  expect_identical(td$term, names(coef(f)))
  expect_identical(td$coef.type, rep(c("coefficient", "scale"), c(3, 3)))
  expect_equal(td$std.error, unname(se))
  # augment: the most probable level of each row, NA where the fit left a row out
  d2 <- ord_d
  d2$x1[5] <- NA
  f2 <- vemo(y ~ x1 + g, data = d2, id = id, family = "cumulative")
  au <- broom::augment(f2, data = d2)
  expect_identical(nrow(au), nrow(d2))
  expect_true(is.na(au$.fitted[5]))
  expect_identical(as.character(au$.fitted[-5]), as.character(predict(f2, type = "class")))
  expect_identical(as.character(broom::augment(f2, newdata = d2[1:3, ])$.fitted),
                   as.character(predict(f2, d2[1:3, ], type = "class")))
  # what has no meaning for an ordered response says so
  expect_error(residuals(f), "residuals.vemo_ordinal: an ordered response has no residuals")
  expect_error(plot(f), "plot.vemo_ordinal: there are no diagnostic plots")
})

test_that("the QIC of an independence fit starts from polr's log-likelihood", {
  skip_if_not_installed("MASS")
  pf <- MASS::polr(y ~ x1 + x2, data = ord_d, control = list(reltol = 1e-15))
  f <- vemo(y ~ x1 + x2, data = ord_d, id = id, family = "cumulative", control = vemo_control(tol = 1e-10))
  expect_equal(unname(QIC(f)["QICu"]), -2 * as.numeric(logLik(pf)) + 2 * 5, tolerance = 1e-8)
})

test_that("marginal means follow emmeans' protocol of cumulative-link models", {
  skip_if_not_installed("emmeans")
  skip_if_not_installed("MASS")
  pf <- MASS::polr(y ~ x1 + g, data = ord_d, Hess = TRUE, control = list(reltol = 1e-15))
  f <- vemo(y ~ x1 + g, data = ord_d, id = id, family = "cumulative", control = vemo_control(tol = 1e-10))
  for (mode in c("latent", "linear.predictor", "prob", "mean.class")) {
    a <- as.data.frame(emmeans::emmeans(f, ~ g, mode = mode, vcov.type = "naive"))
    b <- as.data.frame(emmeans::emmeans(pf, ~ g, mode = mode))
    expect_equal(a[[ncol(a) - 4L]], b[[ncol(b) - 4L]], tolerance = 1e-5, label = mode)
    expect_equal(a$SE, b$SE, tolerance = 1e-4, label = mode)
  }
  # the robust covariance is the default
  r <- as.data.frame(emmeans::emmeans(f, ~ g))
  expect_equal(r$SE, as.data.frame(emmeans::emmeans(f, ~ g, vcov.type = "robust"))$SE)
  expect_false(isTRUE(all.equal(r$SE, as.data.frame(emmeans::emmeans(f, ~ g, vcov.type = "naive"))$SE)))
})

test_that("what the ordinal fit does not take is refused by name", {
  d <- ord_d
  d$num <- as.integer(d$y)
  d$one <- factor(rep("a", nrow(d)))
  cases <- list(
    list(quote(vemo(y ~ x1, data = d, id = id, family = "cumulative", corstr = "ar1")), "corstr"),
    list(quote(vemo(y ~ x1, data = d, id = id, family = "cumulative", weights = x2)), "weights"),
    list(quote(vemo(y ~ x1, data = d, id = id, family = "cumulative", R = diag(3))), "R"),
    list(quote(vemo(y ~ x1, data = d, id = id, family = "cumulative", alpha = 0.2, fix.alpha = TRUE)), "alpha"),
    list(quote(vemo(y ~ x1, data = d, id = id, family = "cumulative", scale.fix = TRUE)), "scale.fix"),
    list(quote(vemo(y ~ x1, data = d, id = id, family = "cumulative", dropout = ~ x1)), "dropout"),
    list(quote(vemo(y ~ x1, data = function(i) NULL, id = id, family = "cumulative")), "data"),
    list(quote(vemo(num ~ x1, data = d, id = id, family = "cumulative")), "formula"),
    list(quote(vemo(one ~ x1, data = d, id = id, family = "cumulative")), "formula"),
    list(quote(vemo(y ~ x1 - 1, data = d, id = id, family = "cumulative")), "formula"),
    list(quote(vemo(y ~ x1 + I(2 * x1), data = d, id = id, family = "cumulative")), "formula"),
    list(quote(vemo(y ~ x1, data = d, family = "cumulative")), "id"),
    list(quote(vemo(y ~ x1, data = d, id = id, family = "cumulative", start = 1:2)), "start"),
    list(quote(vemo(y ~ x1, data = d, id = id, family = cumulative("identity"))), "link"))
  for (cs in cases)
    expect_error(eval(cs[[1]]), sprintf("'%s'", cs[[2]]), label = deparse(cs[[1]])[1])
  f <- vemo(y ~ x1, data = d, id = id, family = "cumulative")
  expect_error(vcov(f, type = "md"), "'type'")
  expect_error(predict(f, type = "response"), "'type'")
  expect_error(anova(f, f), "one fit")
  expect_error(logLik(f), "QIC")
})

test_that("an offset shifts eta in the fit and in new rows, by formula or by argument", {
  skip_if_not_installed("MASS")
  d <- ord_d
  d$o <- 0.3 * d$x2
  pf <- MASS::polr(y ~ x1 + offset(o), data = d, control = list(reltol = 1e-15))
  f1 <- vemo(y ~ x1 + offset(o), data = d, id = id, family = "cumulative", control = vemo_control(tol = 1e-10))
  f2 <- vemo(y ~ x1, data = d, id = id, offset = o, family = "cumulative", control = vemo_control(tol = 1e-10))
  expect_equal(coef(f1), c(coef(pf), pf$zeta), tolerance = 1e-6)
  expect_equal(coef(f2), coef(f1))
  nd <- d[1:4, ]
  expect_equal(predict(f1, nd), predict(f2, nd))
  # new rows take the offset as the fit's rows do (polr's fitted values)
  expect_equal(predict(f1, nd), fitted(pf)[1:4, ], tolerance = 1e-6, ignore_attr = TRUE)
  expect_equal(predict(f2), fitted(pf), tolerance = 1e-6, ignore_attr = TRUE)
})

test_that("rows: missing values, subset, levels no row takes, separation", {
  d <- ord_d
  d$y[3] <- NA
  d$x1[7] <- NA
  f <- vemo(y ~ x1, data = d, id = id, family = "cumulative", na.action = na.exclude)
  expect_identical(nobs(f), nrow(d) - 2L)
  p <- predict(f)
  expect_identical(dim(p), c(nrow(d), 4L))
  expect_true(all(is.na(p[c(3, 7), ])) && !anyNA(p[-c(3, 7), ]))
  expect_true(is.finite(QIC(f)[["QIC"]]))
  expect_equal(coef(f), coef(vemo(y ~ x1, data = d[-c(3, 7), ], id = id, family = "cumulative")))
  expect_identical(nobs(vemo(y ~ x1, data = ord_d, id = id, family = "cumulative", subset = id <= 60)), 180L)
  # a level no row takes is dropped: three levels, two thresholds
  d2 <- ord_d
  d2$y[d2$y == "mid"] <- "high"
  f2 <- vemo(y ~ x1, data = d2, id = id, family = "cumulative")
  expect_identical(f2$levels, c("low", "high", "top"))
  expect_named(coef(f2), c("x1", "low|high", "high|top"))
  # a covariate that orders the levels exactly has no finite estimate
  d3 <- ord_d
  d3$y <- cut(d3$x1, c(-Inf, -1, 0, 1, Inf), ordered_result = TRUE)
  expect_error(vemo(y ~ x1, data = d3, id = id, family = "cumulative"), "^vemo: .*separate")
})
