# vemo() on data that showed faults: each case is the data that showed it.

test_that("Markov roots near 1 are found whatever the time unit, and never the spurious root 0", {
  # BodyWeight: days 1, 8, ..., 43, 44, 50, 57, 64 (gaps of 7, one of 1): the
  # root per day is near 0.998, beyond the default grid's last point.
  bw <- as.data.frame(nlme::BodyWeight)
  for (cs in c("markov", "markov-gaussian", "markov-quadratic")) {
    day <- expect_silent(vemo(weight ~ Time * Diet, data = bw, id = Rat, time = Time, corstr = cs))
    week <- expect_silent(vemo(weight ~ Time * Diet, data = transform(bw, Time = Time / 7), id = Rat,
                               time = Time, corstr = cs))
    expect_true(day$converged, label = cs)
    expect_true(day$alpha > 0.99 && day$alpha < 1, label = cs)
    expect_equal(day$alpha^7, week$alpha, tolerance = 1e-6, label = cs)
    expect_equal(fitted(day), fitted(week), tolerance = 1e-6, label = cs)
  }
  # gaps whole in units of the smallest but for rounding: (0, 1, 3, 7) / 10
  set.seed(7)
  tt <- c(0, 1, 3, 7)
  d <- data.frame(id = rep(1:60, each = 4), t = rep(tt, 60), x = rnorm(240))
  d$y <- 1 + d$x + as.vector(t(matrix(rnorm(240), 60, 4) %*% chol(0.7^abs(outer(tt, tt, "-")))))
  for (cs in c("markov", "markov-gaussian", "markov-quadratic")) {
    ref <- vemo(y ~ x, data = d, id = id, time = t, corstr = cs)
    for (k in c(1 / 10, 60)) {
      f <- expect_silent(vemo(y ~ x, data = transform(d, t = t * k), id = id, time = t, corstr = cs))
      expect_equal(f$alpha^k, ref$alpha, tolerance = 1e-8, label = paste(cs, k))
      expect_equal(coef(f), coef(ref), tolerance = 1e-8, label = paste(cs, k))
    }
  }
  # with no root in (0, 1) the fit says so: residuals that alternate in sign
  alt <- data.frame(id = rep(1:40, each = 6), t = rep(c(0, 2, 4, 6, 8, 10), 40))
  alt$y <- rep(c(1, -1), 120) + rnorm(240, sd = 0.01)
  expect_error(vemo(y ~ 1, data = alt, id = id, time = t, corstr = "markov"), "no root in \\(0, 1\\)")
})

test_that("with the scale held fixed alpha is still a correlation, as the peers estimate it", {
  skip_if_not_installed("gee")
  skip_if_not_installed("geepack")
  epil <- peer_data("epil", "MASS")
  f <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject, family = poisson,
            corstr = "exchangeable", scale.fix = TRUE, control = vemo_control(tol = 1e-10))
  free <- vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject, family = poisson,
               corstr = "exchangeable", control = vemo_control(tol = 1e-10))
  utils::capture.output(g <- suppressMessages(gee::gee(
    y ~ lbase + trt + lage + V4, id = subject, data = epil, family = poisson, corstr = "exchangeable",
    scale.fix = TRUE, tol = 1e-10, silent = TRUE)))
  expect_true(f$converged)
  expect_equal(f$scale, 1)
  expect_equal(f$alpha, g$working.correlation[1, 2], tolerance = tol$gee)
  expect_equal(f$alpha, free$alpha, tolerance = tol$same_fit)
  expect_equal(unname(coef(f)), unname(coef(g)), tolerance = tol$gee)
  expect_equal(unname(vcov(f, "naive")), unname(g$naive.variance), tolerance = tol$gee)
  expect_equal(unname(vcov(f)), unname(g$robust.variance), tolerance = tol$gee)
  # geepack's moment estimator divides by another count; it too keeps alpha
  # as with the scale estimated, and the fits agree to that difference
  h <- geepack::geeglm(y ~ lbase + trt + lage + V4, id = subject, data = epil, family = poisson,
                       corstr = "exchangeable", scale.fix = TRUE)
  expect_equal(f$alpha, h$geese$alpha[[1]], tolerance = 0.01)
  expect_equal(unname(coef(f)), unname(coef(h)), tolerance = 1e-3)
})

test_that("a response without variation, or fitted exactly, is refused by every fit", {
  o <- as.data.frame(nlme::Orthodont)
  o$const <- 5
  o$exact <- 1 + 2 * o$age
  for (cl in list(quote(vemo(const ~ age, data = o, id = Subject, corstr = "exchangeable")),
                  quote(vemo_gaussian(const ~ age, data = o, id = Subject, method = "ML")),
                  quote(vemo(exact ~ age, data = o, id = Subject, corstr = "exchangeable")),
                  quote(vemo_gaussian(exact ~ age, data = o, id = Subject, time = age, correlation = "dec",
                                      method = "ML")))) {
    fn <- as.character(cl[[1]])
    expect_error(eval(cl), sprintf("^%s: argument 'formula' has a response that (does not vary|the fixed effects fit exactly)", fn),
                 label = deparse(cl))
  }
  px <- as.data.frame(nlme::Pixel)
  px$const <- 1
  expect_error(vemo_bivariate(const ~ day, data = px, id = Dog, series = Side, time = day),
               "^vemo_bivariate: argument 'formula' has a response that does not vary")
})

test_that("separated binomial data are named as such", {
  d <- data.frame(id = rep(1:20, each = 3), x = rep(seq(-1, 1, length.out = 20), each = 3))
  d$z <- rnorm(60)
  d$y <- as.numeric(d$x > 0)
  d$t <- rep(0:2, 20)
  for (cs in c("independence", "exchangeable", "unstructured"))
    expect_error(vemo(y ~ x + z, data = d, id = id, time = t, family = binomial, corstr = cs),
                 "separates.*estimates of x diverge", label = cs)
})

# Clusters of four with a factor of three levels and a two-level factor; the
# separating levels are set per case.
sep_data <- function() {
  set.seed(11)
  d <- data.frame(id = rep(1:30, each = 4), t = rep(0:3, 30), g = factor(rep(c("a", "b", "c"), 40)),
                  h = factor(rep(c("u", "v"), each = 2, 30)), x = rnorm(120))
  d$y <- rbinom(120, 1, 0.5)
  d$cnt <- rpois(120, 2)
  d
}

test_that("a factor level whose responses all sit at a bound of the mean is refused as separation", {
  d <- sep_data()
  d$y0 <- replace(d$y, d$g == "c", 0)
  d$y1 <- replace(d$y, d$g == "c", 1)
  d$ya <- replace(d$y, d$g == "a", 0)
  d$c0 <- replace(d$cnt, d$g == "c", 0)
  d$cell <- replace(d$cnt, d$g == "a" & d$h == "u", 0)
  d$flag <- d$x > 0.8
  d$yf <- replace(d$y, d$flag, 1)
  d$num <- 2.5 * d$flag
  d$s <- replace(rbinom(120, 5, 0.4), d$g == "b", 5)
  edge <- paste0("is %s in level c of g, so the fitted means there are driven to %s, the edge of the %s link's ",
                 "range.*estimates of gc\\)")
  cases <- list(
    # every binomial link at 0, and at 1 where the link reaches 1 only at infinity
    list(y0 ~ g + x, binomial("logit"), "is 0 in level c of g, so the estimates of gc diverge"),
    list(y0 ~ g + x, binomial("probit"), "is 0 in level c of g, so the estimates of gc diverge"),
    list(y0 ~ g + x, binomial("cloglog"), "is 0 in level c of g, so the estimates of gc diverge"),
    list(y0 ~ g + x, binomial("log"), "is 0 in level c of g, so the estimates of gc diverge"),
    list(y1 ~ g + x, binomial("logit"), "is 1 in level c of g, so the estimates of gc diverge"),
    list(y1 ~ g + x, binomial("cloglog"), "is 1 in level c of g, so the estimates of gc diverge"),
    list(y1 ~ g + x, binomial("log"), sprintf(edge, 1, 1, "log")),
    list(c0 ~ g + x, poisson("log"), "is 0 in level c of g, so the estimates of gc diverge"),
    list(c0 ~ g + x, poisson("identity"), sprintf(edge, 0, 0, "identity")),
    # the reference level, a cell of an interaction, a logical, a numeric indicator, counts
    list(ya ~ g + x, binomial(), "is 0 in level a of g, so the estimates of \\(Intercept\\), gb, gc diverge"),
    list(cell ~ g * h, poisson(),
         "is 0 in level a:u of g:h, so the estimates of \\(Intercept\\), gb, gc, hv, gb:hv, gc:hv diverge"),
    list(yf ~ flag + x, binomial(), "is 1 in level TRUE of flag, so the estimates of flagTRUE diverge"),
    list(yf ~ num + x, binomial("probit"), "is 1 in the rows where num is not 0, so the estimates of num diverge"),
    list(cbind(s, 5 - s) ~ g + x, binomial(), "is 1 in level b of g, so the estimates of gb diverge"))
  corstrs <- c("independence", "exchangeable", "ar1", "markov", "unstructured", "equicorrelation")
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    expect_error(vemo(cs[[1]], data = d, id = id, time = t, family = cs[[2]], corstr = corstrs[(i - 1) %% 6 + 1]),
                 paste0("^vemo: argument 'formula' gives a ", cs[[2]]$family, " response that the design separates ",
                        "\\(quasi-complete separation\\): every response ", cs[[3]]),
                 label = paste(deparse(cs[[1]]), cs[[2]]$link))
  }
  # under another coding of the factor the level is still found
  op <- options(contrasts = c("contr.sum", "contr.poly"))
  on.exit(options(op))
  expect_error(vemo(y1 ~ g + x, data = d, id = id, family = binomial(probit), corstr = "exchangeable"),
               "is 1 in level c of g, so the estimates of \\(Intercept\\), g1, g2 diverge")
})

test_that("levels with a fit inside the link's range are fitted", {
  d <- sep_data()
  d$c0 <- replace(d$cnt, d$g == "c", 0)
  # the square-root link reaches a mean of 0 at a finite value
  f <- vemo(c0 ~ g + x, data = d, id = id, family = poisson("sqrt"), corstr = "exchangeable")
  expect_true(all(is.finite(coef(f))))
  # the one count that is not 0 weighted out: separated; weighted in: fitted
  k <- which(d$g == "c")[1L]
  d$c0[k] <- 3
  d$w <- replace(rep(1, 120), k, 0)
  expect_error(vemo(c0 ~ g + x, data = d, id = id, weights = w, family = poisson), "is 0 in level c of g")
  d$w[k] <- 1
  f <- vemo(c0 ~ g + x, data = d, id = id, weights = w, family = poisson, corstr = "exchangeable")
  expect_true(all(is.finite(coef(f))))
  # a level that enters only through its slope in x has no such direction
  d$c0[k] <- 0
  expect_true(all(is.finite(coef(vemo(c0 ~ x + x:g, data = d, id = id, family = poisson)))))
})

test_that("a Markov correlation without times says it uses the row positions", {
  o <- as.data.frame(nlme::Orthodont)
  expect_warning(vemo(distance ~ age, data = o, id = Subject, corstr = "markov"),
                 "no 'time' given.*positions")
})

test_that("verbose fits report each pass's change, alpha and scale", {
  o <- as.data.frame(nlme::Orthodont)
  out <- capture.output(f <- vemo(distance ~ age, data = o, id = Subject, corstr = "exchangeable",
                                  control = vemo_control(verbose = TRUE)))
  passes <- grep("^vemo: pass [0-9]+: [0-9.]+ s, largest change", out, value = TRUE)
  expect_identical(passes, out)
  expect_length(passes, f$iterations)
  expect_match(passes, "\\(tol [0-9.e-]+\\), alpha [-0-9.e]+, scale [0-9.e+-]+$")
})
