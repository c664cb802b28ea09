# Behaviours at the edges of the covariance types, the working correlations
# and the methods: each case is one that a plausible slip would get wrong.

test_that("a cluster that alone determines a combination of the coefficients stops every leverage type by name", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  m01 <- as.numeric(o$Subject == "M01")
  # the column alone, scaled, shifted (with the intercept it is the
  # cluster's indicator again), and a slope of the cluster's own
  cols <- list(tiny = 1e-6 * m01, unit = m01, huge = 1e6 * m01, shift = 1 + m01, own_age = m01 * o$age + 3)
  for (nm in names(cols)) {
    o$z <- cols[[nm]]
    f <- suppressWarnings(vemo(distance ~ age + z, data = o, id = Subject, corstr = "exchangeable"))
    for (type in c("md", "kc", "jackknife1", "jackknife"))
      expect_error(vcov(f, type = type), sprintf("\"%s\" is undefined for this fit: cluster M01", type),
                   label = paste(nm, type))
    expect_true(all(is.finite(vcov(f, type = "fg"))), label = nm)
  }
  # a Poisson fit: the refits' rounded steps used to end at finite numbers
  d <- peer_data("epil", "MASS")
  d$z <- 1 + (d$subject == 1)
  f <- vemo(y ~ trt + lbase + z, data = d, id = subject, family = poisson, corstr = "exchangeable")
  expect_error(vcov(f, type = "jackknife"), "\"jackknife\" is undefined for this fit: cluster 1: the cluster alone")
  expect_error(summary(f, type = "jackknife"), "^summary.vemo: argument 'type' \"jackknife\" is undefined")
  # a cluster of high leverage short of one is no refusal
  o$z <- m01 + 0.05 * (seq_len(nrow(o)) * 7 %% 5)
  f <- vemo(distance ~ age + z, data = o, id = Subject, corstr = "exchangeable")
  for (type in c("md", "kc", "jackknife1", "jackknife"))
    expect_true(all(is.finite(vcov(f, type = type))), label = type)
})

test_that("the jackknives are computed once per fit and shared by its copies, warnings and all", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  f <- vemo(distance ~ age + Sex, data = o, id = Subject, corstr = "exchangeable")
  seen <- new.env()
  seen$runs <- 0
  trace("gee_jackknife", bquote(assign("runs", .(seen)$runs + 1, envir = .(seen))), where = asNamespace("vemo"),
        print = FALSE)
  on.exit(untrace("gee_jackknife", where = asNamespace("vemo")))
  V <- vcov(f, type = "jackknife")
  copy <- f
  s1 <- summary(copy, type = "jackknife")
  s2 <- summary(f, type = "jackknife")
  expect_identical(vcov(copy, type = "jackknife"), V)
  expect_equal(seen$runs, 1)
  expect_equal(unname(s1$coefficients[, 3]), unname(sqrt(diag(V))))
  expect_identical(s1$coefficients, s2$coefficients)
  # a new fit has a cache of its own
  g <- update(f, . ~ age)
  expect_false(identical(g$cache, f$cache))
  vcov(g, type = "jackknife")
  expect_equal(seen$runs, 2)
  # refits that stop short warn at every call, not only the first
  h <- suppressWarnings(vemo(y ~ trt + lbase, data = peer_data("epil", "MASS"), id = subject, family = poisson,
                             corstr = "exchangeable", control = vemo_control(maxit = 1, tol = 1e-14)))
  for (i in 1:2) expect_warning(vcov(h, type = "jackknife"), "jackknife refits without cluster\\(s\\) .* did not converge")
  expect_equal(seen$runs, 3)
})

test_that("mbn takes delta = min(1 / d, p / (K - p)), also where d p < K <= (d + 1) p", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  f <- vemo(distance ~ age + Sex, data = o, id = Subject, corstr = "exchangeable", control = vemo_control(tol = 1e-12))
  K <- 27; p <- 3; N <- nrow(o)
  rob <- vcov(f, type = "robust")
  M <- vcov(f, type = "naive")
  cc <- (N - 1) / (N - p) * K / (K - 1)
  # d = 8.5 and 10 put K between d p and (d + 1) p or below; 7 above; 8 at the boundary
  for (d in c(7, 8, 8.5, 9, 10)) for (r in c(0, 1)) {
    xi <- max(r, sum(diag(rob %*% solve(M))) / p)
    ref <- cc * rob + min(1 / d, p / (K - p)) * xi * M
    expect_lt(max_rel_diff(vcov(f, type = "mbn", d = d, r = r), ref), 1e-10, label = paste(d, r))
  }
})

test_that("the closed exchangeable form refuses alpha at or below -1/(n - 1) and takes it between -1/(n - 1) and -1/n", {
  code <- vemo:::corr_code[["exchangeable"]]
  sandwich <- function(X, y, id, b, a) {
    A <- 0; B <- 0
    for (k in unique(id)) {
      i <- id == k
      n <- sum(i)
      Ri <- solve((1 - a) * diag(n) + a)
      A <- A + t(X[i, ]) %*% Ri %*% X[i, ]
      u <- t(X[i, ]) %*% Ri %*% (y[i] - X[i, ] %*% b)
      B <- B + u %*% t(u)
    }
    solve(A) %*% B %*% solve(A)
  }
  set.seed(11)
  for (n in c(6, 10, 40)) {  # the dense inverse below 9 rows, the closed form from 9
    id <- rep(1:5, each = n)
    X <- cbind(1, rnorm(5 * n))
    y <- drop(X %*% c(1, 2)) + rnorm(5 * n)
    b <- c(1.1, 1.9)
    for (a in c(-1 / (n - 1) - 0.01, -1 / (n - 1))) {
      v <- vemo_engine_vcov(X, y, id, b, corstr = code, alpha = a)
      expect_identical(v$failure, "not positive definite", label = paste(n, a))
    }
    a <- -1 / (n - 1) + 0.3 * (1 / (n - 1) - 1 / n)
    v <- vemo_engine_vcov(X, y, id, b, corstr = code, alpha = a)
    expect_identical(v$failure, "none", label = paste(n, a))
    expect_lt(max_rel_diff(v$vcov, sandwich(X, y, id, b, a)), 1e-9, label = paste(n, a))
  }
})

test_that("an exchangeable fit with alpha between -1/(n - 1) and -1/n is valid in every type", {
  set.seed(3)
  K <- 150; n <- 10
  d <- data.frame(id = rep(1:K, each = n), x = rnorm(K * n))
  e <- rnorm(K * n)
  d$y <- 1 + 0.5 * d$x + e - 0.777 * ave(e, d$id)
  f <- expect_silent(vemo(y ~ x, data = d, id = id, corstr = "exchangeable", control = vemo_control(tol = 1e-12)))
  expect_true(f$alpha > -1 / (n - 1) && f$alpha < -1 / n)
  expect_true(f$converged)
  ref <- inf_reference(f)
  for (type in c("naive", "robust", "md", "kc", "fg", "mbn", "jackknife1"))
    expect_lt(max_rel_diff(vcov(f, type = type), ref[[type]]), 1e-8, label = type)
})

test_that("unstructured-correlation with an offset follows the peers' path, or stops in words", {
  skip_if_not_installed("MASS")
  d <- peer_data("epil", "MASS")
  d$len <- c(1, 2, 4, 8)[d$period]
  f <- vemo(y ~ trt + lbase + lage, data = d, id = subject, family = poisson,
            corstr = "unstructured-correlation", offset = log(len), control = vemo_control(tol = 1e-10))
  expect_true(f$converged)
  # the peer's solution (geepack::geeglm, corstr = "unstructured", to its tolerance)
  expect_equal(unname(coef(f)), c(0.541624, 0.027454, 1.459504, 1.264840), tolerance = 1e-4)
  expect_true(min(eigen(f$alpha, only.values = TRUE)$values) > 0)
  # stopped on the way, where the estimate is not positive definite: no estimates
  expect_error(vemo(y ~ trt + lbase + lage, data = d, id = subject, family = poisson,
                    corstr = "unstructured-correlation", offset = log(len), control = vemo_control(maxit = 3)),
               "^vemo: the unstructured-correlation fit diverged \\(no convergence within 3 iterations\\)")
})
