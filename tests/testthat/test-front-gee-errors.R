# vemo(): malformed calls stop with an error naming the argument; degenerate
# but legal ones warn and say so in the result.

fgee_orth <- function() {
  d <- as.data.frame(nlme::Orthodont)
  d$subj <- as.character(d$Subject)
  d
}

test_that("malformed calls give an error that names the argument", {
  d <- fgee_orth()
  d_na <- d; d_na$distance[3] <- NA
  d_id_na <- d; d_id_na$subj[5] <- NA
  n <- nrow(d)
  cases <- list(
    list(quote(vemo(distance ~ age, data = d)), "'id' is missing"),
    list(quote(vemo(distance ~ age, data = d, id = nosuch)), "'id'"),
    list(quote(vemo(distance ~ age, data = d, id = 1:5)), "'id' must have one value per row"),
    list(quote(vemo(distance ~ age, data = d, id = list(1, 2))), "'id'"),
    list(quote(vemo(distance ~ age, data = d_id_na, id = subj, na.action = na.pass)), "'id' must not contain"),
    list(quote(vemo(~ age, data = d, id = subj)), "'formula'"),
    list(quote(vemo(42, data = d, id = subj)), "'formula'"),
    list(quote(vemo(distance ~ nosuch, data = d, id = subj)), "'formula'"),
    list(quote(vemo(Sex ~ age, data = d, id = subj)), "'formula' must have a numeric response"),
    list(quote(vemo(distance ~ age, data = 1:3, id = subj)), "'data'"),
    list(quote(vemo(distance ~ age, data = d[0, ], id = subj)), "'data' has no rows"),
    list(quote(vemo(distance ~ age, data = d, id = subj, subset = age > 100)), "'data' has no observations left"),
    list(quote(vemo(distance ~ age, data = d, id = subj, family = quasi(variance = "mu^2", link = "identity"))), "'family'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, family = binomial(link = "cauchit"))), "'family' has the link cauchit"),
    list(quote(vemo(distance ~ age, data = d, id = subj, family = "tweedie")), "'family'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, family = 3)), "'family'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, family = binomial)), "'formula' must have a binomial response"),
    list(quote(vemo(I(distance - 30) ~ age, data = d, id = subj, family = poisson)), "'formula' must have a non-negative"),
    list(quote(vemo(I(distance - 30) ~ age, data = d, id = subj, family = Gamma)), "'formula' must have a positive"),
    list(quote(vemo(distance ~ age, data = d, id = subj, corstr = "ar2")), "'corstr'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, corstr = 12)), "'corstr'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, corstr = c("markov", "unstructured"))), "'corstr'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, time = Sex, corstr = "markov")), "'time' must be numeric"),
    list(quote(vemo(distance ~ age, data = d, id = subj, time = rep(1, n), corstr = "markov")), "'time' has repeated values"),
    list(quote(vemo(distance ~ age, data = d, id = subj, time = rep(1, n), corstr = "unstructured")), "'time' has repeated values"),
    list(quote(vemo(distance ~ age, data = d, id = subj, time = c(Inf, age[-1]))), "'time' must hold finite"),
    list(quote(vemo(distance ~ age, data = d, id = subj, time = 1:3)), "'time' must have one value per row"),
    list(quote(vemo(distance ~ age, data = d, id = subj, weights = rep(-1, n))), "'weights'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, weights = rep("a", n))), "'weights' must be numeric"),
    list(quote(vemo(distance ~ age, data = d, id = subj, weights = rep(0, n))), "'weights' are all zero"),
    list(quote(vemo(distance ~ age, data = d, id = subj, weights = rep(1e-320, n))), "'weights' has positive values too small"),
    # a vemo_control object edited by hand is checked again
    list(quote(vemo(distance ~ age, data = d, id = subj,
                    control = replace(vemo_control(), "maxit", list(integer(0))))), "vemo_control: argument 'maxit'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, offset = 1:3)), "'offset'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, start = c(1, NA))), "'start'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, start = 1)), "'start'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, scale.fix = NA)), "'scale.fix'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, control = list(foo = 1))), "'control'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, control = "fast")), "'control'"),
    list(quote(vemo(distance ~ age, data = d, id = subj, corstr = "markov", time = age,
                    control = vemo_control(grid = c(0, 1, 10)))), "'control'.*above 0"),
    list(quote(vemo(distance ~ age, data = d_na, id = subj, na.action = na.fail)), "'na.action'.*distance"),
    list(quote(vemo(distance ~ age, data = d, id = subj, na.action = "nosuch")), "'na.action'"),
    list(quote(vemo_control(tol = -1)), "vemo_control: argument 'tol'"),
    list(quote(vemo_control(tol = 2)), "'tol'"),
    list(quote(vemo_control(maxit = 0)), "'maxit'"),
    list(quote(vemo_control(maxit = 2.5)), "'maxit'"),
    list(quote(vemo_control(grid = c(0, 1))), "'grid'"),
    list(quote(vemo_control(grid = c(1, 0, 10))), "'grid'"),
    list(quote(vemo_control(grid = c(0, 1, 0))), "'grid'"),
    list(quote(vemo_control(secant_step = 0)), "'secant_step'"),
    list(quote(vemo_control(secant_tol = NA)), "'secant_tol'"),
    list(quote(vemo_control(secant_maxit = -1)), "'secant_maxit'"),
    list(quote(vemo_control(standardize = "yes")), "'standardize'"),
    list(quote(vemo_control(verbose = NA)), "'verbose'"))
  for (cc in cases) {
    lab <- paste(deparse(cc[[1]]), collapse = " ")
    expect_error(eval(cc[[1]]), cc[[2]], label = lab)
  }
})

test_that("ids and times may be names of columns, vectors, or data-free variables", {
  d <- fgee_orth()
  a <- vemo(distance ~ age, data = d, id = subj, corstr = "exchangeable")
  expect_equal(coef(vemo(distance ~ age, data = d, id = "subj", corstr = "exchangeable")), coef(a))
  expect_equal(coef(vemo(distance ~ age, data = d, id = d$subj, corstr = "exchangeable")), coef(a))
  distance <- d$distance; age <- d$age; who <- d$subj
  expect_equal(coef(vemo(distance ~ age, id = who, corstr = "exchangeable")), coef(a))
  expect_equal(coef(vemo("distance ~ age", data = d, id = subj, corstr = "exchangeable")), coef(a))
  # sorted whole-number ids, with gaps, below zero or spread far apart, are the same clusters
  run <- cumsum(c(TRUE, d$subj[-1L] != d$subj[-nrow(d)]))
  for (ids in list(3L * run - 40L, run * 1000000L, as.double(run) + 0.5)) {
    f <- vemo(distance ~ age, data = d, id = ids, corstr = "exchangeable")
    expect_equal(coef(f), coef(a))
    expect_equal(f$n_clusters, a$n_clusters)
  }
  # subset applies to id, time and weights given as vectors as well
  d$w <- rep(1:3, length.out = nrow(d))
  sub <- vemo(distance ~ age, data = d, id = d$subj, time = d$age, weights = d$w,
              corstr = "markov", subset = Sex == "Female")
  dm <- d[d$Sex == "Female", ]
  ref <- vemo(distance ~ age, data = dm, id = subj, time = age, weights = w, corstr = "markov")
  expect_equal(coef(sub), coef(ref))
  expect_equal(sub$alpha, ref$alpha)
  expect_equal(nobs(sub), nrow(dm))
  # missing values are dropped by the default na.action, id and time included
  d2 <- d; d2$age[c(4, 9)] <- NA; d2$subj[20] <- NA
  f <- vemo(distance ~ age, data = d2, id = subj, corstr = "exchangeable")
  expect_equal(nobs(f), nrow(d) - 3L)
  e <- vemo(distance ~ age, data = d2, id = subj, corstr = "exchangeable", na.action = na.exclude)
  expect_length(fitted(e), nrow(d))
  expect_true(all(is.na(residuals(e)[c(4, 9, 20)])))
})

test_that("a single cluster warns and the fit says so", {
  d <- fgee_orth()
  expect_warning(f <- vemo(distance ~ age, data = d, id = rep(1, nrow(d)), corstr = "exchangeable"),
                 "single cluster")
  expect_equal(f$n_clusters, 1L)
  expect_match(paste(capture.output(print(f)), collapse = "\n"), "a single cluster")
  expect_match(paste(capture.output(print(summary(f))), collapse = "\n"), "a single cluster")
})

test_that("a singular design warns, gives NA for aliased coefficients and says so", {
  d <- fgee_orth()
  d$age2 <- 2 * d$age
  expect_warning(f <- vemo(distance ~ age + Sex + age2, data = d, id = subj), "age2 not estimable")
  ref <- vemo(distance ~ age + Sex, data = d, id = subj)
  expect_true(is.na(coef(f)[["age2"]]))
  expect_equal(coef(f)[1:3], coef(ref))
  expect_equal(f$rank, 3L)
  expect_equal(dim(vcov(f)), c(4L, 4L))
  expect_equal(dim(vcov(f, complete = FALSE)), c(3L, 3L))
  expect_equal(fitted(f), fitted(ref))
  expect_match(paste(capture.output(print(f)), collapse = "\n"), "singularities: age2")
  expect_true(is.na(confint(f)["age2", 1]))
  expect_equal(unname(predict(f, d[1:3, ])), unname(fitted(ref)[1:3]))
})

test_that("clusters of one observation each fit as independence, with a warning", {
  d <- fgee_orth()
  expect_warning(f <- vemo(distance ~ age, data = d, id = seq_len(nrow(d)), corstr = "markov"),
                 "no cluster has two observations")
  expect_true(is.na(f$alpha))
  expect_equal(coef(f), coef(lm(distance ~ age, d)))
})

test_that("a fit that does not converge warns and says so", {
  skip_if_not_installed("geepack")
  dietox <- peer_data("dietox", "geepack")
  expect_warning(f <- vemo(Weight ~ Time + Cu, data = dietox, id = Pig, time = Time,
                           corstr = "exchangeable", family = Gamma,
                           control = vemo_control(maxit = 1, tol = 1e-12)),
                 "did not converge within 1 iterations")
  expect_false(f$converged)
  expect_match(paste(capture.output(print(f)), collapse = "\n"), "Did NOT converge")
  # a fit that reaches the limit exactly when it has converged is not flagged
  # (Gaussian independence from the least-squares start: one pass)
  expect_silent(g <- vemo(Weight ~ Time, data = dietox, id = Pig, control = vemo_control(maxit = 1)))
  expect_true(g$converged)
  expect_equal(g$iterations, 1L)
})
