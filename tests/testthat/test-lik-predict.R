# Marginal and conditional prediction of the likelihood fits.  The reference
# for the conditional predictor is the Gaussian conditional formula written
# out here with dense matrices from the fitted parameters: for a subject's
# observed rows O and rows to predict P, mu_P + V_PO V_OO^-1 (y_O - mu_O),
# with prediction variance V_PP - V_PO V_OO^-1 V_OP + L Var(beta) L',
# L = X_P - V_PO V_OO^-1 X_O.  Data: nlme's Orthodont and Pixel.

cond_ref <- function(y, mu, X, V, Vb, O, P) {
  K <- V[P, O, drop = FALSE] %*% solve(V[O, O, drop = FALSE])
  L <- X[P, , drop = FALSE] - K %*% X[O, , drop = FALSE]
  list(fit = as.vector(mu[P] + K %*% (y[O] - mu[O])),
       se = unname(sqrt(diag(V[P, P, drop = FALSE] - K %*% V[O, P, drop = FALSE] + L %*% Vb %*% t(L)))))
}

test_that("the conditional predictor of vemo_gaussian is the Gaussian conditional formula", {
  skip_if_not_installed("nlme")
  d <- as.data.frame(nlme::Orthodont)
  # one visit left out per subject (a different one for each), and a future visit at age 16
  extra <- data.frame(distance = NA, age = 16, Subject = unique(d$Subject),
                      Sex = d$Sex[match(unique(d$Subject), d$Subject)])
  for (corr in c("cs", "dec")) for (m in c("ML", "REML")) {
    v <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = corr, method = m)
    nd <- d
    leave <- vapply(split(seq_len(nrow(d)), d$Subject), function(ix) ix[(as.integer(d$Subject[ix[1]]) %% 4) + 1], 1L)
    nd$distance[leave] <- NA
    nd <- rbind(nd, extra)
    p <- predict(v, nd, type = "conditional", se.fit = TRUE)
    X <- model.matrix(~ age + Sex, nd)
    mu <- as.vector(X %*% coef(v))
    for (s in unique(nd$Subject)) {
      ix <- which(nd$Subject == s)
      V <- v$sigma2 * if (corr == "cs") { R <- matrix(v$corpar[["rho"]], length(ix), length(ix)); diag(R) <- 1; R }
                      else v$corpar[["gamma"]]^(abs(outer(nd$age[ix], nd$age[ix], "-"))^v$corpar[["theta"]])
      O <- which(!is.na(nd$distance[ix])); P <- which(is.na(nd$distance[ix]))
      ref <- cond_ref(nd$distance[ix], mu[ix], X[ix, ], V, vcov(v), O, P)
      expect_equal(unname(p$fit[ix[P]]), ref$fit, tolerance = 1e-10, label = paste(corr, m, s))
      expect_equal(unname(p$se.fit[ix[P]]), ref$se, tolerance = 1e-10, label = paste(corr, m, s))
      expect_equal(unname(p$fit[ix[O]]), nd$distance[ix[O]])
      expect_equal(unname(p$se.fit[ix[O]]), rep(0, length(O)))
    }
    # left-out visits are predicted better than by the marginal mean
    err_c <- mean((p$fit[leave] - d$distance[leave])^2)
    err_m <- mean((mu[leave] - d$distance[leave])^2)
    expect_lt(err_c, err_m / 1.5)
    expect_identical(predict(v, nd, type = "conditional"), p$fit)
  }
})

test_that("a subject without observed responses gets the marginal mean with the prediction variance", {
  skip_if_not_installed("nlme")
  d <- as.data.frame(nlme::Orthodont)
  v <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "dec", method = "ML")
  nd <- data.frame(distance = NA_real_, age = c(9, 11), Subject = "new", Sex = "Female")
  p <- predict(v, nd, type = "conditional", se.fit = TRUE)
  m <- predict(v, nd, se.fit = TRUE)
  expect_equal(p$fit, m$fit)
  expect_equal(unname(p$se.fit), sqrt(v$sigma2 + unname(m$se.fit)^2), tolerance = 1e-12)
})

test_that("the bivariate conditional predictor uses both series' observed values", {
  skip_if_not_installed("nlme")
  px <- as.data.frame(nlme::Pixel)
  b <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day, method = "ML")
  nd <- px
  # the right side at day 10 (where the left is observed), both sides at a dog's last day, and a new day
  k1 <- which(px$Side == "R" & px$day == 10)
  last <- unlist(lapply(split(seq_len(nrow(px)), px$Dog), function(ix) ix[px$day[ix] == max(px$day[ix])]))
  nd$pixel[c(k1, last)] <- NA
  nd <- rbind(nd, data.frame(Dog = "1", Side = "L", day = 25, pixel = NA))
  p <- predict(b, nd, type = "conditional", se.fit = TRUE)
  X <- model.matrix(~ day + I(day^2), nd)
  mu <- as.vector(X %*% coef(b))
  for (dog in unique(nd$Dog)) {
    ix <- which(nd$Dog == dog)
    u <- sort(unique(nd$day[ix]))
    S <- abvdecmat(b$parm, c(u, u))
    j <- (as.integer(factor(nd$Side[ix], levels = b$series_levels)) - 1) * length(u) + match(nd$day[ix], u)
    V <- S[j, j]
    O <- which(!is.na(nd$pixel[ix])); P <- which(is.na(nd$pixel[ix]))
    ref <- cond_ref(nd$pixel[ix], mu[ix], X[ix, ], V, vcov(b), O, P)
    expect_equal(unname(p$fit[ix[P]]), ref$fit, tolerance = 1e-9, label = dog)
    expect_equal(unname(p$se.fit[ix[P]]), ref$se, tolerance = 1e-9, label = dog)
  }
  # the marginal prediction of the bivariate fit is X beta
  expect_equal(unname(predict(b, nd)), mu)
  expect_equal(unname(predict(b)), unname(fitted(b)))
})

test_that("conditional prediction refuses what it cannot use", {
  skip_if_not_installed("nlme")
  d <- as.data.frame(nlme::Orthodont)
  v <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "ML")
  bad <- list(list(type = "bogus", arg = "type"), list(type = "conditional", arg = "newdata"),
              list(type = "conditional", newdata = d[, c("age", "Sex", "Subject")], arg = "newdata"),
              list(type = "conditional", newdata = d[, c("distance", "age", "Sex")], arg = "newdata"))
  for (b in bad)
    expect_error(do.call(predict, c(list(v), b[names(b) != "arg"])),
                 sprintf("predict.vemo_gaussian: argument '%s'", b$arg))
})

test_that("conditional prediction refuses an infinite response and a time repeated within a subject", {
  skip_if_not_installed("nlme")
  d <- as.data.frame(nlme::Orthodont)
  v <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "dec", method = "ML")
  nd <- d[1:4, ]; nd$distance[4] <- NA
  inf <- nd; inf$distance[3] <- Inf
  rep_t <- nd; rep_t$age[2] <- rep_t$age[1]
  expect_error(predict(v, inf, type = "conditional"), "argument 'newdata' has an infinite response \\(row 3\\)")
  expect_error(predict(v, rep_t, type = "conditional"), "argument 'newdata' repeats time 8 for subject M01 \\(row 2\\)")
  # the same time in another subject is no repeat
  two <- rbind(nd, transform(nd, Subject = "M02"))
  expect_length(predict(v, two, type = "conditional"), 8L)

  px <- as.data.frame(nlme::Pixel)
  b <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day, method = "ML")
  nb <- px[px$Dog == 1, ]; nb$pixel[3] <- NA
  expect_error(predict(b, rbind(nb, nb[1, ]), type = "conditional"),
               "predict.vemo_bivariate: argument 'newdata' repeats time 0 for subject 1 in series")
  nb$pixel[2] <- -Inf
  expect_error(predict(b, nb, type = "conditional"), "has an infinite response \\(row 2\\)")
})

test_that("marginal standard errors use the fit's contrasts, whatever the options are later", {
  skip_if_not_installed("nlme")
  d <- as.data.frame(nlme::Orthodont)
  f <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "ML")
  ref <- predict(f, d, se.fit = TRUE)$se.fit
  old <- options(contrasts = c("contr.sum", "contr.poly"))
  on.exit(options(old))
  expect_equal(unname(predict(f, se.fit = TRUE)$se.fit), unname(ref), tolerance = 1e-12)
})
