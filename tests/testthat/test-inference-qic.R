# QIC, QICu, CIC and the Rotnitzky-Jewell criterion: their definitions, their
# freedom from the units of y, and geepack::QIC on independence fits, where
# the two fits agree, with each difference of definition accounted for.

test_that("the criteria follow their definitions", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  f <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = "markov",
            control = vemo_control(tol = 1e-12))
  q <- QIC(f)
  X <- model.matrix(f$terms, model.frame(f))
  mu <- fitted(f)
  phi <- sum((f$y - mu)^2) / (nobs(f) - 3)
  omega <- crossprod(X) / phi
  cic <- sum(diag(omega %*% vcov(f)))
  Q <- solve(vcov(f, type = "naive"), vcov(f))
  expect_equal(q[["CIC"]], cic, tolerance = 1e-10)
  expect_equal(q[["QIC"]], sum((f$y - mu)^2) / phi + 2 * cic, tolerance = 1e-10)
  expect_equal(q[["QICu"]], sum((f$y - mu)^2) / phi + 2 * 3, tolerance = 1e-10)
  expect_equal(q[["RJ"]], sqrt((1 - sum(diag(Q)) / 3)^2 + (1 - sum(diag(Q %*% Q)) / 3)^2), tolerance = 1e-10)
})

test_that("every criterion is free of the units of y, for every working correlation", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  o10 <- o
  o10$distance <- 10 * o$distance
  for (corstr in c("independence", "exchangeable", "markov", "unstructured", "equicorrelation")) {
    a <- suppressWarnings(vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = corstr,
                               control = vemo_control(tol = 1e-12)))
    b <- suppressWarnings(vemo(distance ~ age + Sex, data = o10, id = Subject, time = age, corstr = corstr,
                               control = vemo_control(tol = 1e-12)))
    expect_equal(QIC(b), QIC(a), tolerance = 1e-8, label = corstr)
  }
  # the ranking of structures does not turn over with the units
  fits <- lapply(list(o, o10), function(d) lapply(c("independence", "exchangeable", "markov"), function(cs)
    vemo(distance ~ age + Sex, data = d, id = Subject, time = age, corstr = cs)))
  t1 <- do.call(QIC, unname(fits[[1]]))
  t2 <- do.call(QIC, unname(fits[[2]]))
  expect_equal(t1$QIC, t2$QIC, tolerance = 1e-8)
  expect_s3_class(t1, "vemo_qic")
  out <- capture.output(res <- withVisible(print(t1)))
  expect_false(res$visible)
  expect_match(paste(out, collapse = "\n"), "smallest of its column")
})

test_that("on independence fits the criteria are geepack's, up to its scale", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  tight <- vemo_control(tol = 1e-12)
  resp <- peer_data("respiratory", "geepack")
  resp <- resp[order(resp$center, resp$id, resp$visit), ]
  resp$cid <- 100 * resp$center + resp$id
  cases <- list(
    poisson = list(f = y ~ lbase + trt + lage + V4, data = peer_data("epil", "MASS"), id = "subject",
                   family = poisson),
    binomial = list(f = outcome ~ treat + sex + age + baseline, data = resp, id = "cid", family = binomial),
    gaussian = list(f = distance ~ age + Sex, data = orthodont_sorted(), id = "id", family = gaussian))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    d <- cs$data
    d$.id <- d[[cs$id]]
    v <- vemo(cs$f, data = d, id = .id, family = cs$family, control = tight)
    g <- geepack::geeglm(cs$f, data = d, id = .id, family = cs$family)
    expect_lt(max_rel_diff(coef(v), coef(g)), 1e-10)
    q <- QIC(v)
    gq <- geepack::QIC(g)
    phi_g <- g$geese$gamma[[1]]
    N <- nobs(v); p <- length(coef(v))
    if (nm == "gaussian") {
      # geepack leaves the Gaussian quasi-likelihood unscaled and divides its
      # scale by N; vemo divides both by the scale with divisor N - p
      phi <- phi_g * N / (N - p)
      expect_equal(q[["CIC"]], gq[["CIC"]] * (N - p) / N, tolerance = 1e-6)
      expect_equal((q[["QICu"]] - 2 * p) * phi, -2 * gq[["Quasi Lik"]], tolerance = 1e-6)
    } else {
      # no scale in the penalty of binomial and Poisson fits: geepack's trace
      # carries its scale estimate
      expect_equal(q[["CIC"]], gq[["CIC"]] * phi_g, tolerance = 1e-6, label = nm)
      expect_equal(q[["QICu"]], gq[["QICu"]], tolerance = 1e-6, label = nm)
      expect_equal(q[["QIC"]] - 2 * q[["CIC"]], gq[["QIC"]] - 2 * gq[["CIC"]], tolerance = 1e-6, label = nm)
    }
  }
})

test_that("QIC works with geepack attached, and refuses what is not a fit", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  f <- vemo(y ~ lbase + trt, data = peer_data("epil", "MASS"), id = subject, family = poisson)
  expect_identical(geepack::QIC(f), vemo::QIC(f))
  expect_error(QIC(f, 1), "fits of vemo")
})
