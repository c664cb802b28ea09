# vemo(alpha = a, fix.alpha = TRUE): the working correlation's parameter
# held at a.  A held alpha is the fixed working correlation of the matrix it
# implies; workers and chunks hold it as the fit in memory does.

held_data <- function(K = 40, m = 5, seed = 3, spacing = 3) {
  set.seed(seed)
  tt <- spacing * (seq_len(m) - 1)
  e <- as.vector(t(matrix(stats::rnorm(K * m), K, m) %*% chol(0.6^abs(outer(tt, tt, "-") / spacing))))
  d <- data.frame(id = rep(seq_len(K), each = m), t = rep(tt, K), x = stats::rnorm(K * m),
                  g = rep(c("a", "b"), length.out = K)[rep(seq_len(K), each = m)])
  d$y <- 1 + 0.5 * d$x + 0.3 * (d$g == "b") + e
  d$yb <- as.double(d$y > 1.2)
  d
}

test_that("exchangeable held at 0.3 is corstr = \"fixed\" with that matrix", {
  d <- held_data()
  R <- matrix(0.3, 5, 5)
  diag(R) <- 1
  for (fam in list(gaussian, binomial)) {
    f <- vemo(yb ~ x + g, data = d, id = id, family = fam, corstr = "exchangeable", alpha = 0.3, fix.alpha = TRUE)
    r <- vemo(yb ~ x + g, data = d, id = id, family = fam, corstr = "fixed", R = R)
    expect_identical(f$alpha, 0.3)
    expect_true(f$converged)
    expect_lt(max_rel_diff(coef(f), coef(r)), 1e-10)
    expect_lt(max_rel_diff(vcov(f, type = "naive"), vcov(r, type = "naive")), 1e-10)
    expect_lt(max_rel_diff(vcov(f), vcov(r)), 1e-10)
    expect_lt(max_rel_diff(vcov(f, type = "md"), vcov(r, type = "md")), 1e-10)
    expect_equal(QIC(f), QIC(r), tolerance = 1e-10)
  }
  # said so in print and summary; the methods that refit hold it too
  out <- c(capture.output(print(f)), capture.output(print(summary(f))))
  expect_identical(sum(grepl("alpha = 0.3 (held)", out, fixed = TRUE)), 2L)
  expect_lt(max_rel_diff(vcov(f, type = "jackknife"), vcov(r, type = "jackknife")), 1e-8)
  expect_identical(update(f, . ~ . - g)$alpha, 0.3)
  expect_s3_class(anova(f), "anova")
})

test_that("every scalar working correlation held gives that alpha and the fixed fit of its matrix", {
  d <- held_data()
  tt <- sort(unique(d$t))  # 0, 3, ..., 12: the Markov alpha per unit of time, ar1's per wave (3 units)
  ex <- function(a) {
    R <- matrix(a, 5, 5)
    diag(R) <- 1
    R
  }
  cases <- list(list("exchangeable", -0.2, ex(-0.2)), list("equicorrelation", 0.4, ex(0.4)),
                list("ar1", 0.5, 0.5^abs(outer(0:4, 0:4, "-"))),
                list("ar1", -0.4, (-0.4)^abs(outer(0:4, 0:4, "-"))),
                list("markov", 0.9, 0.9^abs(outer(tt, tt, "-"))),
                list("markov-gaussian", 0.8, 0.8^abs(outer(tt, tt, "-"))),
                list("markov-quadratic", 0.85, 0.85^abs(outer(tt, tt, "-"))))
  for (cc in cases) {
    what <- sprintf("%s at %s", cc[[1]], cc[[2]])
    f <- vemo(y ~ x + g, data = d, id = id, time = t, corstr = cc[[1]], alpha = cc[[2]], fix.alpha = TRUE)
    r <- vemo(y ~ x + g, data = d, id = id, time = t, corstr = "fixed", R = cc[[3]])
    expect_identical(f$alpha, cc[[2]], label = what)
    expect_true(f$converged, label = what)
    expect_lt(max_rel_diff(coef(f), coef(r)), 1e-10, label = what)
    expect_lt(max_rel_diff(vcov(f), vcov(r)), 1e-10, label = what)
    expect_lt(max_rel_diff(vcov(f, type = "naive"), vcov(r, type = "naive")), 1e-10, label = what)
    if (vemo:::corr_is_markov(f$corstr_code)) {
      expect_equal(f$alpha_gap, cc[[2]]^3, tolerance = 1e-14, label = what)
      expect_null(f$alpha_roots)
    }
    expect_true(any(grepl(sprintf("alpha = %s (held)", cc[[2]]), capture.output(print(f)), fixed = TRUE)),
                label = what)
  }
  # the raw equicorrelation (scale 1) holds its alpha too
  raw <- vemo(y ~ x + g, data = d, id = id, corstr = "equicorrelation-raw", alpha = 0.4, fix.alpha = TRUE)
  expect_identical(raw$alpha, 0.4)
  expect_lt(max_rel_diff(coef(raw), coef(vemo(y ~ x + g, data = d, id = id, corstr = "fixed", R = ex(0.4)))),
            1e-10)
})

test_that("workers and chunks hold alpha as the fit in memory does", {
  skip_on_cran()
  d <- held_data(K = 30)
  pieces <- unname(split(d, cut(d$id, c(0, 9, 20, Inf))))
  chunks <- chunk_fun(pieces)
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  for (cc in list(list("exchangeable", 0.3), list("ar1", -0.3), list("markov", 0.8),
                  list("markov-quadratic", 0.7), list("equicorrelation", 0.2))) {
    fit <- function(data, ...) vemo(yb ~ x + g, data = data, id = id, time = t, family = binomial,
                                    corstr = cc[[1]], alpha = cc[[2]], fix.alpha = TRUE, ...)
    a <- fit(d)
    for (b in list(fit(d, cluster = cl), fit(chunks))) {
      what <- paste(cc[[1]], if (is.null(b$held)) "workers" else "chunks")
      expect_identical(b$alpha, a$alpha, label = what)
      expect_identical(b$iterations, a$iterations, label = what)
      for (k in c("coefficients", "vcov_robust", "vcov_naive", "scale"))
        expect_lt(max_rel_diff(b[[k]], a[[k]]), 1e-10, label = paste(what, k))
      expect_false(is.null(b$alpha_held), label = what)
    }
  }
})

test_that("a held alpha is refused in words where it cannot be held", {
  d <- held_data(K = 10)
  v <- function(...) vemo(y ~ x, data = d, id = id, time = t, ...)
  bad <- list(
    list(list(corstr = "exchangeable", fix.alpha = TRUE), "'fix.alpha' = TRUE needs alpha"),
    list(list(corstr = "exchangeable", alpha = 0.3), "'alpha' is taken only with fix.alpha = TRUE"),
    list(list(corstr = "independence", alpha = 0.3, fix.alpha = TRUE), "\"independence\" has none"),
    list(list(corstr = "unstructured", alpha = 0.3, fix.alpha = TRUE), "use corstr = \"fixed\" with R"),
    list(list(corstr = "exchangeable", alpha = -0.3, fix.alpha = TRUE),
         "'alpha' must lie inside (-1/(n_max - 1), 1) = (-0.25, 1)"),
    list(list(corstr = "equicorrelation", alpha = 1, fix.alpha = TRUE), "'alpha' must be below 1"),
    list(list(corstr = "ar1", alpha = -1, fix.alpha = TRUE), "'alpha' must lie in (-1, 1)"),
    list(list(corstr = "markov", alpha = -0.5, fix.alpha = TRUE), "'alpha' must lie in (0, 1)"),
    list(list(corstr = "markov", alpha = 1e-4, fix.alpha = TRUE), "no correlation is left to hold"),
    list(list(corstr = "ar1", alpha = c(0.1, 0.2), fix.alpha = TRUE), "'alpha' must be a single finite number"),
    list(list(corstr = "ar1", alpha = NA_real_, fix.alpha = TRUE), "'alpha' must be a single finite number"),
    list(list(corstr = "ar1", alpha = "0.3", fix.alpha = TRUE), "'alpha' must be a single finite number"),
    list(list(corstr = "ar1", alpha = 0.3, fix.alpha = NA), "'fix.alpha'"))
  for (b in bad) expect_error(do.call(v, b[[1]]), b[[2]], fixed = TRUE)
  # the engine's own door refuses a held alpha where there is none to hold
  expect_error(vemo:::gee_eng_call(matrix(1, 4, 1), c(1, 2, 3, 5), c(1, 1, 2, 2), c(0, 1, 0, 1), 1L, 6L, 0, 0,
                                   double(4), rep(1, 4), 5L, 1e-6, 1e-6, 20L, c(0, 1), 10L, 0.01, 0L, 0L, 4L,
                                   threads = 1L, root_search = 2L),
               "alpha can be held only for a working correlation of one parameter")
})
