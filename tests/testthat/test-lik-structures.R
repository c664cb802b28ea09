# The covariance structures over visits (ar1 by visit position, Toeplitz,
# unstructured) and the variances by group: the fits against gls, the
# engine's score, Hessian and restricted term against central differences,
# and the methods on such fits.

structures_data <- function() {
  o <- orthodont_sorted()
  o$visit <- o$pos + 1
  set.seed(3)
  list(full = o, missing = o[-sample(nrow(o), 15), ])
}

test_that("the structures over visits and the variances by group reach gls's fits", {
  skip_if_not_installed("nlme")
  ds <- structures_data()
  ctl <- nlme::glsControl(tolerance = 1e-10, msTol = 1e-10, maxIter = 500, msMaxIter = 500)
  # gls's own nlminb stops short of the unstructured optimum (its logLik below ours); optim reaches it
  ctl_un <- nlme::glsControl(opt = "optim", tolerance = 1e-12, msTol = 1e-12, maxIter = 500, msMaxIter = 500)
  cases <- list(
    list(c = "unstructured", v = NULL, cor = function() nlme::corSymm(form = ~ visit | id),
         w = nlme::varIdent(form = ~ 1 | visit)),
    list(c = "ar1", v = NULL, cor = function() nlme::corAR1(form = ~ visit | id), w = NULL),
    list(c = "ar1", v = ~ 1 | Sex, cor = function() nlme::corAR1(form = ~ visit | id),
         w = nlme::varIdent(form = ~ 1 | Sex)),
    list(c = "cs", v = ~ 1 | Sex, cor = function() nlme::corCompSymm(form = ~ 1 | id),
         w = nlme::varIdent(form = ~ 1 | Sex)),
    list(c = "toeplitz", v = ~ 1 | visit, cor = function() nlme::corARMA(form = ~ visit | id, p = 3),
         w = nlme::varIdent(form = ~ 1 | visit)))
  for (d in ds) for (m in c("REML", "ML")) for (k in cases) {
    g <- nlme::gls(distance ~ age + Sex, d, correlation = k$cor(), weights = k$w, method = m,
                   control = if (k$c == "unstructured") ctl_un else ctl)
    f <- vemo_gaussian(distance ~ age + Sex, d, id = id, time = visit, correlation = k$c, method = m,
                       variance = k$v)
    lab <- paste(k$c, m, nrow(d))
    expect_true(f$converged, label = lab)
    expect_lt(abs(as.numeric(logLik(f)) - as.numeric(logLik(g))), 1e-6, label = lab)
    expect_lt(max(abs(coef(f) - coef(g))), 1e-5, label = lab)
    expect_equal(f$sigma2, g$sigma^2, tolerance = 1e-4, label = lab)
  }
  # Toeplitz without variance groups: at least corARMA(p = visits - 1)'s likelihood
  for (d in ds) {
    g <- nlme::gls(distance ~ age + Sex, d, correlation = nlme::corARMA(form = ~ visit | id, p = 3),
                   method = "ML", control = ctl)
    f <- vemo_gaussian(distance ~ age + Sex, d, id = id, time = visit, correlation = "toeplitz", method = "ML")
    expect_gte(as.numeric(logLik(f)), as.numeric(logLik(g)) - 1e-8)
  }
})

test_that("the visits engine's score, Hessian and restricted term match central differences", {
  eng <- vemo:::.vg_eng_visit
  set.seed(1)
  K <- 25; nv <- 4
  id <- rep(seq_len(K), each = nv); pos <- rep(0:(nv - 1), K)
  keep <- runif(length(id)) > 0.2
  id <- as.double(id[keep]); pos <- as.integer(pos[keep])
  grp <- sample(0:2, length(id), TRUE)
  n <- length(id); X <- cbind(1, rnorm(n)); y <- rnorm(n)
  beta <- c(0.3, -0.2); s2 <- 1.3
  cases <- list(list(1L, 1L, 0.4, 0L * grp), list(1L, 3L, c(0.4, 1.2, 0.8), grp),
                list(2L, 3L, c(0.4, 0.2, 0.1, 1.2, 0.8), grp),
                list(3L, 4L, c(0.4, 0.2, 0.1, 0.3, 0.2, 0.35, 1.2, 0.8, 1.1), pos),
                list(4L, 3L, c(-0.1, 1.2, 0.8), grp))
  for (k in cases) {
    vis <- list(code = k[[1]], nvisit = nv, ngroup = k[[2]], pos = pos, grp = as.integer(k[[4]]))
    par <- k[[3]]
    lab <- paste("code", k[[1]], "groups", k[[2]])
    m2ll <- function(par) {
      e <- eng(X, y, id, vis, par, beta, s2, 1L)
      n * log(2 * pi * s2) + e$logdet + e$rwr / s2
    }
    sc <- function(par, b = beta, s = s2) eng(X, y, id, vis, par, b, s, 1L)$score
    A <- function(par) eng(X, y, id, vis, par)$zwz[1:2, 1:2]
    xg <- function(par) eng(X, y, id, vis, par, beta, s2, 1L, solve(A(par)))$xrx_grad
    e <- eng(X, y, id, vis, par, beta, s2, 2L, solve(A(par)))
    expect_equal(e$score, -central(m2ll, par) / 2, tolerance = tol$fd, label = lab)
    expect_equal(c(e$hess_corr), c(central(sc, par)), tolerance = tol$fd, label = lab)
    expect_equal(e$hess_sigma2_corr, central(function(s) sc(par, s = s), s2), tolerance = tol$fd, label = lab)
    expect_equal(c(t(e$hess_beta_corr)), c(central(function(b) sc(par, b = b), beta)), tolerance = tol$fd, label = lab)
    expect_equal(e$xrx_grad, central(function(p) as.numeric(determinant(A(p))$modulus), par),
                 tolerance = tol$fd, label = lab)
    expect_equal(c(e$xrx_hess), c(central(xg, par)), tolerance = tol$fd, label = lab)
  }
})

test_that("fits over visits go through print, summary, anova, predict, variogram, robust vcov and threads", {
  d <- structures_data()$missing
  f1 <- vemo_gaussian(distance ~ age + Sex, d, id = id, time = visit, correlation = "ar1", method = "ML")
  fu <- vemo_gaussian(distance ~ age + Sex, d, id = id, time = visit, correlation = "unstructured", method = "ML")
  fg <- vemo_gaussian(distance ~ age + Sex, d, id = id, time = visit, correlation = "toeplitz", variance = ~ 1 | Sex,
                      method = "ML")
  for (f in list(f1, fu, fg)) {
    expect_output(expect_identical(print(f), f), "visit|Toeplitz|ar1")
    expect_output(print(summary(f)), "Covariance parameters")
    V <- vcov(f, type = "robust")
    expect_true(all(is.finite(V)) && all(diag(V) > 0))
    expect_equal(unname(predict(f)), unname(fitted(f)))
  }
  expect_identical(rownames(covpar(fu))[2:3], c("rho(1,2)", "rho(1,3)"))
  expect_identical(rownames(covpar(fg))[5], "sd[Female]/sd[Male]")
  expect_s3_class(anova(f1, fu), "anova")
  # conditional prediction: the best linear predictor from the fitted covariance
  nd <- d[d$id == d$id[1], ]
  nd$distance[nrow(nd)] <- NA
  cp <- predict(fu, newdata = nd, type = "conditional")
  v <- fu$visits
  S <- fu$sigma2 * vemo:::.vg_visit_block(v, fu$corpar, nd$visit - 1, nd$visit - 1)
  mu <- as.vector(model.matrix(~ age + Sex, nd) %*% coef(fu))
  o <- seq_len(nrow(nd) - 1L); p <- nrow(nd)
  want <- mu[p] + S[p, o] %*% solve(S[o, o], nd$distance[o] - mu[o])
  expect_equal(unname(cp[p]), as.numeric(want), tolerance = 1e-10)
  vg <- variogram(f1)
  expect_equal(vg$fitted, f1$sigma2 * (1 - f1$corpar[["rho"]]^vg$lag))
  expect_error(variogram(fu), "stationary")
  # threads: the same numbers
  fits <- lapply(1:2, function(th) {
    old <- vemo:::.vg_eng_threads(1L, 5L)
    on.exit(vemo:::.vg_eng_threads(old, 0L))
    vemo_gaussian(distance ~ age + Sex, d, id = id, time = visit, correlation = "unstructured", method = "REML",
                  control = vemo_gaussian_control(threads = th))
  })
  expect_identical(fits[[1]]$covpar, fits[[2]]$covpar)
  expect_identical(coef(fits[[1]]), coef(fits[[2]]))
})

test_that("an unstructured fit takes a factor of visits in level order, as the whole numbers", {
  d <- structures_data()$missing
  # the level order is not the order of the strings, and an unused level is no visit
  d$vf <- factor(paste0("age", 6 + 2 * d$visit), levels = c("age8", "age10", "none", "age12", "age14"))
  for (m in c("ML", "REML")) {
    fn <- vemo_gaussian(distance ~ age + Sex, d, id = id, time = visit, correlation = "unstructured", method = m)
    ff <- vemo_gaussian(distance ~ age + Sex, d, id = id, time = vf, correlation = "unstructured", method = m)
    expect_equal(coef(ff), coef(fn), tolerance = 1e-10)
    expect_equal(unname(ff$corpar), unname(fn$corpar), tolerance = 1e-8)
    expect_equal(as.numeric(logLik(ff)), as.numeric(logLik(fn)), tolerance = 1e-10)
  }
  expect_identical(names(ff$corpar)[1:3], c("rho(age8,age10)", "rho(age8,age12)", "rho(age8,age14)"))
  expect_identical(rownames(covpar(ff))[2], "rho(age8,age10)")
  # conditional prediction reads the new rows' visits by level
  nd <- d[d$id == d$id[1], ]
  nd$distance[nrow(nd)] <- NA
  expect_equal(predict(ff, newdata = nd, type = "conditional"), predict(fn, newdata = nd, type = "conditional"),
               tolerance = 1e-8)
  nd$vf[1] <- "none"
  expect_error(predict(ff, newdata = nd, type = "conditional"), "not visits of the fit \\(age8, age10")
  # elsewhere a factor is still no time
  expect_error(vemo_gaussian(distance ~ age, d, id = id, time = vf, correlation = "ar1"), "'time'.*numeric")
  expect_error(vemo_gaussian(distance ~ age, d, id = id, time = vf, correlation = "dec"), "'time'.*numeric")
})

test_that("structures over visits refuse what they cannot fit", {
  d <- structures_data()$full
  expect_error(vemo_gaussian(distance ~ age, d, id = id, time = age + 0.5, correlation = "ar1"), "whole numbers")
  d2 <- d; d2$visit[2] <- d2$visit[1]
  expect_error(vemo_gaussian(distance ~ age, d2, id = id, time = visit, correlation = "toeplitz"), "repeats a visit")
  expect_error(vemo_gaussian(distance ~ age, d, id = id, time = visit, correlation = "unstructured",
                             variance = ~ 1 | Sex), "variance per visit")
  expect_error(vemo_gaussian(distance ~ age, d, id = id, time = visit, correlation = "dec", variance = ~ 1 | Sex),
               "'variance'")
  expect_error(vemo_gaussian(distance ~ age, d, id = id, time = visit, correlation = "ar1", variance = "Sex"),
               "'variance'")
  expect_error(vemo_gaussian(distance ~ age, d, id = id, time = visit, correlation = "ar1", start = 2), "'start'")
})

test_that("anova tests variances by group only where the groups nest", {
  skip_if_not_installed("nlme")
  o <- as.data.frame(nlme::Orthodont)
  o$half <- factor(ifelse(as.integer(o$Subject) %% 2 == 0, "even", "odd"))
  fit <- function(...) vemo_gaussian(distance ~ age + Sex, data = o, id = Subject, time = age, ..., method = "ML")
  f0 <- fit(correlation = "ar1")
  fs <- fit(correlation = "ar1", variance = ~ 1 | Sex)
  # no groups within the groups of Sex: gls's likelihood-ratio test
  g0 <- nlme::gls(distance ~ age + Sex, o, correlation = nlme::corAR1(form = ~ 1 | Subject), method = "ML")
  gs <- update(g0, weights = nlme::varIdent(form = ~ 1 | Sex))
  expect_equal(anova(f0, fs)$L.Ratio[2], anova(g0, gs)$L.Ratio[2], tolerance = 1e-5)
  # groups that cut across each other, with more parameters on one side: criteria, no test
  ft <- fit(correlation = "toeplitz", variance = ~ 1 | half)
  for (a in list(anova(fs, ft), anova(ft, fs))) {
    expect_false("L.Ratio" %in% names(a))
    expect_match(attr(a, "heading")[1], "not nested")
  }
})

# the df approximations over visits: compound symmetry's when the groups'
# ratio is held at 1; a parameter no pair of rows informs left out
test_that("the df approximations over visits and by group", {
  skip_if_not_installed("nlme")
  o <- as.data.frame(nlme::Orthodont)
  fit <- function(d, ...) vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "REML", ...)
  fits <- list(ar1 = fit(o, correlation = "ar1"),
               groups = fit(o, variance = ~ 1 | Sex, fixed = c("sd[Female]/sd[Male]" = 1)))
  # compound symmetry through the visits' blocks and differences, and in closed form
  cs <- fit(o, correlation = "cs")
  for (k in c("satterthwaite", "kenward-roger")) {
    expect_equal(coef(summary(fits$groups, df = k))[, "df"], coef(summary(cs, df = k))[, "df"], tolerance = 1e-6,
                 label = k)
    a <- anova(fits$ar1, df = k)
    expect_true(all(is.finite(a$Den.Df) & a$Den.Df > 1 & a$Den.Df < nobs(cs)), label = k)
  }
  # a lag no cluster holds is held at 0 by the fit and left out of theta
  s <- as.integer(o$Subject)
  ft <- fit(o[!((s %% 4 == 0 & o$age == 8) | (s %% 4 != 0 & o$age == 14)), ], correlation = "toeplitz")
  expect_true(is.na(ft$vcov_all["rho3", "rho3"]))
  for (k in c("satterthwaite", "kenward-roger")) {
    pc <- vemo:::.vl_df_pieces(ft, k, NULL, "f")
    expect_identical(pc$names, c("sigma2", "rho1", "rho2"), label = k)
    expect_true(all(is.finite(coef(summary(ft, df = k))[, "df"])), label = k)
  }
  # "residual" still serves: t on N - p
  ct <- summary(fits$ar1, df = "residual")$coefficients
  expect_equal(unname(ct[, "Pr(>|t|)"]), 2 * pt(-abs(unname(ct[, "t value"])), nobs(fits$ar1) - 3))
})

test_that("an unstructured fit whose optimum the data do not determine ends in an error in words", {
  skip_if_not_installed("nlme")
  o <- as.data.frame(nlme::Orthodont)
  sn <- as.integer(o$Subject)
  # the pair of ages 8 and 14 is never observed together
  d <- o[!((sn %% 5 == 0 & o$age == 8) | (sn %% 5 != 0 & o$age == 14)), ]
  expect_error(vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "unstructured",
                             method = "REML"),
               "vemo_gaussian: the unstructured covariance cannot be evaluated at the optimiser's end")
})
