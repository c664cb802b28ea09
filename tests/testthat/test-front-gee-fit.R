# vemo(): agreement with peers and with lm/glm, row order, time handling.
# Reference values come from the peer packages named in each test (gee::gee,
# stats::lm, stats::glm) fitted to the same data in the same R session.

fgee_shuffle <- function(d, seed = 11) {
  set.seed(seed)
  d[sample(nrow(d)), ]
}

test_that("independence and exchangeable fits agree with gee to 1e-6, whatever the row order", {
  skip_if_not_installed("gee")
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  epil <- peer_data("epil", "MASS")
  resp <- peer_data("respiratory", "geepack")
  resp$subj <- 100 * as.integer(resp$center) + resp$id
  resp <- resp[order(resp$subj, resp$visit), ]
  diet <- peer_data("dietox", "geepack")
  diet <- diet[order(diet$Pig, diet$Time), ]
  cases <- list(
    list(y ~ lbase + trt + lage + V4, epil, "subject", poisson),
    list(outcome ~ treat + sex + age + baseline, resp, "subj", binomial),
    list(Weight ~ Time + Cu, diet, "Pig", gaussian))
  for (cc in cases) for (cs in c("independence", "exchangeable")) {
    d <- cc[[2]]
    d$.cl <- d[[cc[[3]]]]
    utils::capture.output(peer <- suppressMessages(
      gee::gee(cc[[1]], id = .cl, data = d, family = cc[[4]], corstr = cs, tol = 1e-12,
               maxiter = 100, silent = TRUE)))
    # our fit on shuffled rows: the peer needs them sorted
    fit <- vemo(cc[[1]], data = fgee_shuffle(d), id = .cl, family = cc[[4]], corstr = cs,
                control = vemo_control(tol = 1e-12))
    lab <- paste(deparse(cc[[1]]), cs)
    expect_lt(max_rel_diff(coef(fit), coef(peer)), tol$gee, label = lab)
    expect_lt(max_rel_diff(vcov(fit), peer$robust.variance), tol$gee, label = lab)
    expect_lt(max_rel_diff(vcov(fit, "naive"), peer$naive.variance), tol$gee, label = lab)
    expect_lt(abs(fit$scale / peer$scale - 1), tol$gee, label = lab)
    if (cs == "exchangeable")
      expect_lt(abs(fit$alpha - peer$working.correlation[1, 2]), tol$gee, label = lab)
    expect_true(fit$converged)
  }
})

test_that("shuffled rows give the fit of sorted rows, with results in the caller's order", {
  o <- as.data.frame(nlme::Orthodont)
  o <- o[order(o$Subject, o$age), ]
  s <- fgee_shuffle(o, 3)
  for (cs in c("independence", "exchangeable", "markov", "markov-gaussian", "markov-quadratic",
               "unstructured", "equicorrelation", "equicorrelation-raw")) {
    a <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = cs)
    b <- vemo(distance ~ age + Sex, data = s, id = Subject, time = age, corstr = cs)
    expect_equal(coef(b), coef(a), tolerance = tol$same_fit, label = cs)
    expect_equal(vcov(b), vcov(a), tolerance = tol$same_fit, label = cs)
    expect_equal(b$alpha, a$alpha, tolerance = tol$same_fit, label = cs)
    # fitted values and residuals follow the rows of the data given
    expect_identical(names(fitted(b)), rownames(s))
    expect_equal(fitted(b), fitted(a)[rownames(s)], tolerance = tol$same_fit)
    expect_equal(unname(residuals(b)), s$distance - unname(fitted(b)))
  }
})

test_that("ids need not be adjacent: interleaved clusters are grouped by id", {
  o <- as.data.frame(nlme::Orthodont)
  o <- o[order(o$age, o$Subject), ]          # every cluster cut into four runs
  srt <- o[order(o$Subject, o$age), ]
  a <- vemo(distance ~ age + Sex, data = o, id = Subject, corstr = "exchangeable")
  b <- vemo(distance ~ age + Sex, data = srt, id = Subject, corstr = "exchangeable")
  expect_equal(a$n_clusters, 27L)
  expect_equal(coef(a), coef(b), tolerance = tol$same_fit)
  expect_equal(a$alpha, b$alpha, tolerance = tol$same_fit)
})

test_that("the Gaussian independence fit of Longley matches lm to 11 significant digits", {
  ref <- coef(lm(Employed ~ ., data = longley))
  fit <- vemo(Employed ~ ., data = longley, id = seq_len(nrow(longley)))
  expect_lt(max(abs(coef(fit) / ref - 1)), 1e-11)
  # the option turns the reparametrisation off: the same model, other rounding
  raw <- vemo(Employed ~ ., data = longley, id = seq_len(nrow(longley)),
              control = vemo_control(standardize = FALSE))
  expect_false(raw$standardize)
  expect_lt(max(abs(coef(raw) / ref - 1)), 1e-6)
  expect_false(identical(coef(raw), coef(fit)))
  # one pass without refinement shows what the scaling is for
  one_std <- vemo(Employed ~ ., data = longley, id = seq_len(16), control = vemo_control(maxit = 1))
  one_raw <- suppressWarnings(vemo(Employed ~ ., data = longley, id = seq_len(16),
                                   control = vemo_control(maxit = 1, standardize = FALSE)))
  expect_lt(max(abs(coef(one_std) / ref - 1)), 1e-9)
  expect_gt(max(abs(coef(one_raw) / ref - 1)), max(abs(coef(one_std) / ref - 1)))
})

test_that("the back-transformation of coefficients and covariances is exact", {
  skip_if_not_installed("MASS")
  epil <- peer_data("epil", "MASS")
  a <- vemo(y ~ base + age + trt, data = epil, id = subject, family = poisson,
            corstr = "exchangeable", control = vemo_control(tol = 1e-12))
  b <- vemo(y ~ base + age + trt, data = epil, id = subject, family = poisson,
            corstr = "exchangeable", control = vemo_control(tol = 1e-12, standardize = FALSE))
  expect_equal(coef(a), coef(b), tolerance = 1e-9)
  expect_equal(vcov(a), vcov(b), tolerance = 1e-9)
  expect_equal(vcov(a, "naive"), vcov(b, "naive"), tolerance = 1e-9)
  expect_equal(QIC(a), QIC(b), tolerance = 1e-9)
})

test_that("prior weights, offsets and binomial counts follow glm", {
  skip_if_not_installed("MASS")
  epil <- peer_data("epil", "MASS")
  epil$w <- rep(c(1, 2, 0.5, 3), length.out = nrow(epil))
  epil$lt <- log(epil$period + 1)
  g <- glm(y ~ lbase + trt, family = poisson, data = epil, weights = w, offset = lt)
  f <- vemo(y ~ lbase + trt, data = epil, id = subject, family = poisson, weights = w,
            offset = lt, control = vemo_control(tol = 1e-12))
  expect_equal(coef(f), coef(g), tolerance = tol$glm)
  expect_equal(fitted(f), fitted(g), tolerance = tol$glm)
  # offset() in the formula is the same as the argument
  f2 <- vemo(y ~ lbase + trt + offset(lt), data = epil, id = subject, family = poisson,
             weights = w, control = vemo_control(tol = 1e-12))
  expect_equal(coef(f2), coef(f), tolerance = tol$same_fit)
  # variance = scale * V(mu) / weight: the scale is the weighted Pearson mean square
  expect_equal(f$scale, sum(residuals(f, "pearson")^2) / (nrow(epil) - 3), tolerance = 1e-6)
  # zero weights drop rows from the fit but not from the fitted values
  epil$w0 <- ifelse(seq_len(nrow(epil)) %% 7 == 0, 0, 1)
  g0 <- glm(y ~ lbase + trt, family = poisson, data = epil, weights = w0)
  f0 <- vemo(y ~ lbase + trt, data = epil, id = subject, family = poisson, weights = w0,
             control = vemo_control(tol = 1e-12))
  expect_equal(coef(f0), coef(g0), tolerance = tol$glm)
  expect_equal(nobs(f0), sum(epil$w0 > 0))
  expect_length(fitted(f0), nrow(epil))

  # binomial: cbind(successes, failures), factor and 0/1 responses
  b <- data.frame(s = c(3, 5, 2, 8, 6, 1), n = c(10, 10, 8, 12, 9, 5), x = 1:6, id = c(1, 1, 2, 2, 3, 3))
  gb <- glm(cbind(s, n - s) ~ x, family = binomial, data = b)
  fb <- vemo(cbind(s, n - s) ~ x, data = b, id = id, family = binomial,
             control = vemo_control(tol = 1e-12))
  expect_equal(coef(fb), coef(gb), tolerance = tol$glm)
  # a row with no trials has weight 0 and leaves the fit
  b0 <- rbind(b, data.frame(s = 0, n = 0, x = 7, id = 3))
  fb0 <- vemo(cbind(s, n - s) ~ x, data = b0, id = id, family = binomial,
              control = vemo_control(tol = 1e-12))
  expect_equal(coef(fb0), coef(gb), tolerance = tol$glm)
  expect_equal(nobs(fb0), nrow(b))
  o <- peer_data("ohio", "geepack")
  o$wheeze <- factor(ifelse(o$resp == 1, "yes", "no"))
  expect_equal(coef(vemo(wheeze ~ age + smoke, data = o, id = id, family = "binomial")),
               coef(vemo(resp ~ age + smoke, data = o, id = id, family = binomial())))
})

test_that("Markov fits work in the smallest gap and report alpha per time unit", {
  o <- as.data.frame(nlme::Orthodont)          # ages 8, 10, 12, 14: gaps of 2
  for (cs in c("markov", "markov-gaussian", "markov-quadratic")) {
    f <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = cs)
    # a grid from 0 with the gaps as they are returns the spurious root 0
    expect_gt(f$alpha, 0.5, label = cs)
    expect_equal(f$time_unit, 2)
    expect_equal(f$alpha, f$alpha_gap^(1 / 2))
    # the same data on a time scale of gap 1: the same fit, alpha per gap
    h <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age / 2, corstr = cs)
    expect_equal(h$alpha, f$alpha^2, tolerance = 1e-8)
    expect_equal(coef(h), coef(f), tolerance = 1e-8)
    expect_match(paste(capture.output(print(f)), collapse = "\n"),
                 "per unit of time.*per 2 units, the smallest time gap")
    expect_true(f$converged)
  }
  # the engine itself, with a grid from 0 and the raw ages, stops at alpha = 0
  srt <- o[order(o$Subject, o$age), ]
  e <- vemo_engine_fit(model.matrix(~ age + Sex, srt), srt$distance, as.numeric(srt$Subject),
                       time = srt$age, corstr = 3L, beta = c(17, 0.6, -2), grid = c(0, 1, 20))
  expect_equal(e$alpha, 0)
})

test_that("Markov and equicorrelation fits converge with the defaults on real data", {
  skip_if_not_installed("geepack")
  skip_if_not_installed("MASS")
  sitka <- peer_data("sitka89", "geepack")    # irregular gaps of 23 to 35 days, alpha near 1
  ohio <- peer_data("ohio", "geepack")
  diet <- peer_data("dietox", "geepack")      # residual variance about 50
  epil <- peer_data("epil", "MASS")
  cases <- list(list(size ~ time + treat, sitka, quote(tree), quote(time), gaussian),
                list(resp ~ age + smoke, ohio, quote(id), quote(age), binomial),
                list(Weight ~ Time + Cu, diet, quote(Pig), quote(Time), gaussian),
                list(y ~ lbase + trt, epil, quote(subject), quote(period), poisson))
  for (cc in cases) for (cs in c("markov", "markov-gaussian", "markov-quadratic", "equicorrelation")) {
    cl <- call("vemo", cc[[1]], data = cc[[2]], id = cc[[3]], time = cc[[4]],
               family = cc[[5]], corstr = cs)
    f <- expect_silent(eval(cl))
    lab <- paste(deparse(cc[[1]]), cs)
    expect_true(f$converged, label = lab)
    expect_true(f$alpha > 0 && f$alpha < 1, label = lab)
  }
  # On sitka89 the grid's best point lies below the minimum of U and the
  # secant steps leave (0, 1); the search brackets the root and solves inside
  # the bracket.  The root lies between 0.98 and 0.99 per 23 days: the
  # estimating function, evaluated directly in R on the fit's Pearson
  # residuals, changes sign there (reference/sitka89-markov-gaussian.R prints
  # it at 0.98 and 0.99).
  g <- vemo(size ~ time + treat, data = sitka, id = tree, time = time, corstr = "markov-gaussian")
  expect_false(g$solver$restarted)
  expect_identical(attr(g$alpha_roots, "search"), "solved")
  expect_equal(g$time_unit, 23)
  expect_true(g$alpha_gap > 0.98 && g$alpha_gap < 0.99)
  # the grid given (the default's own points) no longer needs the restarts
  g2 <- expect_silent(vemo(size ~ time + treat, data = sitka, id = tree, time = time,
                           corstr = "markov-gaussian", control = vemo_control(grid = c(0.01, 1, 99))))
  expect_equal(g2$alpha, g$alpha)
  # binary responses for the raw-residual variant
  f <- expect_silent(vemo(resp ~ age + smoke, data = ohio, id = id, family = binomial,
                          corstr = "equicorrelation-raw"))
  expect_true(f$converged)
  expect_equal(f$scale, 1)
})

test_that("unstructured positions are the ranks of the distinct times", {
  o <- as.data.frame(nlme::Orthodont)
  o <- o[-c(2, 7, 40), ]                         # a few clusters miss a time
  a <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = "unstructured")
  b <- vemo(distance ~ age + Sex, data = o, id = Subject, time = 100 + 3 * age,
            corstr = "unstructured")
  expect_equal(coef(a), coef(b))
  expect_equal(dim(a$alpha), c(4L, 4L))
  expect_equal(rownames(a$alpha), c("8", "10", "12", "14"))
  # without times, positions within each cluster as given
  full <- as.data.frame(nlme::Orthodont)
  expect_equal(coef(vemo(distance ~ age, data = full, id = Subject, corstr = 6)),
               coef(vemo(distance ~ age, data = full, id = Subject, time = age, corstr = 6)))
})

test_that("the unstructured model-based covariance counts the scale once", {
  # Simulated Gaussian AR(1) data with variance 4: with a correct working
  # model the model-based and robust standard errors agree in large samples.
  set.seed(5)
  k <- 500
  d <- data.frame(id = rep(seq_len(k), each = 4), t = rep(0:3, k), x = rnorm(4 * k))
  L <- chol(4 * 0.5^abs(outer(0:3, 0:3, "-")))
  d$y <- 1 + 2 * d$x + as.vector(t(matrix(rnorm(4 * k), k, 4) %*% L))
  f <- vemo(y ~ x, data = d, id = id, time = t, corstr = "unstructured")
  ratio <- sqrt(diag(vcov(f, "naive")) / diag(vcov(f)))
  expect_true(all(abs(ratio - 1) < 0.15))
  expect_equal(unname(diag(stats::cov2cor(f$alpha))), rep(1, 4))
})

test_that("scaling the residuals for the root finder leaves every result unchanged", {
  # Reference: the engine called directly on the sorted data, unscaled, with
  # the same grid, times per smallest gap and start.
  o <- as.data.frame(nlme::Orthodont)
  o <- o[order(o$Subject, o$age), ]
  X <- model.matrix(~ age + Sex, o)
  id <- as.numeric(o$Subject)
  for (cs in c(3L, 4L, 5L, 7L)) for (fx in c(FALSE, TRUE)) {
    f <- vemo(distance ~ age + Sex, data = o, id = Subject, time = age, corstr = cs,
              scale.fix = fx, control = vemo_control(standardize = FALSE, secant_tol = 1e-10))
    expect_gt(f$solver$residual_scale, 1)
    tt <- if (cs == 7L) ave(o$age, id, FUN = seq_along) - 1 else (o$age - 8) / 2
    e <- vemo_engine_fit(X, o$distance, id, time = tt, corstr = cs,
                         beta = coef(lm(distance ~ age + Sex, o)), grid = c(0.01, 1, 99),
                         solver_tol = 1e-10, solver_maxit = 100L,
                         # vemo() takes a Gaussian fit's tolerance in the units of y
                         tol = 1e-6 * sqrt(mean((o$distance - mean(o$distance))^2)))
    # a fixed scale is 1 after the fit; alpha comes from the estimated one
    if (fx) {
      e$naive_var <- e$naive_var / e$scale
      e$aux[2] <- e$aux[2] / e$scale
      e$scale <- 1
    }
    lab <- paste(cs, fx)
    expect_equal(unname(coef(f)), unname(e$coefficients), tolerance = tol$same_fit, label = lab)
    expect_equal(f$scale, e$scale, tolerance = tol$rounding, label = lab)
    expect_equal(unname(vcov(f, "naive")), unname(e$naive_var), tolerance = tol$same_fit, label = lab)
    expect_equal(unname(vcov(f)), unname(e$robust_var), tolerance = tol$same_fit, label = lab)
    expect_equal(f$criterion, e$criterion, tolerance = tol$rounding, label = lab)
    expect_equal(f$quadform, e$quadform, tolerance = tol$same_fit, label = lab)
    if (cs == 3L) expect_equal(f$aux[2:3], e$aux[2:3], tolerance = 1e-6, label = lab)
  }
})

test_that("on many rows the start from a tenth of them gives the fit of the full start", {
  # 10^5 rows: the exchangeable fit starts from the fit to every tenth row,
  # and reaches the engine's own answer from zero.
  set.seed(5)
  k <- 25000
  id <- rep(seq_len(k), each = 4)
  x1 <- rnorm(4 * k)
  x2 <- rep(rbinom(k, 1, 0.5), each = 4)
  y <- rbinom(4 * k, 1, plogis(-0.5 + 0.5 * x1 + 0.5 * x2 + rnorm(k)[id]))
  d <- data.frame(id, y, x1, x2)
  ref <- vemo_engine_fit(cbind(1, x1, x2), y, id, family = 2L, corstr = 2L, tol = 1e-12)
  fit <- vemo(y ~ x1 + x2, data = d, id = id, family = binomial, corstr = "exchangeable",
              control = vemo_control(tol = 1e-10))
  expect_true(fit$converged)
  expect_lt(max_rel_diff(unname(coef(fit)), unname(ref$coefficients)), 1e-8)
  expect_lt(max_rel_diff(unname(vcov(fit)), unname(ref$robust_var)), 1e-6)
})

test_that("a design of many columns on many rows gives the fit of the full start and the full rank check", {
  # p = 13 on 24 000 rows: the start comes from 2000 rows brought to all
  # rows by fixed-matrix steps, and the rank check decides on part of the
  # rows; the fits must be those from the independence fit of all rows.
  set.seed(11)
  k <- 6000
  id <- rep(seq_len(k), each = 4)
  X <- matrix(rnorm(4 * k * 12), ncol = 12, dimnames = list(NULL, paste0("x", 1:12)))
  eta <- 0.2 + drop(X %*% rep(0.1, 12)) + 0.4 * rnorm(k)[id]
  w <- rep(c(1, 2, 0.5, 1), k)
  d <- data.frame(id, tt = rep(0:3, k), w, X,
                  yb = rbinom(4 * k, 1, plogis(eta)), yp = rpois(4 * k, exp(eta)), yg = eta + rnorm(4 * k))
  rhs <- paste(colnames(X), collapse = " + ")
  cases <- list(list("yb", binomial, "exchangeable", NULL), list("yp", poisson, "ar1", NULL),
                list("yg", gaussian, "independence", "w"), list("yp", poisson(link = "sqrt"), "exchangeable", NULL))
  for (cs in cases) {
    f <- as.formula(paste(cs[[1]], "~", rhs))
    wt <- if (is.null(cs[[4]])) NULL else d[[cs[[4]]]]
    ind <- glm(f, data = d, family = cs[[2]], weights = wt)
    ctl <- vemo_control(tol = 1e-10)
    a <- vemo(f, data = d, id = id, time = tt, family = cs[[2]], corstr = cs[[3]], weights = wt, control = ctl)
    b <- vemo(f, data = d, id = id, time = tt, family = cs[[2]], corstr = cs[[3]], weights = wt, control = ctl,
              start = coef(ind))
    lab <- paste(cs[[1]], cs[[3]])
    # the start itself is the independence fit of all rows, to its step
    # tolerance (1e-3 on the scale of the linear predictor, or of y for
    # least squares)
    st <- vemo:::gee_front_start(cbind(1, X), d[[cs[[1]]]], if (is.null(wt)) rep(1, 4 * k) else wt,
                                 rep(0, 4 * k), if (is.function(cs[[2]])) cs[[2]]() else cs[[2]])
    expect_lt(max(abs(st - coef(ind))), 1e-3 * if (cs[[1]] == "yg") sd(d$yg) else 1, label = lab)
    expect_true(a$converged, label = lab)
    expect_lt(max_rel_diff(coef(a), coef(b)), 1e-8, label = lab)
    if (cs[[3]] == "independence") expect_lt(max_rel_diff(coef(a), coef(ind)), 1e-9, label = lab)
  }
  # an aliased column, and a column non-zero on a few rows only (which most
  # parts of the rows miss): the first is dropped, the second kept
  d$x13 <- d$x1 + d$x2
  d$x14 <- 0
  d$x14[c(5, 11, 17)] <- c(1, 2, 1)
  f <- as.formula(paste("yb ~", rhs, "+ x13 + x14"))
  expect_warning(a <- vemo(f, data = d, id = id, family = binomial, corstr = "exchangeable"), "x13 not estimable")
  ref <- glm(f, data = d, family = binomial)
  expect_identical(is.na(coef(a)), is.na(coef(ref)))
  expect_true(is.finite(coef(a)[["x14"]]))
})

test_that("the standardized design and the plain-variable design are the numbers of R's own arithmetic", {
  # The compiled standardization against (X - centre) / scale written in R:
  # centres from colSums, scales from the sums of squares about them (Z'Z
  # of few columns, colSums of squares of many), constant and unscalable
  # columns left as they are.
  std <- vemo:::gee_front_std
  by_r <- function(X, icpt) {
    n <- nrow(X); p <- ncol(X); small <- p <= 8
    ctr <- rep(0, p); scl <- rep(1, p); cols <- setdiff(seq_len(p), icpt)
    if (icpt) ctr[cols] <- colSums(X)[cols] / n
    Z <- X - rep(ctr, each = n); dimnames(Z) <- NULL
    cc <- if (small) crossprod(Z) else colSums(Z * Z)
    s <- sqrt(if (small) diag(cc) / n else cc / n)
    ok <- seq_len(p) %in% cols & is.finite(s) & s > 0
    ctr[!ok] <- 0; scl[ok] <- s[ok]
    Z <- X - rep(ctr, each = n); dimnames(Z) <- NULL
    cc <- if (small) crossprod(Z) else colSums(Z * Z)
    list(Z = Z / rep(scl, each = n), zz = if (small) cc / outer(scl, scl) else cc / scl^2, ctr = ctr, scl = scl)
  }
  set.seed(5)
  for (p in c(1, 3, 8, 9, 30)) for (icpt in c(0, 1)) {
    if (icpt > p - 1) next
    X <- matrix(rnorm(500 * p, sd = 10^runif(1, -3, 3)) + 100, 500, p, dimnames = list(NULL, paste0("c", 1:p)))
    if (icpt) X[, 1] <- 1
    if (p > 2) X[, 2] <- 7
    if (p > 3) X[, 3] <- c(1e300, -1e300)
    a <- std(X, icpt = icpt)
    b <- by_r(X, icpt)
    lab <- paste("p", p, "intercept", icpt)
    expect_identical(unname(a$Z), b$Z, label = lab)
    expect_identical(a$zz, b$zz, label = lab)
    M <- diag(1 / b$scl, p)
    if (icpt) { M[icpt, ] <- M[icpt, ] - b$ctr / b$scl; M[icpt, icpt] <- 1 }
    expect_identical(a$M, M, label = lab)
  }
  # model.matrix() itself wherever it is built directly
  d <- data.frame(y = rnorm(12), a = rnorm(12), b = 1:12, f = gl(3, 4), l = rep(c(TRUE, FALSE), 6))
  d$a[3] <- NA
  rownames(d)[2] <- "second"
  for (f in list(y ~ a + b, y ~ b - 1, y ~ log(b) + a, y ~ a + offset(b), y ~ I(a^2), y ~ poly(b, 2),
                 y ~ f + a, y ~ a * b, y ~ l, y ~ 1))
    for (sub in c(FALSE, TRUE)) {
      mf <- if (sub) model.frame(f, d, subset = b > 3) else model.frame(f, d)
      expect_identical(vemo:::front_model_matrix(attr(mf, "terms"), mf), model.matrix(attr(mf, "terms"), mf),
                       label = deparse(f))
    }
})

test_that("the compiled start steps give the numbers of the R steps", {
  # Each step of gee_front_irls and gee_front_refine in the compiled core
  # against the same steps in R (reference BLAS and LAPACK): few and many
  # columns, prior weights with zeros, offsets, a given start, a known Z'Z;
  # and the cases the compiled steps leave to R (counts that are not whole,
  # a negative count, a singular design, no settling) give R's result.
  irls <- vemo:::gee_front_irls
  refine <- vemo:::gee_front_refine
  set.seed(17)
  fams <- list(binomial(), poisson(), gaussian())
  ran <- 0
  for (p in c(1, 3, 9, 30)) for (fam in fams) for (variant in 1:4) {
    n <- if (variant == 4) 40 + 4 * p else 600
    Z <- cbind(1, matrix(rnorm(n * (p - 1)), n))
    eta <- -0.3 + Z[, -1, drop = FALSE] %*% rep(0.4 / sqrt(p), p - 1)
    y <- switch(fam$family, binomial = rbinom(n, 1, plogis(eta)), poisson = rpois(n, exp(eta)),
                gaussian = rnorm(n, eta))
    w <- if (variant %in% c(2, 4)) sample(c(0, 1, 2), n, TRUE) else rep(1, n)
    off <- if (variant == 3) rnorm(n, 0, 0.2) else rep(0, n)
    beta <- if (variant == 3) rnorm(p, 0, 0.1)
    cross <- if (variant == 1) crossprod(Z)
    lab <- paste(fam$family, "p", p, "variant", variant)
    a <- irls(Z, y, w, off, fam, beta, step_tol = 1e-6, keep_R = TRUE, cross = cross)
    b <- irls(Z, y, w, off, fam, beta, step_tol = 1e-6, keep_R = TRUE, cross = cross, compiled = FALSE)
    expect_false(is.null(b), label = lab)
    expect_identical(as.vector(a), as.vector(b), label = lab)
    expect_identical(unname(attr(a, "R")), unname(attr(b, "R")), label = lab)
    ran <- ran + !is.null(vemo:::gee_irls_c(Z, y, w, off, vemo:::gee_steps_code(fam, p), p > 8,
                                            cross, beta, 1e-6, 25L))
    R <- attr(b, "R") * 1.2
    b0 <- as.vector(b) + 0.05
    expect_identical(refine(Z, y, w, off, fam, b0, R, step_tol = 1e-8),
                     refine(Z, y, w, off, fam, b0, R, step_tol = 1e-8, compiled = FALSE), label = lab)
  }
  expect_equal(ran, 48)
  n <- 200
  Z <- cbind(1, rnorm(n))
  refused <- list(list(binomial(), runif(n), NULL), list(poisson(), c(-1, rpois(n - 1, 2)), NULL),
                  list(poisson(), rpois(n, 2), cbind(Z, Z[, 2])), list(binomial(), rbinom(n, 1, 0.5), "steps"))
  for (cs in refused) {
    X <- if (is.matrix(cs[[3]])) cs[[3]] else Z
    maxit <- if (identical(cs[[3]], "steps")) 1L else 25L
    expect_null(vemo:::gee_irls_c(X, cs[[2]], rep(1, n), rep(0, n), vemo:::gee_steps_code(cs[[1]]),
                                  FALSE, NULL, NULL, 1e-6, maxit))
    expect_identical(irls(X, cs[[2]], rep(1, n), rep(0, n), cs[[1]], maxit = maxit),
                     irls(X, cs[[2]], rep(1, n), rep(0, n), cs[[1]], maxit = maxit, compiled = FALSE))
  }
  # arrays that do not match the design are refused before the compiled code reads them
  expect_error(vemo:::gee_irls_c(Z, rpois(n - 1, 2), rep(1, n), rep(0, n), 2L, FALSE, NULL, NULL, 1e-6, 25L),
               "gee_irls_c: the response, weights and offset must have one value per row")
  expect_error(vemo:::gee_irls_c(Z, rpois(n, 2), rep(1, n), rep(0, n), 2L, FALSE, NULL, 1, 1e-6, 25L),
               "one value per column")
  expect_error(vemo:::gee_refine_c(Z, rpois(n, 2), rep(1, n), rep(0, n), 2L, c(0, 0), diag(3), 1e-6, 5L),
               "gee_refine_c: the start or the factor")
  # other links and a matrix product setting of other sums take the R steps
  expect_identical(vemo:::gee_steps_code(poisson("sqrt")), 0L)
  expect_identical(vemo:::gee_steps_code(binomial(), 65L), 0L)
  old <- options(matprod = "internal")
  on.exit(options(old), add = TRUE)
  expect_identical(vemo:::gee_steps_code(binomial()), 0L)
})

test_that("the standardized design with the start from one call gives the numbers of the separate calls", {
  # gee_front_std_start() against gee_front_std(), the rank check on part of
  # the rows and gee_front_start(): the design, M, the sums, the part's
  # cross-product and the start, bit for bit; families, weights with zeros,
  # offsets (also zero on every row of the part), no intercept column; and
  # a response the compiled steps refuse, whose start is then left to the
  # separate calls.
  set.seed(23)
  n <- 4400
  cases <- expand.grid(fam = c("binomial", "poisson", "gaussian"), p = c(9, 30),
                       w = c("ones", "zeros"), off = c("none", "some", "off part"), icpt = c(TRUE, FALSE),
                       stringsAsFactors = FALSE)
  got <- 0
  for (k in seq_len(nrow(cases))) {
    cc <- cases[k, ]
    fam <- get(cc$fam)()
    X <- matrix(rnorm(n * cc$p, mean = 3, sd = 10^runif(cc$p, -2, 2)), n, cc$p,
                dimnames = list(NULL, paste0("x", seq_len(cc$p))))
    if (cc$icpt) X[, 1] <- 1
    eta <- 0.2 + scale(X[, 2:4]) %*% c(0.3, -0.2, 0.1)
    y <- switch(cc$fam, binomial = rbinom(n, 1, plogis(eta)), poisson = rpois(n, exp(eta)),
                gaussian = rnorm(n, 50 * eta, 20))
    w <- if (cc$w == "ones") rep(1, n) else sample(c(0, 1, 2), n, TRUE)
    off <- switch(cc$off, none = rep(0, n), some = rnorm(n, 0, 0.1),
                  "off part" = replace(rep(0, n), 2, 0.3))  # row 2 is not among the part's rows
    a <- vemo:::gee_front_std_start(X, 0L, y, w, off, fam)
    s <- vemo:::gee_front_std(X)
    keep <- vemo:::gee_front_rank(s$Z, s$zz)
    part <- attr(keep, "part")
    b <- vemo:::gee_front_start(s$Z, y, w, off, fam, part = part)
    lab <- paste(unlist(cc), collapse = " ")
    expect_identical(a$Z, s$Z, label = lab)
    expect_identical(a$M, s$M, label = lab)
    expect_identical(a$zz, s$zz, label = lab)
    expect_identical(a$part$rows, part$rows, label = lab)
    expect_identical(a$part$cross, part$cross, label = lab)
    expect_identical(attr(vemo:::gee_front_rank(a$Z, a$zz, a$part), "part")$cross, part$cross, label = lab)
    # where the compiled steps leave the start to the R steps, the fit takes
    # gee_front_start() with the part
    st <- if (is.null(a$start)) vemo:::gee_front_start(a$Z, y, w, off, fam, part = a$part) else a$start
    expect_identical(st, b, label = lab)
    got <- got + !is.null(a$start)
  }
  expect_gte(got, 60)  # most: a few Poisson fits of 30 wide columns do not settle in the steps
  # counts that are not whole: the compiled steps leave the start to the R steps
  X <- cbind(1, matrix(rnorm(n * 9), n))
  yb <- runif(n)
  a <- vemo:::gee_front_std_start(X, 1L, yb, rep(1, n), rep(0, n), binomial())
  expect_null(a$start)
  expect_identical(a$Z, vemo:::gee_front_std(X, icpt = 1L)$Z)
  # cases it does not take: few columns, few rows, other links
  expect_null(vemo:::gee_front_std_start(X[, 1:8], 1L, yb, rep(1, n), rep(0, n), binomial()))
  expect_null(vemo:::gee_front_std_start(X[1:3999, ], 1L, yb[1:3999], rep(1, 3999), rep(0, 3999), binomial()))
  expect_null(vemo:::gee_front_std_start(X, 1L, yb, rep(1, n), rep(0, n), binomial("probit")))
  # part rows outside the design are refused before the compiled code reads them
  expect_error(vemo:::gee_std_start_c(X, 1L, c(1L, n + 1L), yb, rep(1, n), rep(0, n), 1L, 1, 1e-3),
               "gee_std_start_c: the part's rows must be row numbers of the design")
})
