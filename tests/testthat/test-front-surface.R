# What a user meets first: the words of the common mistakes (a column named
# as a string or misspelt, another package's argument names, correlations
# that read times without being given them, a likelihood asked of
# estimating equations), and the tables of anova() and drop1() beside
# those of nlme and geepack.

sf_orth <- function() as.data.frame(nlme::Orthodont)

test_that("id, time and series given as strings are the columns they name, in all three fits", {
  skip_if_not_installed("nlme")
  d <- sf_orth()
  px <- as.data.frame(nlme::Pixel)
  pairs <- list(
    list(quote(vemo(distance ~ age, data = d, id = Subject, time = age, corstr = "ar1")),
         quote(vemo(distance ~ age, data = d, id = "Subject", time = "age", corstr = "ar1"))),
    list(quote(vemo_gaussian(distance ~ age, data = d, id = Subject, time = age, correlation = "dec", method = "ML")),
         quote(vemo_gaussian(distance ~ age, data = d, id = "Subject", time = "age", correlation = "dec",
                             method = "ML"))),
    list(quote(vemo_bivariate(pixel ~ day, data = px, id = Dog, series = Side, time = day, method = "ML")),
         quote(vemo_bivariate(pixel ~ day, data = px, id = "Dog", series = "Side", time = "day", method = "ML"))))
  for (p in pairs) {
    a <- suppressWarnings(eval(p[[1]]))
    b <- suppressWarnings(eval(p[[2]]))
    expect_identical(coef(b), coef(a), label = deparse(p[[2]])[1])
  }
  # without data a string names a variable of the caller, as before
  local({
    y <- d$distance; x <- d$age; s <- d$Subject
    expect_identical(coef(vemo(y ~ x, id = "s")), coef(vemo(y ~ x, id = s)))
  })
})

test_that("misnamed columns and arguments get words that say what to do", {
  skip_if_not_installed("nlme")
  d <- sf_orth()
  wide <- data.frame(y = d$distance, s = d$Subject, matrix(0, nrow(d), 28))
  cols <- "data has columns: distance, age, Subject, Sex"
  cases <- list(
    # a string that is not a column (the case that differs only in case is offered)
    list(quote(vemo(distance ~ age, data = d, id = "subject")),
         paste0("vemo: argument 'id' is taken as the name of a column, but 'subject' is not a column of data (",
                cols, "; did you mean 'Subject'?)")),
    list(quote(vemo_gaussian(distance ~ age, data = d, id = Subject, time = "Age", method = "ML")),
         paste0("vemo_gaussian: argument 'time' is taken as the name of a column, but 'Age' is not a column ",
                "of data (", cols, "; did you mean 'age'?)")),
    # a bare name found nowhere
    list(quote(vemo(distance ~ age, data = d, id = Subjct)),
         paste0("vemo: argument 'id' could not be evaluated: 'Subjct' is not a column of data, nor a variable (",
                cols, ")")),
    list(quote(vemo_bivariate(distance ~ age, data = d, id = Subject, series = Sx, time = age, method = "ML")),
         paste0("vemo_bivariate: argument 'series' could not be evaluated: 'Sx' is not a column of data, ",
                "nor a variable (", cols, ")")),
    # a long list of columns is cut after 20
    list(quote(vemo(y ~ 1, data = wide, id = "S0")),
         paste0("(data has columns: y, s, ", paste0("X", 1:18, collapse = ", "), ", ... (10 more))")),
    # a string with no data and no variable of that name
    list(quote(vemo(d$distance ~ d$age, id = "nosuch_subject")),
         "vemo: argument 'id' is a single string (\"nosuch_subject\"), taken as the name of a column, but no data"),
    # another package's names for arguments
    list(quote(vemo(distance ~ age, data = d, id = Subject, waves = age)),
         "vemo: argument 'waves' is not an argument of vemo(): give it as time ="),
    list(quote(vemo(distance ~ age, data = d, id = Subject, corstr = "ar1", waves = age, foo = 1)),
         "vemo: argument 'waves' is not an argument of vemo()"),
    list(quote(vemo(distance ~ age, data = d, id = Subject, foo = 1)),
         "vemo: argument 'foo' is not an argument of vemo()"),
    list(quote(vemo(distance ~ age, d, Subject, NULL, gaussian, "independence", NULL, NULL, TRUE, NULL, FALSE, NULL,
                    vemo_control(), NULL, NULL, 99)),
         "vemo: an argument without a name is left over"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]])[1])
})

test_that("correlations that read times warn alike when they take positions, and only they", {
  skip_if_not_installed("nlme")
  d <- sf_orth()
  words <- paste0("no 'time' given: %s = \"%s\" takes the positions of the rows within each cluster, ",
                  "in the order of the data, as times")
  warned <- list(
    list(quote(vemo(distance ~ age, data = d, id = Subject, corstr = "ar1")), "vemo", "corstr", "ar1"),
    list(quote(vemo(distance ~ age, data = d, id = Subject, corstr = "markov")), "vemo", "corstr", "markov"),
    list(quote(vemo(distance ~ age, data = d, id = Subject, corstr = "markov-gaussian")), "vemo", "corstr",
         "markov-gaussian"),
    list(quote(vemo_gaussian(distance ~ age, data = d, id = Subject, correlation = "dec",
                             method = "ML")), "vemo_gaussian",
         "correlation", "dec"))
  for (w in warned)
    expect_warning(eval(w[[1]]), paste0(w[[2]], ": ", sprintf(words, w[[3]], w[[4]])), fixed = TRUE,
                   label = deparse(w[[1]])[1])
  quiet <- list(quote(vemo(distance ~ age, data = d, id = Subject, time = age, corstr = "ar1")),
                quote(vemo(distance ~ age, data = d, id = Subject, corstr = "exchangeable")),
                quote(vemo_gaussian(distance ~ age, data = d, id = Subject, time = age, correlation = "dec",
                                    method = "ML")),
                quote(vemo_gaussian(distance ~ age, data = d, id = Subject, method = "ML")))
  for (q in quiet) expect_no_warning(eval(q), message = "no 'time' given")
})

test_that("a vemo() fit has no likelihood: logLik, AIC and BIC point to QIC()", {
  skip_if_not_installed("MASS")
  fit <- vemo(y ~ lbase + trt, data = MASS::epil, id = subject, family = poisson, corstr = "exchangeable")
  for (f in list(logLik, AIC, BIC))
    expect_error(f(fit), "^logLik.vemo: a vemo\\(\\) fit .* has no likelihood .*; compare fits with QIC\\(\\)$")
  # what the ecosystem reads stays there
  expect_true(is.finite(QIC(fit)[["QIC"]]))
  if (requireNamespace("generics", quietly = TRUE)) expect_identical(nrow(generics::glance(fit)), 1L)
})

test_that("anova of likelihood fits that are not nested gives anova.gls's criteria without a test", {
  skip_if_not_installed("nlme")
  d <- sf_orth()
  cs <- vemo_gaussian(distance ~ age, data = d, id = Subject, time = age, method = "ML")
  ex <- vemo_gaussian(distance ~ Sex, data = d, id = Subject, time = age, correlation = "dec", fixed = c(theta = 1),
                      method = "ML")
  both <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, correlation = "dec", method = "ML")
  g_cs <- nlme::gls(distance ~ age, d, correlation = nlme::corCompSymm(form = ~ 1 | Subject), method = "ML")
  g_ex <- nlme::gls(distance ~ Sex, d, correlation = nlme::corExp(form = ~ age | Subject), method = "ML")
  a <- anova(cs, ex)
  ag <- anova(g_cs, g_ex, test = FALSE)
  expect_identical(names(a), c("Model", "df", "AIC", "BIC", "logLik"))
  expect_identical(rownames(a), c("cs", "ex"))
  expect_equal(a$df, ag$df)
  for (col in c("AIC", "BIC", "logLik")) expect_equal(a[[col]], ag[[col]], tolerance = tol$gls_optimum, label = col)
  expect_match(attr(a, "heading")[1], "not nested (cs and ex have the same number of parameters)", fixed = TRUE)
  # in the order given, whatever the sizes; means or covariance models that do not nest alike
  dec <- vemo_gaussian(distance ~ Sex, data = d, id = Subject, time = age, correlation = "dec", method = "ML")
  a2 <- anova(dec, cs)
  expect_identical(rownames(a2), c("dec", "cs"))
  expect_equal(a2$logLik, c(as.numeric(logLik(dec)), as.numeric(logLik(cs))))
  expect_match(attr(a2, "heading")[1], "not nested (the mean model of cs is not contained in that of dec)",
               fixed = TRUE)
  cs2 <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "ML")
  expect_match(attr(anova(ex, cs2), "heading")[1], "covariance model of ex is not a special case of that of cs2")
  # nested fits keep their likelihood-ratio test
  expect_true("L.Ratio" %in% names(anova(cs, cs2)))
})

test_that("anova of one likelihood fit gives a Wald test of each term", {
  skip_if_not_installed("nlme")
  d <- sf_orth()
  form <- distance ~ age * Sex
  for (m in c("REML", "ML")) {
    v <- vemo_gaussian(form, data = d, id = Subject, time = age, method = m)
    g <- nlme::gls(form, d, correlation = nlme::corCompSymm(form = ~ 1 | Subject), method = m)
    a <- anova(v)
    ag <- anova(g, type = "marginal")[-1, ]
    expect_identical(rownames(a), c("age", "Sex", "age:Sex"))
    expect_equal(a$Df, ag$numDF)
    # the coefficients' covariance is gls's under both methods
    expect_equal(a$Chisq, ag$`F-value` * ag$numDF, tolerance = 1e-5, label = m)
    expect_equal(a$`Pr(>Chisq)`, pchisq(a$Chisq, a$Df, lower.tail = FALSE))
  }
  # a factor term takes all its columns
  d$grp <- factor(rep(c("a", "b", "c"), length.out = nrow(d)))
  v <- vemo_gaussian(distance ~ age + grp, data = d, id = Subject, time = age, method = "ML")
  b <- coef(v)[c("grpb", "grpc")]
  expect_equal(anova(v)["grp", "Df"], 2)
  expect_equal(anova(v)["grp", "Chisq"], drop(b %*% solve(vcov(v)[names(b), names(b)], b)), tolerance = 1e-10)
  expect_error(anova(vemo_gaussian(distance ~ 1, data = d, id = Subject, method = "ML")),
               "anova.vemo_gaussian: the model has no terms")
})

test_that("drop1 of a vemo() fit: the Wald test of each droppable term, on geepack's covariance", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("geepack")
  epil <- MASS::epil
  v <- vemo(y ~ lbase * trt + lage, data = epil, id = subject, family = poisson, corstr = "exchangeable",
            control = vemo_control(tol = 1e-12))
  ctl <- geepack::geese.control(epsilon = 1e-12, maxit = 100)
  g1 <- geepack::geeglm(y ~ lbase * trt + lage, data = epil, id = subject, family = poisson,
                        corstr = "exchangeable", control = ctl)
  dr <- drop1(v)
  expect_identical(rownames(dr), c("lage", "lbase:trt"))  # lbase and trt stay with their interaction
  # geepack's Wald statistic of a coefficient: on its robust covariance
  expect_equal(dr["lbase:trt", "Chisq"], summary(g1)$coefficients["lbase:trt", "Wald"], tolerance = 1e-6)
  # each row is anova()'s row of the term, for every covariance type and reference
  for (ty in c("robust", "naive", "md")) for (te in c("Chisq", "F")) {
    a <- anova(v, type = ty, test = te)
    expect_equal(as.matrix(drop1(v, type = ty, test = te)), as.matrix(a[rownames(dr), ]), label = paste(ty, te))
  }
  expect_identical(rownames(drop1(v, ~ lage)), "lage")
  expect_identical(rownames(drop1(v, c("lbase", "trt"))), c("lbase", "trt"))
  expect_error(drop1(v, ~ V4), "drop1.vemo: argument 'scope' names V4, which is not a term of the model")
  expect_error(drop1(v, type = "bogus"), "drop1.vemo: argument 'type'")
})

test_that("drop1 of likelihood fits: likelihood ratios of refits under ML, Wald tests under REML", {
  skip_if_not_installed("nlme")
  d <- sf_orth()
  cor <- nlme::corCompSymm(form = ~ 1 | Subject)
  v <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "ML")
  g <- nlme::gls(distance ~ age + Sex, d, correlation = cor, method = "ML")
  dr <- drop1(v)
  expect_identical(rownames(dr), c("<none>", "age", "Sex"))
  expect_equal(dr["<none>", "AIC"], AIC(g), tolerance = tol$gls_optimum)
  for (tt in c("age", "Sex")) {
    g0 <- nlme::gls(stats::update(distance ~ age + Sex, paste("~ . -", tt)), d, correlation = cor, method = "ML")
    ag <- anova(g0, g)
    expect_equal(dr[tt, "LRT"], ag$L.Ratio[2], tolerance = 1e-5, label = tt)
    expect_equal(dr[tt, "AIC"], AIC(g0), tolerance = tol$gls_optimum, label = tt)
    expect_equal(dr[tt, "Df"], 1)
  }
  expect_identical(drop1(v, test = "Chisq"), dr)  # the likelihood-ratio test's other name, as drop1.glm
  # the Wald test on request; under REML the only one
  expect_equal(drop1(v, test = "Wald")$Chisq, anova(v)$Chisq)
  r <- vemo_gaussian(distance ~ age + Sex, data = d, id = Subject, time = age, method = "REML")
  expect_equal(as.matrix(drop1(r)), as.matrix(anova(r)))
  expect_error(drop1(r, test = "LRT"), "drop1.vemo_gaussian: argument 'test' \"LRT\" compares likelihoods")
  # a refit on other rows (missing values in the dropped term) is refused
  d$z <- sin(seq_len(nrow(d))); d$z[3] <- NA
  vz <- vemo_gaussian(distance ~ age + z, data = d, id = Subject, time = age, method = "ML")
  expect_error(drop1(vz, ~ z), "drop1.vemo_gaussian: the fit without z uses 108 observations, not 107")
  # the bivariate fit, made inside a function on its own data, refits where it was made
  f <- function() {
    set.seed(11)
    parm <- c(0.6, 0.8, 2, 0.4, 1.5, 1, 0.5, 0.7, 1.3)
    bd <- do.call(rbind, lapply(1:40, function(k) {
      tt <- sort(sample(0:6, 4))
      e <- as.vector(t(chol(abvdecmat(parm, c(tt, tt)))) %*% rnorm(8))
      data.frame(subj = k, series = rep(c("a", "b"), each = 4), t = c(tt, tt), x = rnorm(8),
                 y = c(1 + 0.5 * tt, -1 + 0.2 * tt) + e)
    }))
    b <- vemo_bivariate(y ~ 0 + series + series:t + x, bd, id = subj, series = series, time = t, method = "ML")
    small <- vemo_bivariate(y ~ 0 + series + series:t, bd, id = subj, series = series, time = t, method = "ML")
    list(b = b, small = small, dr = drop1(b))
  }
  out <- f()
  expect_identical(rownames(out$dr), c("<none>", "x", "series:t"))
  expect_equal(out$dr["x", "LRT"], 2 * (as.numeric(logLik(out$b)) - as.numeric(logLik(out$small))),
               tolerance = 1e-10)
})
