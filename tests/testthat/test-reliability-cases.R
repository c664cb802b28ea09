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
  seen$arrays <- 0
  trace("gee_vcov_arrays", bquote(assign("arrays", .(seen)$arrays + 1, envir = .(seen))),
        where = asNamespace("vemo"), print = FALSE)
  on.exit(untrace("gee_vcov_arrays", where = asNamespace("vemo")), add = TRUE)
  V <- vcov(f, type = "jackknife")
  copy <- f
  s1 <- summary(copy, type = "jackknife")
  s2 <- summary(f, type = "jackknife")
  # a kept jackknife rebuilds none of the fit's arrays
  built <- seen$arrays
  expect_identical(vcov(copy, type = "jackknife"), V)
  expect_equal(seen$arrays, built)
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
  for (i in 1:2)
    expect_warning(vcov(h, type = "jackknife"), "jackknife refits without cluster\\(s\\) .* did not converge")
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

test_that("the closed exchangeable form refuses alpha at or below -1/(n - 1), takes it between -1/(n - 1) and -1/n", {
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

test_that("the ar1 lag sums of one long cluster reach its largest lag", {
  code <- vemo:::corr_code[["ar1"]]
  # the least-squares estimate from the pairs themselves, lag by lag
  by_pairs <- function(r, t) {
    n <- length(r); L <- max(t) - min(t)
    cnt <- prd <- numeric(L)
    for (j in 1:(n - 1)) for (k in (j + 1):n) {
      l <- t[k] - t[j]
      cnt[l] <- cnt[l] + 1
      prd[l] <- prd[l] + r[j] * r[k]
    }
    s <- sum(r^2) / n
    slope <- function(a) sum(seq_len(L) * a^(seq_len(L) - 1) * (cnt * a^seq_len(L) - prd / s))
    uniroot(slope, c(0.3, 0.999), tol = 1e-14)$root
  }
  # 32 rows and more take the transform; strongly correlated residuals with
  # large ends, so that the pair at the largest lag moves the estimate
  for (n in c(32, 33, 48)) for (gaps in c(FALSE, TRUE)) {
    set.seed(n)
    r <- as.numeric(stats::arima.sim(list(ar = 0.97), n))
    r[c(1, n)] <- c(-3, 3) * stats::sd(r)
    tt <- if (gaps) c(0, cumsum(1 + (seq_len(n - 1) %% 3 == 0))) else 0:(n - 1)
    f <- vemo_engine_fit(matrix(1, n, 1), r, rep(1, n), time = tt, corstr = code, beta = 0, maxit = 1L)
    expect_lt(abs(f$alpha - by_pairs(r, tt)), 1e-8, label = paste(n, gaps))
  }
})

test_that("QIC of Gaussian fits of different rank takes the scale of the fit of largest rank", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  o$age2 <- 2 * o$age
  # the aliased fit has as many coefficients as the largest but a smaller rank
  fits <- list(aliased = suppressWarnings(vemo(distance ~ age + age2, data = o, id = Subject)),
               small = vemo(distance ~ age, data = o, id = Subject, corstr = "exchangeable"),
               big = vemo(distance ~ age + Sex, data = o, id = Subject, corstr = "exchangeable"))
  rss <- vapply(fits, function(f) sum((o$distance - fitted(f))^2), 0)
  phi <- rss[["big"]] / (nrow(o) - 3)
  rank <- c(aliased = 2, small = 2, big = 3)
  for (ord in list(c("aliased", "small", "big"), c("big", "aliased", "small"))) {
    q <- do.call(QIC, unname(fits[ord]))
    expect_equal(q$QICu, unname(rss[ord] / phi + 2 * rank[ord]), tolerance = 1e-10, label = ord[1])
    expect_equal(q$df, unname(rank[ord]))
  }
  # alone, each fit takes its own scale
  expect_equal(QIC(fits$small)[["QICu"]], nrow(o) - 2 + 2 * 2, tolerance = 1e-10)
})

test_that("a variogram with as many distinct lags as bins keeps each lag apart", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  f <- vemo_gaussian(distance ~ age + Sex, data = o, id = Subject, time = age, method = "ML")
  v <- variogram(f, bins = 3)  # lags 2, 4 and 6 years
  expect_equal(v$lag, c(2, 4, 6))
  expect_equal(v$n.pairs, c(81, 54, 27))
  r <- residuals(f)
  pairs <- function(l) unlist(lapply(split(seq_along(r), o$Subject), function(i) {
    a <- outer(o$age[i], o$age[i], "-") == l
    (outer(r[i], r[i], "-")[a])^2 / 2
  }))
  expect_equal(v$variog, vapply(c(2, 4, 6), function(l) mean(pairs(l)), 0), tolerance = 1e-12)
  expect_lt(nrow(variogram(f, bins = 2)), 3)
})

test_that("emmeans marks a grid point that is not estimable and estimates the others", {
  skip_if_not_installed("emmeans")
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  o$g <- factor(ifelse(o$age > 11, "late", "early"))
  o <- o[!(o$Sex == "Female" & o$g == "late"), ]  # an empty cell of Sex x g
  f <- suppressWarnings(vemo(distance ~ Sex * g, data = o, id = Subject))
  expect_true(any(f$aliased))
  em <- as.data.frame(emmeans::emmeans(f, ~ Sex * g))
  cell <- em$Sex == "Female" & em$g == "late"
  expect_true(is.na(em$emmean[cell]))
  means <- tapply(o$distance, list(o$Sex, o$g), mean)
  expect_equal(em$emmean[!cell], as.vector(means[cbind(as.character(em$Sex), as.character(em$g))][!cell]),
               tolerance = 1e-8)
  expect_true(all(is.finite(em$SE[!cell])))
})

test_that("prediction on new data adds both an offset() term and the offset argument", {
  skip_if_not_installed("nlme")
  o <- orthodont_sorted()
  o$a <- log(o$age)
  o$b <- o$age / 10
  f <- vemo(distance ~ age + offset(a), data = o, id = Subject, offset = b)
  nd <- data.frame(age = c(9, 13), a = c(0.5, -1), b = c(2, 3))
  cf <- coef(f)
  expect_equal(unname(predict(f, newdata = nd)), unname(cf[1] + cf[2] * nd$age + nd$a + nd$b), tolerance = 1e-12)
  # on the fit's own rows, the fitted values
  expect_equal(unname(predict(f, newdata = o)), unname(fitted(f)), tolerance = 1e-12)
  # an expression as the argument, evaluated in newdata
  set.seed(4)
  o$n <- rpois(nrow(o), 3)
  pf <- vemo(n ~ age + offset(a / 10), data = o, id = Subject, family = poisson, offset = b / 10)
  cp <- coef(pf)
  expect_equal(unname(predict(pf, newdata = nd, type = "response")),
               exp(unname(cp[1] + cp[2] * nd$age + nd$a / 10 + nd$b / 10)), tolerance = 1e-12)
})
