# Methods of vemo fits.  Expected values are worked in R from the fit's own
# coefficients and covariances (Wald statistics, delta method, residual
# definitions of glm).

fgee_epil_fit <- function(corstr = "exchangeable")
  vemo(y ~ lbase + trt + lage + V4, data = peer_data("epil", "MASS"), id = subject,
       family = poisson, corstr = corstr)

test_that("print and summary show the fit and return their argument invisibly", {
  skip_if_not_installed("MASS")
  f <- fgee_epil_fit()
  out <- capture.output(res <- withVisible(print(f)))
  expect_false(res$visible)
  expect_identical(res$value, f)
  txt <- paste(out, collapse = "\n")
  expect_match(txt, "Family: poisson \\(link log\\)")
  expect_match(txt, "exchangeable")
  expect_match(txt, "Working correlation: alpha =")
  expect_match(txt, "236 in 59 clusters")  # epil (MASS): 236 rows, 59 subjects
  expect_match(txt, "Converged after")
  s <- summary(f)
  tab <- coef(s)
  expect_equal(colnames(tab), c("Estimate", "Naive S.E.", "Robust S.E.", "Robust z", "Pr(>|z|)"))
  expect_equal(tab[, "Robust S.E."], sqrt(diag(vcov(f))))
  expect_equal(tab[, "Naive S.E."], sqrt(diag(vcov(f, type = "naive"))))
  expect_equal(tab[, "Robust z"], coef(f) / sqrt(diag(vcov(f))))
  expect_equal(tab[, "Pr(>|z|)"], 2 * pnorm(-abs(tab[, "Robust z"])))
  out <- capture.output(res <- withVisible(print(s)))
  expect_false(res$visible)
  txt <- paste(out, collapse = "\n")
  for (what in c("Robust S.E.", "Scale:", "Working correlation", "QIC:", "Converged after"))
    expect_match(txt, what, fixed = TRUE)
  # unstructured: the working correlation printed as a matrix by time
  o <- as.data.frame(nlme::Orthodont)
  u <- vemo(distance ~ age, data = o, id = Subject, time = age, corstr = "unstructured")
  expect_match(paste(capture.output(print(u)), collapse = "\n"), "unstructured, by time")
  expect_match(paste(capture.output(print(vemo(distance ~ age, data = o, id = Subject,
                                               scale.fix = TRUE))), collapse = "\n"),
               "Scale: fixed at 1")
})

test_that("coef, vcov, confint and nobs", {
  skip_if_not_installed("MASS")
  f <- fgee_epil_fit()
  expect_equal(names(coef(f)), c("(Intercept)", "lbase", "trtprogabide", "lage", "V4"))
  expect_identical(vcov(f), vcov(f, type = "robust"))
  expect_false(isTRUE(all.equal(vcov(f), vcov(f, type = "naive"))))
  expect_error(vcov(f, type = "sandwich"))
  expect_true(isSymmetric(vcov(f)))
  ci <- confint(f, level = 0.9)
  expect_equal(colnames(ci), c("5 %", "95 %"))
  se <- sqrt(diag(vcov(f)))
  expect_equal(ci[, 2], coef(f) + qnorm(0.95) * se)
  expect_equal(confint(f, "lbase"), confint(f)["lbase", , drop = FALSE])
  expect_equal(confint(f, 2), confint(f)["lbase", , drop = FALSE])
  expect_error(confint(f, "nosuch"), "'parm'")
  expect_error(confint(f, level = 2), "'level'")
  expect_equal(nobs(f), 236L)  # the rows of epil (MASS)
})

test_that("residuals of each type follow their definitions", {
  skip_if_not_installed("MASS")
  d <- peer_data("epil", "MASS")
  d$w <- rep(1:2, length.out = nrow(d))
  f <- vemo(y ~ lbase + trt, data = d, id = subject, family = poisson, weights = w,
            corstr = "exchangeable")
  mu <- fitted(f)
  eta <- log(mu)
  expect_equal(residuals(f), d$y - mu, ignore_attr = TRUE)
  expect_equal(residuals(f, "pearson"), (d$y - mu) * sqrt(d$w) / sqrt(mu), ignore_attr = TRUE)
  expect_equal(residuals(f, "working"), (d$y - mu) / mu, ignore_attr = TRUE)
  expect_equal(residuals(f, "deviance"),
               sign(d$y - mu) * sqrt(poisson()$dev.resids(d$y, mu, d$w)), ignore_attr = TRUE)
  # independence with glm's definitions
  g <- glm(y ~ lbase + trt, family = poisson, data = d, weights = w)
  fi <- vemo(y ~ lbase + trt, data = d, id = subject, family = poisson, weights = w,
             control = vemo_control(tol = 1e-12))
  for (type in c("response", "pearson", "working", "deviance"))
    expect_equal(residuals(fi, type), residuals(g, type), tolerance = 1e-8, label = type)
})

test_that("predict gives link and response scales with robust standard errors", {
  skip_if_not_installed("MASS")
  d <- peer_data("epil", "MASS")
  d$lt <- log(d$period + 1)
  f <- vemo(y ~ lbase + trt + lage, data = d, id = subject, family = poisson,
            corstr = "exchangeable", offset = lt)
  expect_equal(predict(f), log(fitted(f)))
  expect_equal(predict(f, type = "response"), fitted(f))
  nd <- d[c(5, 50, 120), ]
  p <- predict(f, nd, se.fit = TRUE)
  X <- model.matrix(~ lbase + trt + lage, nd)
  expect_equal(unname(p$fit), unname(drop(X %*% coef(f)) + nd$lt))
  expect_equal(unname(p$se.fit), unname(sqrt(diag(X %*% vcov(f) %*% t(X)))))
  pr <- predict(f, nd, type = "response", se.fit = TRUE)
  expect_equal(pr$fit, exp(p$fit))
  expect_equal(pr$se.fit, exp(p$fit) * p$se.fit)
  expect_equal(predict(f, nd), predict(f)[rownames(nd)])
  # factor levels of new data are matched to the fit's
  nd2 <- data.frame(lbase = 0, lage = 0, trt = factor("progabide", levels = c("placebo", "progabide")), lt = 0)
  expect_equal(unname(predict(f, nd2)), unname(sum(coef(f)[c(1, 3)])))
  expect_error(predict(f, newdata = 1:3), "'newdata'")
})

test_that("update refits with changed arguments", {
  skip_if_not_installed("MASS")
  epil <- peer_data("epil", "MASS")
  f <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject, family = poisson,
            corstr = "exchangeable")
  g <- update(f, . ~ . - V4)
  expect_equal(names(coef(g)), c("(Intercept)", "lbase", "trtprogabide", "lage"))
  expect_equal(g$corstr, "exchangeable")
  h <- update(f, corstr = "independence")
  expect_equal(h$alpha, 0)
  expect_equal(coef(h), coef(fgee_epil_fit(corstr = "independence")))
})

test_that("anova gives robust Wald tests per term and between nested fits", {
  skip_if_not_installed("MASS")
  d <- peer_data("epil", "MASS")
  d$agegrp <- cut(d$age, c(0, 25, 30, 50))
  f <- vemo(y ~ lbase + trt + agegrp, data = d, id = subject, family = poisson,
            corstr = "exchangeable")
  a <- anova(f)
  expect_s3_class(a, "anova")
  expect_equal(rownames(a), c("lbase", "trt", "agegrp"))
  expect_equal(a$Df, c(1, 1, 2))
  b <- coef(f); V <- vcov(f)
  cols <- c("agegrp(25,30]", "agegrp(30,50]")
  w <- drop(t(b[cols]) %*% solve(V[cols, cols], b[cols]))
  expect_equal(a["agegrp", "Chisq"], w)
  expect_equal(a["agegrp", "Pr(>Chisq)"], pchisq(w, 2, lower.tail = FALSE))
  expect_equal(a["trt", "Chisq"], unname((b[["trtprogabide"]] / sqrt(V[3, 3]))^2))
  # nested fits, given in any order: the extra coefficients of the larger fit
  f0 <- update(f, . ~ . - agegrp)
  n <- anova(f, f0)
  expect_equal(rownames(n), c("f0", "f"))
  expect_equal(n$Df, c(NA, 2))
  expect_equal(n$Chisq[2], w)
  expect_error(anova(f0, update(f, . ~ lbase + agegrp)), "not nested")
  o <- as.data.frame(nlme::Orthodont)
  expect_error(anova(f, vemo(distance ~ age, data = o, id = Subject)), "different")
  expect_error(anova(f, lm(y ~ 1, d)), "fits of vemo")
})

test_that("QIC is the engine's criterion and compares fits", {
  skip_if_not_installed("MASS")
  f <- fgee_epil_fit()
  g <- fgee_epil_fit(corstr = "independence")
  expect_equal(QIC(g)[["QIC"]], g$criterion, tolerance = 1e-6)
  expect_true(all(is.finite(QIC(f))))
  q <- QIC(f, g)
  expect_equal(rownames(q), c("f", "g"))
  expect_equal(q$QIC, c(QIC(f)[["QIC"]], QIC(g)[["QIC"]]))
  # independence, family poisson: -2 sum(y log mu - mu) + 2 trace(M H^-1),
  # where trace(M H^-1) = trace(robust %*% solve(naive)) * scale
  mu <- fitted(g)
  y <- g$y
  ql <- sum(y * log(mu) - mu)
  tr <- sum(diag(vcov(g) %*% solve(vcov(g, "naive")))) * g$scale
  expect_equal(QIC(g)[["QIC"]], -2 * ql + 2 * tr, tolerance = 1e-6)
  expect_error(QIC(f, 1), "fits of vemo")
})
