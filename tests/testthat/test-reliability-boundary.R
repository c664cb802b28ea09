# The routines the fits call read the caller's vectors where R holds them:
# they must never write into one.  Each check compares with a deep copy made
# before the call (a plain `a <- b` would share the very memory under test).

deep_copy <- function(x) unserialize(serialize(x, NULL))

boundary_data <- function(K, m = 4L, p = 2L, seed = 11) {
  set.seed(seed)
  d <- data.frame(id = rep(seq_len(K), each = m), t = rep(seq_len(m) - 1, K))
  X <- matrix(stats::rnorm(nrow(d) * p), ncol = p, dimnames = list(NULL, paste0("x", seq_len(p))))
  d <- cbind(d, X)
  b <- rep(stats::rnorm(K, sd = 0.7), each = m)
  d$y <- as.double(stats::rbinom(nrow(d), 1L, stats::plogis(0.4 * d$x1 - 0.3 * d$x2 + b)))
  d$yc <- 0.5 * d$x1 + b + stats::rnorm(nrow(d))
  d$w <- stats::runif(nrow(d), 0.5, 2)
  d$off <- stats::runif(nrow(d), -0.1, 0.1)
  d$g <- factor(rep(sample(c("a", "b"), K, TRUE), each = m))
  d
}

test_that("the caller's data frame is unchanged by GEE and likelihood fits and their methods", {
  d <- boundary_data(60)
  wide <- boundary_data(1100, p = 12L)  # rows enough for the start on part of them, 12 columns
  f12 <- stats::as.formula(paste("y ~", paste0("x", 1:12, collapse = " + ")))
  d0 <- deep_copy(d)
  wide0 <- deep_copy(wide)
  fits <- list(
    few = function() {
      f <- vemo(y ~ x1 + x2 + offset(off), data = d, id = id, weights = w, family = binomial,
                corstr = "exchangeable")
      for (type in c("md", "fg", "jackknife")) vcov(f, type = type)
      summary(f, df = "satterthwaite")
    },
    threads = function() vemo(y ~ x1 + x2, data = d, id = id, time = t, family = binomial, corstr = "markov",
                              control = vemo_control(threads = 2L)),
    unstructured = function() vemo(yc ~ x1, data = d, id = id, time = t, corstr = "unstructured"),
    many = function() vemo(f12, data = wide, id = id, family = binomial, corstr = "exchangeable"),
    reml_cs = function() vemo_gaussian(yc ~ x1 + x2, data = d, id = id, method = "REML"),
    reml_dec = function() vemo_gaussian(yc ~ x1, data = d, id = id, time = t, correlation = "dec",
                                        method = "REML"),
    visits = function() vemo_gaussian(yc ~ x1, data = d, id = id, time = t, correlation = "ar1",
                                      variance = ~ 1 | g, method = "REML"))
  for (nm in names(fits)) {
    fits[[nm]]()
    expect_identical(d, d0, label = nm)
    expect_identical(wide, wide0, label = nm)
  }
})

test_that("the routines called directly leave every shared input as it was", {
  d <- boundary_data(1100, p = 12L)
  X <- cbind(1, as.matrix(d[paste0("x", 1:12)]))
  X2 <- X[, 1:3]
  y <- d$y; w <- d$w; off <- d$off; id <- as.double(d$id); tm <- d$t
  beta0 <- c(0.1, 0.2, -0.1)
  maxit <- 20L
  n <- nrow(X)
  sub <- as.integer(round(seq(1, n, length.out = 2000)))
  Z <- vemo:::gee_front_std(X2)$Z
  R <- chol(crossprod(Z))
  vis <- list(code = 1L, nvisit = 4L, ngroup = 1L, pos = as.integer(tm), grp = integer(n))
  A <- crossprod(X2)
  shared <- list(X = X, X2 = X2, Z = Z, y = y, w = w, off = off, id = id, tm = tm, beta0 = beta0,
                 maxit = maxit, sub = sub, R = R, A = A)
  before <- deep_copy(shared)
  calls <- list(
    std = function() vemo:::gee_front_std(X2),
    std_start = function() vemo:::gee_std_start_c(X, 1L, sub, y, w, off, 1L, 1, 1e-8),
    cross = function() vemo:::gee_cross_c(Z, w),
    irls = function() vemo:::gee_irls_c(Z, y, w, off, 1L, FALSE, NULL, beta0, 1e-10, 25L),
    refine = function() vemo:::gee_refine_c(Z, y, w, off, 1L, beta0, R, 1e-10, 25L),
    engine = function() vemo:::gee_eng_call(X2, y, id, tm, 2L, 2L, beta0, 0, off, w, maxit, 1e-8, 1e-8, 50L,
                                            c(0, 1), 20L, 0.01, 0L, 0L, threads = 1L),
    reml_score = function() vemo:::.vg_eng_reml_score(X2, y, id, tm, beta0, 1.2, 0.3, "cs", A),
    reml_hess = function() vemo:::.vg_eng_reml_hess(X2, y, id, tm, beta0, 1.2, c(0.5, 0.6), "dec"),
    visits = function() vemo:::.vg_eng_visit(X2, y, id, vis, 0.3, beta0, 1.2, 2L, solve(A)))
  res <- lapply(calls, function(f) f())
  expect_identical(shared, before)
  expect_identical(vis$pos, as.integer(tm))
  # the outputs are the routines' own: the design standardized, the start moved, the passes counted
  expect_false(isTRUE(all.equal(res$std$Z, unname(X2))))
  expect_false(isTRUE(all.equal(res$irls$coef, beta0)))
  expect_false(isTRUE(all.equal(res$refine, beta0)))
  expect_lt(res$engine$iterations, maxit)
  # a fit's covariance pass on the arrays rebuilt from it
  f <- vemo(y ~ x1 + x2, data = d, id = id, family = binomial, corstr = "exchangeable")
  a <- vemo:::gee_vcov_arrays(f)
  a0 <- deep_copy(a)
  vemo:::gee_vcov_call(a, "mbn", scores = TRUE, pieces = TRUE)
  expect_identical(a, a0)
})

test_that("the routines refuse arguments of the wrong type or length in words, before reading them", {
  X <- cbind(1, c(0.1, -0.4, 0.3, 0.8, -0.2, 0.5))
  y <- c(0, 1, 1, 0, 1, 0); id <- c(1, 1, 2, 2, 3, 3); tm <- c(0, 1, 0, 1, 0, 1)
  eng <- function(...) {
    a <- list(design = X, response = y, cluster_id = id, obs_time = tm, beta_start = c(0, 0), max_iter = 20L,
              tol = 1e-8, family_code = 2L, corr_code = 2L, alpha_start = 0, n_alpha_out = 1L,
              solver_tol = 1e-8, solver_max_iter = 50L, verbose = 0L, grid = c(0, 1), grid_n = 20L,
              secant_step = 0.01, var_mult = rep(1, 6), show = 0, offset = double(6), fix_scale = 0L,
              threads = 1L, block = 16384L, root_search = 0L)
      a[names(list(...))] <- list(...)
      do.call(.Call, c(list("vemo_engine_blocks"), unname(a), PACKAGE = "vemo"))
  }
  expect_length(eng()$beta_out, 2L)
  bad <- list(
    list(list(response = y[-1]), "vemo_engine_blocks: argument 'response' must have 6 values, not 5"),
    list(list(design = 1:6), "vemo_engine_blocks: argument 'design' must be a double matrix, not of type integer"),
    list(list(design = as.double(X)), "vemo_engine_blocks: argument 'design' must be a matrix"),
    list(list(max_iter = 20), "vemo_engine_blocks: argument 'max_iter' must be of type integer, not double"),
    list(list(beta_start = c(0, NA)), "vemo_engine_blocks: argument 'beta_start' must hold finite values"),
    list(list(show = 1, verbose = 3L), "vemo_engine_blocks: argument 'show' must have 2 values, not 1"),
    # the unstructured estimate is 2 x 2: one value of room is refused, never written past
    list(list(corr_code = 6L, n_alpha_out = 1L), "more than the 1 of its output"))
  for (b in bad) expect_error(do.call(eng, b[[1]]), b[[2]], fixed = TRUE)
  expect_length(eng(corr_code = 6L, n_alpha_out = 4L)$alpha_out, 4L)

  expect_error(.Call("vemo_front_cross", X, rep(1, 5), 1L, PACKAGE = "vemo"),
               "vemo_front_cross: argument 'weights' must have 6 values, not 5", fixed = TRUE)
  expect_error(.Call("vemo_front_std_start", X, 1L, 1:7, y, rep(1, 6), 0, 0L, 0L, 1L, 1, 1e-8, 1L, PACKAGE = "vemo"),
               "vemo_front_std_start: argument 'part_rows' must have at most 6 values, not 7", fixed = TRUE)
  expect_error(.Call("vemo_front_irls", X, y, rep(1, 6), 0, 0L, 1L, 0L, 0, 0L, 0L, 1e-8, 25L, 0,
                     PACKAGE = "vemo"),
               "vemo_front_irls: argument 'coef' must have 2 values, not 1", fixed = TRUE)
  expect_error(.Call("vemo_reml_score", 3L, X, y, id, tm, c(0, 0), 1, 0.3, diag(2), PACKAGE = "vemo"),
               "vemo_reml_score: argument 'model' must be 1 or 2, not 3", fixed = TRUE)
  expect_error(.Call("vemo_reml_hess", 2L, X, y, id, tm[-1], c(0, 0), 1, c(0.5, 0.5), PACKAGE = "vemo"),
               "vemo_reml_hess: argument 'time' must have 6 values, not 5", fixed = TRUE)
  expect_error(.Call("vemo_visit_pass", 1L, 2L, 1L, 0.3, X, y, id, c(0, 1, 0, 1, 0, 1), integer(6), c(0, 0), 1,
                     0L, 0L, 0, PACKAGE = "vemo"),
               "vemo_visit_pass: argument 'pos' must be of type integer, not double", fixed = TRUE)
  expect_error(.Call("vemo_lik_threads", 2L, PACKAGE = "vemo"), "vemo_lik_threads")
})
