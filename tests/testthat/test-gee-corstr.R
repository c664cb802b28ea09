# The working correlations after the first eight: "ar1" against geepack's
# ar1, "fixed" against gee's fixed (and geepack's), "unstructured-correlation"
# against gee's unstructured, each on real data at convergence; the checks
# of R; how the names map to codes; what print shows.

corstr_data <- function() {
  o <- orthodont_sorted()
  ohio <- peer_data("ohio", "geepack")
  epil <- peer_data("epil", "MASS")
  resp <- peer_data("respiratory", "geepack")
  resp$cid <- as.integer(interaction(resp$center, resp$id, drop = TRUE))
  resp <- resp[order(resp$cid, resp$visit), ]
  bact <- peer_data("bacteria", "MASS")
  bact$yy <- as.integer(bact$y == "y")
  bact$cid <- as.integer(bact$ID)
  bact <- bact[order(bact$cid, bact$week), ]
  bact$wave <- match(bact$week, c(0, 2, 4, 6, 11))  # the five scheduled visits
  list(o = o, ohio = ohio, epil = epil, resp = resp, bact = bact)
}

# One row per model: label, data, formula, cluster column, wave column (or
# NA: positions), family, tolerance.  Every data set has equally spaced
# complete visits.
corstr_cases <- function(d) {
  list(
    list("Orthodont, gaussian", d$o, distance ~ age + Sex, "id", NA, gaussian(), 1e-8),
    list("ohio, binomial", d$ohio, resp ~ age + smoke, "id", NA, binomial(), 1e-8),
    list("epil, poisson", d$epil, y ~ lbase + trt + lage, "subject", NA, poisson(), 1e-8),
    list("respiratory, binomial, visit waves", d$resp, outcome ~ treat + sex + age + baseline, "cid",
         "visit", binomial(), 1e-8)
  )
}

# Fits that take positions as times on purpose, without the warning that says so.
quiet_positions <- function(expr)
  withCallingHandlers(expr, warning = function(w)
    if (grepl("no 'time' given", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning"))

corstr_fit <- function(case, corstr, ...) {
  dd <- case[[2]]
  dd$.cl <- dd[[case[[4]]]]
  dd$.w <- if (is.na(case[[5]])) NULL else dd[[case[[5]]]]
  ctl <- vemo_control(tol = 1e-12, maxit = 200L)
  if (is.na(case[[5]]))
    quiet_positions(vemo(case[[3]], data = dd, id = .cl, family = case[[6]], corstr = corstr, control = ctl, ...))
  else vemo(case[[3]], data = dd, id = .cl, time = .w, family = case[[6]], corstr = corstr, control = ctl, ...)
}

test_that("ar1 agrees with geepack's ar1 at convergence", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  skip_if_not_installed("nlme")
  d <- corstr_data()
  # and on visits missed: lags are differences of waves
  missed <- list("bacteria, binomial, waves with visits missed", d$bact, yy ~ trt + week, "cid", "wave",
                 binomial(), 1e-8)
  for (case in c(corstr_cases(d), list(missed))) {
    v <- corstr_fit(case, "ar1")
    dd <- case[[2]]
    dd$.cl <- dd[[case[[4]]]]
    dd$.w <- if (is.na(case[[5]])) stats::ave(seq_along(dd$.cl), dd$.cl, FUN = seq_along) else dd[[case[[5]]]]
    g <- geepack::geeglm(case[[3]], data = dd, id = .cl, waves = .w, family = case[[6]], corstr = "ar1",
                         control = geepack::geese.control(epsilon = 1e-12, maxit = 200))
    diffs <- c(alpha = abs(v$alpha - g$geese$alpha), coef = max_rel_diff(coef(v), coef(g)),
               robust = max_rel_diff(v$vcov_robust, g$geese$vbeta))
    expect_true(v$converged, info = case[[1]])
    expect_true(all(diffs < case[[7]]), info = paste(case[[1]], paste(names(diffs), format(diffs), collapse = " ")))
  }
})

test_that("unstructured-correlation agrees with gee's unstructured at convergence", {
  skip_if_not_installed("gee")
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  skip_if_not_installed("nlme")
  for (case in corstr_cases(corstr_data())) {
    v <- corstr_fit(case, "unstructured-correlation")
    dd <- case[[2]]
    dd$.cl <- dd[[case[[4]]]]
    utils::capture.output(pg <- suppressMessages(do.call(gee::gee, list(
      case[[3]], id = quote(.cl), data = dd, family = case[[6]], corstr = "unstructured", tol = 1e-12,
      maxiter = 200, silent = TRUE))))
    diffs <- c(alpha = max(abs(v$alpha - pg$working.correlation)), coef = max_rel_diff(coef(v), coef(pg)),
               scale = max_rel_diff(v$scale, pg$scale),
               robust = max_rel_diff(v$vcov_robust, pg$robust.variance),
               naive = max_rel_diff(v$vcov_naive, pg$naive.variance))
    expect_true(all(diffs < case[[7]]), info = paste(case[[1]], paste(names(diffs), format(diffs), collapse = " ")))
    expect_identical(unname(diag(v$alpha)), rep(1, nrow(v$alpha)))
    expect_identical(v$alpha, t(v$alpha))
  }
})

test_that("fixed agrees with gee's and geepack's fixed working correlation", {
  skip_if_not_installed("gee")
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  skip_if_not_installed("nlme")
  Rs <- list(ar = 0.6^abs(outer(0:3, 0:3, "-")),
             band = matrix(c(1, 0.5, 0.2, 0.1, 0.5, 1, 0.4, 0.2, 0.2, 0.4, 1, 0.3, 0.1, 0.2, 0.3, 1), 4))
  for (case in corstr_cases(corstr_data())) for (nm in names(Rs)) {
    R <- Rs[[nm]]
    v <- corstr_fit(case, "fixed", R = R)
    dd <- case[[2]]
    dd$.cl <- dd[[case[[4]]]]
    utils::capture.output(pg <- suppressMessages(do.call(gee::gee, list(
      case[[3]], id = quote(.cl), data = dd, family = case[[6]], corstr = "fixed", R = R, tol = 1e-12,
      maxiter = 200, silent = TRUE))))
    zc <- geepack::fixed2Zcor(R, id = dd$.cl, waves = stats::ave(seq_along(dd$.cl), dd$.cl, FUN = seq_along))
    gp <- do.call(geepack::geese, list(case[[3]], id = quote(.cl), data = dd, family = case[[6]],
                                       corstr = "fixed", zcor = zc,
                                       control = geepack::geese.control(epsilon = 1e-12, maxit = 200)))
    diffs <- c(coef = max_rel_diff(coef(v), coef(pg)), scale = max_rel_diff(v$scale, pg$scale),
               robust = max_rel_diff(v$vcov_robust, pg$robust.variance),
               naive = max_rel_diff(v$vcov_naive, pg$naive.variance),
               geepack_coef = max_rel_diff(coef(v), gp$beta), geepack_robust = max_rel_diff(v$vcov_robust, gp$vbeta))
    expect_true(all(diffs < case[[7]]), info = paste(case[[1]], nm, paste(names(diffs), format(diffs), collapse = " ")))
    expect_equal(unname(v$alpha), R, tolerance = 0)
  }
})

test_that("a fixed R equal to an estimate reproduces that fit; ar1 waves with gaps are lags", {
  o <- orthodont_sorted()
  ex <- vemo(distance ~ age + Sex, data = o, id = Subject, corstr = "exchangeable")
  R <- matrix(ex$alpha, 4, 4)
  diag(R) <- 1
  fx <- vemo(distance ~ age + Sex, data = o, id = Subject, corstr = "fixed", R = R)
  # the exchangeable fit's alpha belongs to its last pass, one step behind
  expect_lt(max_rel_diff(coef(fx), coef(ex)), tol$gee)
  # the times of the fixed model: distinct ages as the rows of R, in order
  ft <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = "fixed", R = R)
  expect_identical(coef(ft), coef(fx))
  expect_identical(rownames(ft$alpha), c("8", "10", "12", "14"))
  # ar1 over ages 8, 10, ...: waves of 2 years (the smallest gap), alpha per wave
  a_pos <- quiet_positions(vemo(distance ~ age + Sex, data = o, id = Subject, corstr = "ar1"))
  a_age <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = "ar1")
  expect_equal(a_age$alpha, a_pos$alpha, tolerance = tol$same_fit)
  expect_equal(coef(a_age), coef(a_pos), tolerance = tol$same_fit)
  expect_identical(a_age$time_unit, 2)
})

test_that("R is checked, and taken with corstr = \"fixed\" only", {
  o <- orthodont_sorted()
  good <- 0.5^abs(outer(0:3, 0:3, "-"))
  bad <- list(list(NULL, "'R' is needed for corstr = \"fixed\""),
              list(good[, 1:3], "'R' must be a square numeric matrix"),
              list(replace(good, 2, 0.9), "'R' must be symmetric"),
              list(good * 2, "'R' must have a unit diagonal"),
              list(matrix(c(1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1), 3), "'R' must be positive definite"),
              list(diag(3), "'R' must be 4 x 4: one row and column per position"),
              list(replace(good, 6, Inf), "'R' must hold finite values only"),
              list(matrix("a", 4, 4), "'R' must be a square numeric matrix"))
  for (k in bad)
    expect_error(vemo(distance ~ age, data = o, id = Subject, corstr = "fixed", R = k[[1]]), k[[2]], fixed = TRUE)
  expect_error(vemo(distance ~ age, data = o, id = Subject, corstr = "exchangeable", R = good),
               "'R' is taken only with corstr = \"fixed\"", fixed = TRUE)
})

test_that("the names map to the new codes; ar1 times must fall on a grid of waves", {
  cc <- vemo:::gee_front_corstr_code
  expect_identical(cc("ar1"), 9L)
  expect_identical(cc("AR1"), 9L)
  expect_identical(cc("fixed"), 10L)
  expect_identical(cc("unstructured"), 6L)
  expect_identical(cc("unstructured-correlation"), 11L)
  expect_identical(cc("unstructured-c"), 11L)
  expect_identical(cc(11), 11L)
  expect_error(cc(12), "must be one of the codes 1 to 11")
  o <- orthodont_sorted()
  expect_error(vemo(distance ~ age, data = o, id = Subject, time = age + (age == 10) / 2, corstr = "ar1"),
               "'time' must fall on a grid of waves for the ar1 working correlation: the gap 2.5", fixed = TRUE)
  expect_error(vemo(distance ~ age, data = o, id = Subject, time = rep(1, nrow(o)), corstr = "ar1"),
               "has repeated values within a cluster", fixed = TRUE)
})

test_that("ar1 takes its waves in units of the smallest gap: alpha per wave is the same in any unit", {
  # waves 0, 1, 2, 3, 5, 6 (visits missed) as days, in thousandths and in seconds
  set.seed(12)
  K <- 50
  w <- c(0, 1, 2, 3, 5, 6)
  e <- as.vector(t(matrix(stats::rnorm(K * 6), K, 6) %*% chol(0.5^abs(outer(w, w, "-")))))
  d <- data.frame(id = rep(seq_len(K), each = 6), w = rep(w, K), x = stats::rnorm(K * 6))
  d$y <- 1 + d$x + e
  d$yb <- as.double(d$y > 1)
  pieces <- unname(split(d, cut(d$id, c(0, 17, 33, Inf))))
  chunked <- function() chunk_fun(pieces)
  for (fam in list(gaussian, binomial)) {
    fit <- function(k, data = d) vemo(yb ~ x, data = data, id = id, time = w * k, family = fam, corstr = "ar1")
    one <- fit(1)
    expect_true(is.na(vemo:::gee_front_times(9L, d$id, NULL, 1:K)$unit))
    # whole-number waves with gaps of 1: the numbers of the waves themselves
    expect_identical(one$time_unit, 1)
    expect_gt(abs(one$alpha), 0.1)
    for (k in c(1000, 86400, 1 / 7)) {
      for (f in list(fit(k), fit(k, chunked()))) {
        what <- sprintf("%s, times x %s%s", fam()$family, format(k), if (is.null(f$held)) "" else ", chunks")
        expect_lt(abs(f$alpha - one$alpha), 1e-10, label = what)
        expect_lt(max_rel_diff(coef(f), coef(one)), 1e-10, label = what)
        expect_lt(max_rel_diff(f$vcov_robust, one$vcov_robust), 1e-10, label = what)
        expect_equal(f$time_unit, k, tolerance = 1e-12, label = what)
      }
    }
  }
  expect_true(any(grepl("a wave is 86400 units of time", capture.output(print(fit(86400))), fixed = TRUE)))
  # whole-number times whose gaps are no multiples of the smallest: waves of
  # their greatest common divisor, as whole-number waves always were
  d3 <- transform(d, w = 3 * w + (w > 2))
  g3 <- vemo(y ~ x, data = d3, id = id, time = w, corstr = "ar1")
  expect_identical(g3$time_unit, 1)
  expect_identical(vemo:::gee_front_wave_unit(c(4, 6, 10)), 2)
  expect_identical(vemo:::gee_front_wave_unit(c(0.1, 0.3, 0.2)), 0.1)
  expect_error(vemo:::gee_front_wave_unit(c(0.2, 0.3)), "corstr = \"markov\"", fixed = TRUE)
})

test_that("every family code runs with the new correlation codes in the engine", {
  o <- orthodont_sorted()
  x <- model.matrix(~ I(age - 11) + Sex, o)
  m <- mean(o$distance)
  tab <- vemo:::gee_family_links
  resp <- list(gaussian = o$distance, binomial = as.numeric(o$distance > 24), poisson = round(o$distance),
               Gamma = o$distance, inverse.gaussian = o$distance)
  R <- 0.5^abs(outer(0:3, 0:3, "-"))
  for (fam in tab$code) for (cs in 9:11) {
    f <- get(tab$family[fam])(link = tab$link[fam])
    # few ones for the log-binomial, whose means must stay below 1
    y <- if (fam == 6L) as.numeric(o$distance > 26) else resp[[tab$family[fam]]]
    b0 <- suppressWarnings(glm.fit(x, y, family = f, start = c(f$linkfun(mean(y)), 0, 0)))$coefficients
    fit <- vemo_engine_fit(x, y, o$id, time = o$pos, family = fam, corstr = cs, beta = b0,
                           alpha = if (cs == 10L) as.vector(R) else 0)
    label <- sprintf("family %d, corstr %d", fam, cs)
    expect_true(all(is.finite(unlist(fit))), info = label)
    if (cs == 9L) expect_length(fit$alpha, 1L) else expect_identical(dim(fit$alpha), c(4L, 4L), info = label)
    if (cs == 10L) expect_identical(fit$alpha, R, info = label)
  }
})

test_that("print shows the parameters each new working correlation uses", {
  o <- orthodont_sorted()
  R <- 0.5^abs(outer(0:3, 0:3, "-"))
  out <- function(...) utils::capture.output(print(quiet_positions(vemo(distance ~ age, data = o, id = Subject, ...))))
  a <- out(corstr = "ar1")
  expect_true(any(grepl("^Correlation alpha\\^\\|w_j - w_k\\|: alpha = [0-9.]+ per wave$", a)))
  fx <- out(corstr = "fixed", R = R)
  expect_true(any(fx == "Working correlation (fixed, as given, by time):"))
  expect_true(any(grepl("^  1 0.500 1.000 0.500 0.250$", fx)))
  uc <- out(corstr = "unstructured-correlation")
  expect_true(any(uc == "Working correlation (unstructured correlation, by time):"))
  expect_true(any(grepl("^Working correlation model: unstructured correlation", uc)))
  for (p in list(a, fx, uc)) expect_true(any(grepl("^Scale: ", p)))
})

# Residuals equal within every cluster, and largest in the largest
# clusters, put the least-squares estimate beyond 1: it stops at 1, where the
# ar1 correlation is singular, and the fit says so.
test_that("an ar1 estimate at the end of its range is reported, not returned as a fit", {
  set.seed(1)
  sizes <- c(rep(6L, 10), rep(2L, 20))
  d <- data.frame(id = rep(seq_along(sizes), sizes))
  d$x <- stats::rnorm(nrow(d))
  u <- c(stats::rnorm(10, sd = 5), stats::rnorm(20, sd = 0.5))
  d$y <- 1 + d$x + u[d$id]
  expect_warning(f <- quiet_positions(vemo(y ~ x, data = d, id = id, corstr = "ar1")),
                 "the fit failed|outside its valid range")
  expect_false(f$converged)
  # the estimate itself stops at 1
  a <- suppressWarnings(vemo_engine_fit(cbind(1, d$x), d$y, d$id, corstr = 9L, maxit = 1L))$alpha
  expect_identical(a, 1)
})
