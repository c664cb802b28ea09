# The families beyond the four canonical ones: quasipoisson, quasibinomial
# and quasi() are fits of the engine's family-link pairs; the inverse
# Gaussian (variance mu^3, links 1/mu^2 and log, codes 12 and 13) against
# glm and geepack on real data (nlme's Orthodont distances, geepack's dietox
# weights), through the methods, threads, workers and chunks.

families_data <- function() {
  o <- orthodont_sorted()
  dx <- peer_data("dietox", "geepack")
  dx <- dx[order(dx$Pig, dx$Time), ]
  list(
    list("Orthodont", o, distance ~ age + Sex, "Subject"),
    list("dietox", dx, Weight ~ Time + Cu, "Pig"))
}

test_that("quasipoisson, quasibinomial and quasi() give the fits of their family-link pairs", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("geepack")
  epil <- peer_data("epil", "MASS")
  ohio <- peer_data("ohio", "geepack")
  o <- orthodont_sorted()
  # data, formula, the family named, the same fit by a family of the table
  cases <- list(
    list(epil, y ~ lbase + trt + lage, "subject", quasipoisson(), poisson()),
    list(epil, y ~ lbase + trt + lage, "subject", quasi(variance = "mu", link = "log"), poisson()),
    list(epil, y ~ trt + base + age, "subject", quasipoisson("identity"), poisson("identity")),
    list(ohio, resp ~ age + smoke, "id", quasibinomial(), binomial()),
    list(ohio, resp ~ age + smoke, "id", quasibinomial("probit"), binomial("probit")),
    list(ohio, resp ~ age + smoke, "id", quasi(variance = "mu(1-mu)", link = "logit"), binomial()),
    list(o, distance ~ age + Sex, "id", quasi(), gaussian()),
    list(o, distance ~ age + Sex, "id", quasi(variance = "mu^2", link = "log"), Gamma("log")),
    list(o, distance ~ age + Sex, "id", quasi(variance = "mu^3", link = "1/mu^2"), inverse.gaussian()))
  keep <- c("coefficients", "vcov_robust", "vcov_naive", "alpha", "scale", "iterations", "fitted.values",
            "criterion")
  for (k in cases) for (cs in c("independence", "exchangeable")) {
    d <- k[[1]]
    d$.cl <- d[[k[[3]]]]
    a <- vemo(k[[2]], data = d, id = .cl, family = k[[4]], corstr = cs)
    b <- vemo(k[[2]], data = d, id = .cl, family = k[[5]], corstr = cs)
    label <- sprintf("%s %s, %s", k[[4]]$family, k[[4]]$link, cs)
    expect_identical(a[keep], b[keep], label = label)
    # the fit keeps the family it was given, and prints it
    expect_identical(family(a), k[[4]], label = label)
    expect_identical(QIC(a), QIC(b), label = label)
    expect_identical(residuals(a, "pearson"), residuals(b, "pearson"), label = label)
  }
  f <- vemo(y ~ lbase + trt, data = epil, id = subject, family = "quasipoisson")
  expect_output(print(f), "Family: quasipoisson (link log)", fixed = TRUE)
  g <- vemo(distance ~ age, data = o, id = Subject, family = quasi(variance = "mu^2", link = "log"))
  expect_output(print(g), "Family: quasi (link log, variance mu^2)", fixed = TRUE)
  # scale.fix fixes it for the quasi families as for any other
  h <- vemo(y ~ lbase + trt, data = epil, id = subject, family = quasipoisson, scale.fix = TRUE)
  expect_identical(coef(h), coef(f))
  expect_equal(h$vcov_naive * f$scale, f$vcov_naive, tolerance = tol$rounding)
})

test_that("pairs and families the engine has not are refused in words", {
  o <- orthodont_sorted()
  o$neg <- o$distance - 20
  pairs <- paste0("the variance functions and their links are \"constant\" with identity, log; ",
                  "\"mu(1-mu)\" with logit, log, probit, cloglog; \"mu\" with log, identity, sqrt; ",
                  "\"mu^2\" with inverse, log; \"mu^3\" with 1/mu^2, log")
  refused <- list(
    list(distance ~ age, quasi(variance = "mu^2", link = "identity"),
         "is quasi(variance = \"mu^2\", link = \"identity\"), a pair that is not available"),
    list(distance ~ age, quasi(variance = "mu", link = "inverse"), pairs),
    list(distance ~ age, quasi(link = power(1 / 3)), "link = \"mu^0.333\""),
    list(distance ~ age, quasi(variance = list(varfun = function(mu) mu, validmu = function(mu) TRUE,
                                               dev.resids = function(y, mu, wt) 0, initialize = expression(),
                                               name = "mine")),
         "is quasi(variance = \"mine\", link = \"identity\")"),
    list(distance ~ age, inverse.gaussian("inverse"),
         "has the link inverse, which is not available for the inverse.gaussian family; use 1/mu^2, log"),
    list(I(distance / 40) ~ age, quasibinomial("cauchit"),
         "has the link cauchit, which is not available for the quasibinomial family; use logit, log, probit"),
    list(distance ~ age, "tweedie", "which is not available; use gaussian, binomial, poisson, Gamma or inverse"),
    list(neg ~ age, inverse.gaussian("log"), "must have a positive response for the inverse.gaussian family"),
    list(neg ~ age, quasi(variance = "mu^3", link = "log"), "must have a positive response for the quasi family"),
    list(neg ~ age, quasipoisson, "must have a non-negative response for the quasipoisson family"))
  for (k in refused)
    expect_error(vemo(k[[1]], data = o, id = Subject, family = k[[2]]), k[[3]], fixed = TRUE,
                 label = deparse(k[[2]])[1L])
})

# geepack has no variance mu^3, but its Gamma variance with prior weights
# 1 / mu-hat is phi mu^2 mu-hat: at vemo's means it is the inverse
# Gaussian's, so vemo's coefficients must be the root of geepack's equations
# with those weights, and the robust covariances the same.  geepack is given
# vemo's exchangeable estimate as a fixed correlation (its moment estimate
# divides by N and the number of pairs).  It has the log link only; the
# 1/mu^2 link is checked against glm and sandwich under independence and
# against its own definition at convergence below.
test_that("the inverse Gaussian log link agrees with geepack at convergence", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("nlme")
  for (k in families_data()) for (cs in c("independence", "exchangeable")) {
    d <- k[[2]]
    d$.cl <- d[[k[[4]]]]
    v <- vemo(k[[3]], data = d, id = .cl, family = inverse.gaussian("log"), corstr = cs,
              control = vemo_control(tol = 1e-12, maxit = 200L))
    d$.w <- 1 / fitted(v)
    sizes <- tabulate(match(d$.cl, unique(d$.cl)))
    R <- matrix(if (cs == "exchangeable") v$alpha else 0, max(sizes), max(sizes))
    diag(R) <- 1
    zc <- geepack::fixed2Zcor(R, id = d$.cl, waves = sequence(sizes))
    gp <- do.call(geepack::geese, list(k[[3]], id = quote(.cl), data = d, weights = quote(.w),
                                       family = Gamma("log"), corstr = "fixed", zcor = zc, b = unname(coef(v)),
                                       control = geepack::geese.control(epsilon = 1e-12, maxit = 200)))
    label <- paste(k[[1]], cs)
    expect_lt(max_rel_diff(coef(v), gp$beta), tol$gee_engine, label = label)
    expect_lt(max_rel_diff(v$vcov_robust, gp$vbeta), tol$gee_engine, label = label)
  }
})

test_that("the inverse Gaussian fits agree with glm and sandwich under independence", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("nlme")
  skip_if_not_installed("sandwich")
  for (k in families_data()) for (link in c("1/mu^2", "log")) {
    d <- k[[2]]
    d$.cl <- d[[k[[4]]]]
    fam <- inverse.gaussian(link)
    v <- vemo(k[[3]], data = d, id = .cl, family = fam, control = vemo_control(tol = 1e-12, maxit = 200L))
    g <- glm(k[[3]], data = d, family = fam, start = coef(v), control = glm.control(epsilon = 1e-14))
    label <- paste(k[[1]], link)
    expect_lt(max_rel_diff(coef(v), coef(g)), tol$glm, label = label)
    expect_lt(max_rel_diff(v$scale, summary(g)$dispersion), tol$glm, label = label)
    expect_lt(max_rel_diff(v$vcov_naive, vcov(g)), tol$glm, label = label)
    vcl <- sandwich::vcovCL(g, cluster = d$.cl, type = "HC0", cadjust = FALSE)
    expect_lt(max_rel_diff(v$vcov_robust, vcl), tol$glm, label = label)
  }
})

# The exchangeable 1/mu^2 fit at convergence: the estimating equations
# vanish, alpha and the scale are the moment estimates of the Pearson
# residuals, and the robust covariance is the sandwich of the definition.
test_that("the exchangeable 1/mu^2 fit solves its estimating equations", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("nlme")
  for (k in families_data()) {
    d <- k[[2]]
    d$.cl <- d[[k[[4]]]]
    v <- vemo(k[[3]], data = d, id = .cl, family = inverse.gaussian(), corstr = "exchangeable",
              control = vemo_control(tol = 1e-12, maxit = 200L))
    X <- model.matrix(k[[3]], d)
    y <- model.response(model.frame(k[[3]], d))
    eta <- drop(X %*% coef(v))
    mu <- 1 / sqrt(eta)
    r <- (y - mu) / sqrt(mu^3)
    p <- ncol(X)
    phi <- sum(r^2) / (length(y) - p)
    cl <- split(seq_along(y), d$.cl)
    cross <- sum(vapply(cl, function(i) (sum(r[i])^2 - sum(r[i]^2)) / 2, 0))
    npair <- sum(vapply(cl, function(i) length(i) * (length(i) - 1) / 2, 0))
    # alpha and the scale are the last pass's, a step behind the coefficients
    expect_lt(abs(v$alpha - cross / (phi * (npair - p))), 1e-8, label = k[[1]])
    expect_lt(max_rel_diff(v$scale, phi), 1e-8, label = k[[1]])
    parts <- lapply(cl, function(i) {
      n <- length(i)
      Rk <- matrix(v$alpha, n, n)
      diag(Rk) <- 1
      D <- X[i, , drop = FALSE] * (-0.5 * eta[i]^-1.5)
      Vi <- phi * diag(sqrt(mu[i]^3), n) %*% Rk %*% diag(sqrt(mu[i]^3), n)
      s <- crossprod(D, solve(Vi, y[i] - mu[i]))
      list(u = s, b = crossprod(D, solve(Vi, D)), m = tcrossprod(s))
    })
    U <- Reduce(`+`, lapply(parts, `[[`, "u"))
    B <- Reduce(`+`, lapply(parts, `[[`, "b"))
    M <- Reduce(`+`, lapply(parts, `[[`, "m"))
    # U relative to the size of its terms, on the scale of B's columns
    expect_lt(max(abs(solve(B, U))) / max(abs(coef(v))), tol$gee_engine, label = k[[1]])
    Bi <- solve(B)
    expect_lt(max_rel_diff(v$vcov_robust, Bi %*% M %*% Bi), 1e-8, label = k[[1]])
    expect_lt(max_rel_diff(v$vcov_naive, Bi), 1e-8, label = k[[1]])
  }
})

test_that("an inverse Gaussian fit works through the methods", {
  skip_if_not_installed("broom")
  skip_if_not_installed("emmeans")
  o <- orthodont_sorted()
  f <- vemo(distance ~ age + Sex, data = o, id = Subject, family = inverse.gaussian("log"),
            corstr = "exchangeable")
  f0 <- update(f, . ~ age)
  expect_output(print(summary(f)), "Family: inverse.gaussian (link log)", fixed = TRUE)
  expect_identical(rownames(anova(f)), c("age", "Sex"))
  expect_identical(dim(anova(f0, f)), c(2L, 4L))
  ci <- confint(f)
  expect_true(all(ci[, 1] < coef(f) & coef(f) < ci[, 2]))
  # predictions on the response scale are the means, with the delta method's errors
  pr <- predict(f, newdata = o[1:4, ], type = "response", se.fit = TRUE)
  expect_equal(unname(pr$fit), unname(fitted(f)[rownames(o)[1:4]]), tolerance = tol$rounding)
  eta <- predict(f, newdata = o[1:4, ], se.fit = TRUE)
  expect_equal(pr$se.fit, exp(eta$fit) * eta$se.fit, tolerance = tol$rounding)
  # QIC: minus twice the quasi-likelihood over the Pearson scale, -(y - mu)^2 / (2 y mu^2)
  mu <- fitted(f)
  y <- o$distance[match(names(mu), rownames(o))]
  phi <- sum((y - mu)^2 / mu^3) / (length(y) - 3)
  q <- QIC(f)
  expect_equal(q[["QICu"]], sum((y - mu)^2 / (y * mu^2)) / phi + 6, tolerance = tol$rounding)
  # and free of the units of y
  o$mm <- o$distance * 10
  expect_equal(QIC(update(f, mm ~ .)), q, tolerance = 1e-8)
  expect_identical(rownames(QIC(f0, f)), c("f0", "f"))
  td <- broom::tidy(f, conf.int = TRUE)
  expect_equal(td$estimate, unname(coef(f)))
  expect_equal(td$conf.low, unname(ci[, 1]))
  expect_identical(broom::glance(f)$QIC, q[["QIC"]])
  expect_identical(nrow(broom::augment(f)), nrow(o))
  em <- summary(emmeans::emmeans(f, ~ Sex, type = "response"))
  grid <- data.frame(age = mean(o$age), Sex = factor(levels(o$Sex), levels(o$Sex)))
  expect_equal(em$response, unname(predict(f, newdata = grid, type = "response")), tolerance = tol$rounding)
})

test_that("the new codes give the in-memory fit on threads, on workers and in chunks", {
  skip_if_not_installed("parallel")
  o <- orthodont_sorted()
  fit <- function(family, ...) vemo(distance ~ age + Sex, data = o, id = Subject, family = family,
                                    corstr = "exchangeable", ...)
  a <- fit(inverse.gaussian())
  expect_identical(fit(inverse.gaussian(), control = vemo_control(threads = 3))[c("coefficients", "vcov_robust")],
                   a[c("coefficients", "vcov_robust")])
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  for (fam in list(inverse.gaussian(), inverse.gaussian("log"), quasipoisson())) {
    mem <- if (fam$family == "quasipoisson") {
      o$count <- round(o$distance)
      function(...) vemo(count ~ age + Sex, data = o, id = Subject, family = fam, corstr = "exchangeable", ...)
    } else function(...) fit(fam, ...)
    a <- mem()
    b <- mem(cluster = cl)
    expect_identical(family(b), fam)
    for (k in c("coefficients", "vcov_robust", "vcov_naive", "alpha", "scale"))
      expect_lt(max(abs(b[[k]] - a[[k]]) / pmax(1, abs(a[[k]]))), 1e-10, label = paste(fam$family, k))
  }
  # in chunks of subjects read one at a time
  pieces <- unname(split(o, cut(o$id, c(0, 9, 18, Inf))))
  chunks <- chunk_fun(pieces)
  a <- fit(inverse.gaussian("log"))
  b <- vemo(distance ~ age + Sex, data = chunks, id = Subject, family = inverse.gaussian("log"),
            corstr = "exchangeable")
  expect_identical(family(b)[c("family", "link")], list(family = "inverse.gaussian", link = "log"))
  for (k in c("coefficients", "vcov_robust", "alpha", "scale"))
    expect_lt(max(abs(b[[k]] - a[[k]]) / pmax(1, abs(a[[k]]))), 1e-10, label = paste("chunks", k))
})
