# The links beyond the canonical ones: every family-link pair of the engine
# against gee::gee and geepack at convergence on real data, the lookup of the
# pairs from family objects, and what a fit does when a mean leaves its range.

links_data <- function() {
  o <- orthodont_sorted()
  ohio <- peer_data("ohio", "geepack")
  resp <- peer_data("respiratory", "geepack")
  resp$cid <- as.integer(interaction(resp$center, resp$id, drop = TRUE))
  resp <- resp[order(resp$cid, resp$visit), ]
  bact <- peer_data("bacteria", "MASS")
  bact$yy <- as.integer(bact$y == "y")
  bact$cid <- as.integer(bact$ID)
  bact <- bact[order(bact$cid, bact$week), ]
  epil <- peer_data("epil", "MASS")
  list(o = o, ohio = ohio, resp = resp, bact = bact, epil = epil)
}

# One row per model: data, formula, cluster column, family, tolerance of the
# relative differences.  gee does not take the square-root link, geepack
# neither: that link has its own checks below.
links_cases <- function(d) {
  list(
    list("Orthodont, Gamma log", d$o, distance ~ age + Sex, "id", Gamma("log"), 1e-8),
    list("epil, Gamma log", d$epil, I(y + 1) ~ trt + lbase + lage, "subject", Gamma("log"), 1e-8),
    list("ohio, binomial log", d$ohio, resp ~ age + smoke, "id", binomial("log"), 1e-8),
    list("respiratory, binomial log", d$resp, outcome ~ treat + sex + age, "cid", binomial("log"), 1e-8),
    list("bacteria, binomial log", d$bact, yy ~ trt + week, "cid", binomial("log"), 1e-8),
    list("ohio, binomial probit", d$ohio, resp ~ age + smoke, "id", binomial("probit"), 1e-8),
    list("bacteria, binomial probit", d$bact, yy ~ trt + week, "cid", binomial("probit"), 1e-8),
    list("ohio, binomial cloglog", d$ohio, resp ~ age + smoke, "id", binomial("cloglog"), 1e-8),
    list("respiratory, binomial cloglog", d$resp, outcome ~ treat + sex + age + baseline, "cid",
         binomial("cloglog"), 1e-8),
    list("epil, poisson identity", d$epil, y ~ trt + base + age, "subject", poisson("identity"), 1e-8),
    list("respiratory, poisson identity", d$resp, outcome ~ treat + baseline, "cid", poisson("identity"),
         1e-8),
    list("Orthodont, gaussian log", d$o, distance ~ age + Sex, "id", gaussian("log"), 1e-8),
    list("epil, gaussian log", d$epil, y ~ trt + lbase + lage, "subject", gaussian("log"), 1e-8)
  )
}

# vemo() and the peers, each at tolerance 1e-12, started from vemo's
# independence fit (the families' own starts fail for some of these links).
# geepack's exchangeable estimate divides by N and by the number of pairs
# where gee's (and the engine's code 2) subtract the number of coefficients,
# so geepack is given the exchangeable correlation vemo estimated, as a fixed
# working correlation: the coefficients and robust covariance then depend on
# the link's mean, derivative and variance alone.
links_compare <- function(case, corstr) {
  d <- case[[2]]
  fo <- case[[3]]
  fam <- case[[5]]
  d$.cl <- d[[case[[4]]]]
  ctl <- vemo_control(tol = 1e-12, maxit = 200L)
  b0 <- coef(vemo(fo, data = d, id = .cl, family = fam, control = ctl))
  v <- vemo(fo, data = d, id = .cl, family = fam, corstr = corstr, control = ctl)
  utils::capture.output(pg <- suppressMessages(do.call(gee::gee, list(
    fo, id = quote(.cl), data = d, family = fam, corstr = corstr, b = unname(b0), tol = 1e-12,
    maxiter = 200, silent = TRUE))))
  sizes <- tabulate(match(d$.cl, unique(d$.cl)))
  nmax <- max(sizes)
  R <- if (corstr == "exchangeable") matrix(v$alpha, nmax, nmax) else matrix(0, nmax, nmax)
  diag(R) <- 1
  waves <- sequence(sizes)
  zc <- geepack::fixed2Zcor(R, id = d$.cl, waves = waves)
  gp <- do.call(geepack::geese, list(fo, id = quote(.cl), data = d, family = fam, corstr = "fixed",
                                     zcor = zc, b = unname(b0),
                                     control = geepack::geese.control(epsilon = 1e-12, maxit = 200)))
  c(gee_coef = max_rel_diff(coef(v), coef(pg)),
    gee_alpha = abs(v$alpha - pg$working.correlation[1, 2]),
    gee_scale = max_rel_diff(v$scale, pg$scale),
    gee_robust = max_rel_diff(v$vcov_robust, pg$robust.variance),
    gee_naive = max_rel_diff(v$vcov_naive, pg$naive.variance),
    geepack_coef = max_rel_diff(coef(v), gp$beta),
    geepack_robust = max_rel_diff(v$vcov_robust, gp$vbeta))
}

test_that("every new family-link pair agrees with gee and geepack at convergence", {
  skip_if_not_installed("gee")
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  skip_if_not_installed("nlme")
  d <- links_data()
  for (case in links_cases(d)) for (corstr in c("independence", "exchangeable")) {
    diffs <- links_compare(case, corstr)
    expect_true(all(diffs < case[[6]]), info = paste(case[[1]], corstr, paste(names(diffs), format(diffs),
                                                                             collapse = " ")))
  }
  # two data sets per pair
  pairs <- vapply(links_cases(d), function(k) paste(k[[5]]$family, k[[5]]$link), "")
  expect_true(all(table(pairs) >= 2L))
  tab <- vemo:::gee_family_links
  # (the inverse Gaussian, which neither peer has, is checked in test-gee-families.R)
  expect_setequal(unique(pairs), paste(tab$family, tab$link)[tab$code %in% 5:11 & tab$link != "sqrt"])
})

# Neither peer has the square-root link: independence against glm, and the
# exchangeable fit against its own definition at convergence (the estimating
# equations vanish and alpha is the moment estimate of the residuals).
test_that("the square-root Poisson link agrees with glm and solves its estimating equations", {
  skip_if_not_installed("MASS")
  d <- links_data()
  cases <- list(list(d$epil, y ~ trt + lbase + lage, "subject"),
                list(d$resp, outcome ~ treat + baseline + age, "cid"))
  fam <- poisson("sqrt")
  for (k in cases) {
    dd <- k[[1]]
    dd$.cl <- dd[[k[[3]]]]
    ctl <- vemo_control(tol = 1e-12, maxit = 200L)
    vi <- vemo(k[[2]], data = dd, id = .cl, family = fam, control = ctl)
    g <- glm(k[[2]], data = dd, family = fam, start = coef(vi), control = glm.control(epsilon = 1e-14))
    expect_lt(max_rel_diff(coef(vi), coef(g)), tol$glm)
    ve <- vemo(k[[2]], data = dd, id = .cl, family = fam, corstr = "exchangeable", control = ctl)
    X <- model.matrix(k[[2]], dd)
    y <- model.response(model.frame(k[[2]], dd))
    eta <- drop(X %*% coef(ve))
    mu <- eta^2
    r <- (y - mu) / sqrt(mu)
    p <- ncol(X)
    phi <- sum(r^2) / (length(y) - p)
    cl <- split(seq_along(y), dd$.cl)
    cross <- sum(vapply(cl, function(i) (sum(r[i])^2 - sum(r[i]^2)) / 2, 0))
    npair <- sum(vapply(cl, function(i) length(i) * (length(i) - 1) / 2, 0))
    expect_lt(abs(ve$alpha - cross / (phi * (npair - p))), tol$same_fit)
    U <- Reduce(`+`, lapply(cl, function(i) {
      n <- length(i)
      Rk <- matrix(ve$alpha, n, n)
      diag(Rk) <- 1
      D <- X[i, , drop = FALSE] * (2 * eta[i])
      A <- diag(sqrt(mu[i]), n)
      crossprod(D, solve(A %*% Rk %*% A, y[i] - mu[i]))
    }))
    # relative to the size of its terms; alpha is the last pass's, a step
    # behind the coefficients
    scale_u <- sum(abs(crossprod(X * (2 * eta), (y - mu) / mu)))
    expect_lt(max(abs(U)) / max(1, scale_u), tol$gee_engine)
  }
})

test_that("every family-link pair of the engine is taken from its family object and mapped to its code", {
  tab <- vemo:::gee_family_links
  expect_identical(tab$code, seq_len(nrow(tab)))
  ft <- vemo:::gee_family_table
  expect_identical(tab$family[ft$code], ft$name)
  expect_identical(tab$link[ft$code], ft$link)
  for (k in seq_len(nrow(tab))) {
    fam <- get(tab$family[k])(link = tab$link[k])
    got <- vemo:::gee_front_family(fam)
    expect_identical(got$code, tab$code[k])
    expect_identical(got$variance, tab$variance[k])
    expect_identical(tab$family[tab$code == tab$variance[k]], tab$family[k])
  }
  # the engine code reaches the engine: a fit reports its family and link
  o <- orthodont_sorted()
  f <- vemo(distance ~ age, data = o, id = Subject, family = Gamma("log"))
  expect_identical(c(f$family$family, f$family$link), c("Gamma", "log"))
  refused <- list(
    list(binomial("cauchit"),
         "cauchit, which is not available for the binomial family; use logit, log, probit, cloglog"),
    list(Gamma("identity"), "identity, which is not available for the Gamma family; use inverse, log"),
    list(gaussian("inverse"), "inverse, which is not available for the gaussian family; use identity, log"))
  for (k in refused)
    expect_error(vemo(distance ~ age, data = o, id = Subject, family = k[[1]]), k[[2]], fixed = TRUE)
})

test_that("the response range is that of the variance function whatever the link", {
  o <- orthodont_sorted()
  o$neg <- o$distance - 20
  o$big <- o$distance / 10
  rows <- list(list(big ~ age, binomial("log"), "binomial response in [0, 1]"),
               list(big ~ age, binomial("probit"), "binomial response in [0, 1]"),
               list(neg ~ age, poisson("identity"), "non-negative response for the poisson family"),
               list(neg ~ age, poisson("sqrt"), "non-negative response for the poisson family"),
               list(neg ~ age, Gamma("log"), "positive response for the Gamma family"))
  for (k in rows)
    expect_error(vemo(k[[1]], data = o, id = Subject, family = k[[2]]), k[[3]], fixed = TRUE)
  # the Gaussian log link takes any response; its means stay positive
  f <- vemo(neg ~ age, data = o[o$neg > -2, ], id = Subject, family = gaussian("log"))
  expect_true(all(fitted(f) > 0))
})

# A log-binomial mean at or above 1 (or an identity-Poisson mean at or below
# 0) has no variance: the engine's estimates become non-finite, and vemo()
# says that the fit failed rather than return it as a fit.
test_that("a mean outside its range makes a failed fit, reported as such", {
  skip_if_not_installed("geepack")
  ohio <- peer_data("ohio", "geepack")
  bad <- list(list(resp ~ age + smoke, binomial("log"), c(0.5, 0, 0)),
              list(resp ~ age + smoke, poisson("identity"), c(-0.5, 0, 0)))
  for (k in bad) {
    expect_warning(f <- vemo(k[[1]], data = ohio, id = id, family = k[[2]], start = k[[3]]),
                   "the fit failed")
    expect_false(isTRUE(f$converged))
  }
  # from its own start the log-binomial fit keeps every mean inside (0, 1)
  f <- vemo(resp ~ age + smoke, data = ohio, id = id, family = binomial("log"), corstr = "exchangeable")
  expect_true(f$converged)
  expect_true(all(fitted(f) > 0 & fitted(f) < 1))
})
