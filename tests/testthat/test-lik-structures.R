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
  expect_error(vemo_gaussian(distance ~ age, d, id = id, time = vf, correlation = "ar1"),
               "'time' is a factor, which only correlation = \"unstructured\" takes")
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
  # the pair of ages 8 and 14 is never observed together: refused before the search, unless the caller
  # holds its correlation
  d <- o[!((sn %% 5 == 0 & o$age == 8) | (sn %% 5 != 0 & o$age == 14)), ]
  expect_error(vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "unstructured",
                             method = "REML"),
               paste0("vemo_gaussian: the unstructured covariance is not estimable from these data: no cluster ",
                      "holds both visits of rho\\(8,14\\); hold it with 'fixed'"))
  expect_error(vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "unstructured",
                             method = "REML", fixed = c("rho(8,14)" = 0)),
               "vemo_gaussian: the unstructured covariance cannot be evaluated at the optimiser's end")
})

test_that("anova tests structures that nest across correlations and variances as anova.gls does", {
  skip_if_not_installed("nlme")
  ctl <- nlme::glsControl(tolerance = 1e-10, msTol = 1e-10, maxIter = 500, msMaxIter = 500)
  ctl_un <- nlme::glsControl(opt = "optim", tolerance = 1e-12, msTol = 1e-12, maxIter = 500, msMaxIter = 500)
  # each structure by vemo and by gls: correlation, variance; gls's correlation, weights
  st <- list(cs = list("cs", NULL, function() nlme::corCompSymm(form = ~ 1 | id), NULL),
             cs_sex = list("cs", ~ 1 | Sex, function() nlme::corCompSymm(form = ~ 1 | id),
                           nlme::varIdent(form = ~ 1 | Sex)),
             ar1 = list("ar1", NULL, function() nlme::corAR1(form = ~ visit | id), NULL),
             toep = list("toeplitz", NULL, function() nlme::corARMA(form = ~ visit | id, p = 3), NULL),
             toep_visit = list("toeplitz", ~ 1 | visit, function() nlme::corARMA(form = ~ visit | id, p = 3),
                               nlme::varIdent(form = ~ 1 | visit)),
             un = list("unstructured", NULL, function() nlme::corSymm(form = ~ visit | id),
                       nlme::varIdent(form = ~ 1 | visit)))
  chains <- list(c("cs", "un"), c("ar1", "toep", "un"), c("ar1", "toep_visit", "un"), c("cs", "cs_sex"))
  ds <- structures_data()
  for (d in ds) for (m in c("ML", "REML")) {
    v <- lapply(st, function(k) vemo_gaussian(distance ~ age + Sex, d, id = id, time = visit, correlation = k[[1]],
                                              variance = k[[2]], method = m))
    g <- lapply(st, function(k) nlme::gls(distance ~ age + Sex, d, correlation = k[[3]](), weights = k[[4]],
                                          method = m, control = if (k[[1]] == "unstructured") ctl_un else ctl))
    for (ch in chains) {
      lab <- paste(c(ch, m, nrow(d)), collapse = " ")
      a <- do.call(anova, unname(v[ch]))
      ag <- do.call(anova, unname(g[ch]))
      expect_match(attr(a, "heading")[1], "Likelihood-ratio comparison of nested fits", label = lab)
      expect_equal(a$df, ag$df, label = lab)
      expect_lt(max(abs(a$L.Ratio[-1] - ag$L.Ratio[-1])), 1e-5, label = lab)
      expect_lt(max(abs(a$`p-value`[-1] - ag$`p-value`[-1])), 1e-6, label = lab)
    }
  }
  # not nested: groups that cut across the visits, ar1 and cs, visits placed otherwise
  d <- ds$full
  d$moved <- c(2, 4, 1, 3)[d$visit]
  fit <- function(correlation, time = "visit", ...)
    do.call(vemo_gaussian, list(distance ~ age + Sex, d, id = quote(id), time = as.name(time), method = "ML",
                                correlation = correlation, ...))
  un <- fit("unstructured")
  toep <- fit("toeplitz")
  not <- list(list(fit("cs", variance = ~ 1 | Sex), un),
              list(fit("cs"), fit("ar1", variance = ~ 1 | Sex)),
              list(fit("ar1", "age"), fit("toeplitz", "moved")),
              list(fit("ar1"), fit("toeplitz", fixed = c(rho2 = 0.3))))
  for (k in seq_along(not)) {
    a <- do.call(anova, not[[k]])
    expect_match(attr(a, "heading")[1], "not nested \\(the covariance model", label = k)
    expect_false("L.Ratio" %in% names(a), label = k)
  }
  # within the unstructured covariance: a variance per visit, and the damped exponential on the same times
  for (a in list(fit("cs", variance = ~ 1 | visit), fit("dec"))) {
    r <- anova(a, un)
    lr <- 2 * (as.numeric(logLik(un)) - as.numeric(logLik(a)))
    expect_equal(r$L.Ratio[2], lr, tolerance = 1e-10)
    expect_equal(r$`p-value`[2], stats::pchisq(lr, r$df[2] - r$df[1], lower.tail = FALSE), tolerance = 1e-10)
  }
  expect_false("L.Ratio" %in% names(anova(fit("dec", "age"), un)))
  expect_equal(anova(toep, un)$df, c(7, 13))
})

# Few subjects, half the visits missing: the likelihood's maximum over the positive-definite correlations lies
# at a singular one, where a search in the correlations' box stopped at the edge short of it (or ended in an
# error); the search in partial correlations reaches it, and the fit says why it did not converge.
edge_data <- function(nv, seed) {
  set.seed(seed)
  R <- 0.7^abs(outer(1:nv, 1:nv, "-")) * 0.8 + 0.2 * diag(nv)
  R <- R / sqrt(outer(diag(R), diag(R)))
  S <- R * outer(seq(1, 2, length.out = nv), seq(1, 2, length.out = nv))
  K <- 30
  d <- data.frame(id = rep(seq_len(K), each = nv), visit = rep(seq_len(nv), K), x = rnorm(K * nv))
  d$y <- 1 + 0.5 * d$x + as.vector(t(matrix(rnorm(K * nv), K) %*% chol(S)))
  d[runif(nrow(d)) < 0.5, ]
}

test_that("partial correlations fill their box with positive-definite correlations, one to one", {
  set.seed(11)
  for (k in list(list("toeplitz", 5L, 4L), list("unstructured", 4L, 6L), list("unstructured", 6L, 15L))) {
    vis <- list(correlation = k[[1]], nvisit = k[[2]], ncorr = k[[3]], ngroup = 1L)
    for (z in list(runif(k[[3]], -1, 1), sign(runif(k[[3]], -1, 1)) * 0.99)) {
      cp <- vemo:::.vg_partial_to_corr(vis, z)
      R <- vemo:::.vg_visit_corr(vis, cp)$R
      expect_gt(min(eigen(R, symmetric = TRUE, only.values = TRUE)$values), 0, label = k[[1]])
      expect_equal(vemo:::.vg_corr_to_partial(vis, cp), z, tolerance = 1e-7, label = k[[1]])
    }
  }
})

test_that("Toeplitz and unstructured fits whose optimum is a singular correlation reach it and say so", {
  skip_if_not_installed("nlme")
  cases <- list(list(4, 17, "unstructured"), list(4, 25, "unstructured"), list(5, 15, "toeplitz"),
                list(5, 30, "toeplitz"))
  for (k in cases) {
    d <- edge_data(k[[1]], k[[2]])
    lab <- paste(k[[3]], k[[2]])
    w <- capture_warnings(f <- vemo_gaussian(y ~ x, d, id = id, time = visit, correlation = k[[3]], method = "REML"))
    expect_match(w, "at the edge of the positive-definite correlations .*do not determine", all = FALSE, label = lab)
    expect_false(f$converged, label = lab)
    expect_lt(min(eigen(vemo:::.vg_visit_corr(f$visits, f$corpar)$R)$values), 1e-5, label = lab)
    g <- tryCatch(nlme::gls(y ~ x, d, method = "REML",
                            correlation = if (k[[3]] == "unstructured") nlme::corSymm(form = ~ visit | id)
                                          else nlme::corARMA(form = ~ visit | id, p = k[[1]] - 1),
                            weights = if (k[[3]] == "unstructured") nlme::varIdent(form = ~ 1 | visit),
                            control = nlme::glsControl(opt = "optim", maxIter = 500, msMaxIter = 500)),
                  error = function(e) NULL)
    if (!is.null(g)) expect_gte(as.numeric(logLik(f)), as.numeric(logLik(g)) - 1e-6, label = lab)
  }
})
