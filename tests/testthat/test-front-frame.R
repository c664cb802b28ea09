# The model-frame layer: the three fitting functions read id, time, offset
# and data the same way, and refuse what they cannot take with the same
# words.  One table of argument forms, the same call to all three.

frame_data <- function() {
  set.seed(41)
  K <- 16
  t <- c(0, 1, 3, 4, 7)
  d <- expand.grid(tm = t, series = c("a", "b"), subj = seq_len(K))
  d$x <- rnorm(nrow(d))
  b <- rnorm(K)[d$subj]
  d$y <- 1 + 0.5 * d$x + (d$series == "b") + b + rnorm(nrow(d), sd = 0.4 + 0.3 * (d$tm > 3))
  d$off <- round(runif(nrow(d), -0.5, 0.5), 2)
  d$name <- sprintf("s%02d", d$subj)
  d$fac <- factor(d$name, levels = rev(unique(d$name)))
  d$day <- as.Date("2024-03-01") + d$tm
  d$stamp <- as.POSIXct("2024-03-01", tz = "UTC") + d$tm
  d$dt <- as.difftime(d$tm, units = "weeks")
  d[sample(nrow(d)), ]
}
fd2 <- frame_data()
fd1 <- fd2[fd2$series == "a", ]

# One call of each fitting function with the per-row arguments `args` (a
# list of expressions, evaluated in `data` as the caller would write them).
frame_fit <- function(fn, args, data = if (fn == "vemo_bivariate") fd2 else fd1) {
  base <- switch(fn,
    vemo = list(quote(y ~ x), data = data, corstr = "markov"),
    vemo_gaussian = list(quote(y ~ x), data = data, correlation = "dec", method = "ML"),
    vemo_bivariate = list(quote(y ~ x), data = data, series = quote(series), method = "ML"))
  if (is.null(args$time)) args$time <- quote(tm)
  suppressWarnings(eval(as.call(c(as.name(fn), base, args))))
}
frame_fns <- c("vemo", "vemo_gaussian", "vemo_bivariate")

test_that("ids given bare, as a string or as a vector, numeric, character or factor, give one fit", {
  forms <- list(string = list(id = "subj"), vector = NULL,
                character = list(id = quote(name)), factor = list(id = quote(fac)),
                character_string = list(id = "name"))
  for (fn in frame_fns) {
    fd <- if (fn == "vemo_bivariate") fd2 else fd1
    ref <- frame_fit(fn, list(id = quote(subj)))
    forms$vector <- list(id = fd$subj)
    for (k in names(forms)) {
      f <- frame_fit(fn, forms[[k]])
      expect_equal(coef(f), coef(ref), tolerance = tol$same_fit, label = paste(fn, k))
      expect_equal(unname(fitted(f)), unname(fitted(ref)), tolerance = tol$same_fit,
                   label = paste(fn, k))
    }
  }
})

test_that("times may be numbers, Dates, date-times or differences, with the unit stated", {
  # Dates and date-times are the numeric times shifted (differences exact),
  # the weeks the same numbers in a stated unit: the same model.
  forms <- list(days = list(quote(day), "days"), secs = list(quote(stamp), "secs"),
                weeks = list(quote(dt), "weeks"), string = list("day", "days"))
  for (fn in frame_fns) {
    ref <- frame_fit(fn, list(id = quote(subj)))
    expect_null(ref$time_units)
    for (k in names(forms)) {
      f <- frame_fit(fn, list(id = quote(subj), time = forms[[k]][[1]]))
      lab <- paste(fn, k)
      expect_identical(f$time_units, forms[[k]][[2]], label = lab)
      expect_equal(coef(f), coef(ref), tolerance = 1e-5, label = lab)
      if (fn != "vemo")
        expect_equal(as.numeric(logLik(f)), as.numeric(logLik(ref)), tolerance = 1e-8, label = lab)
      expect_true(any(grepl(sprintf("Time unit: %s", forms[[k]][[2]]), capture.output(print(f)))),
                  label = lab)
      expect_true(any(grepl("Time unit:", capture.output(print(summary(f))))), label = lab)
    }
    # A Markov alpha is per unit of the times given: here the same numbers.
    if (fn == "vemo")
      expect_equal(frame_fit(fn, list(id = quote(subj), time = quote(stamp)))$alpha, ref$alpha,
                   tolerance = 1e-8)
  }
})

test_that("an offset, as an argument or an offset() term, is honoured by every fit", {
  for (fn in frame_fns) {
    fd <- if (fn == "vemo_bivariate") fd2 else fd1
    shifted <- fd
    shifted$y <- fd$y - fd$off
    ref <- frame_fit(fn, list(id = quote(subj)), data = shifted)
    arg <- frame_fit(fn, list(id = quote(subj), offset = quote(off)))
    f_term <- quote(y ~ x + offset(off))
    base <- switch(fn, vemo = list(f_term, data = fd, corstr = "markov"),
                   vemo_gaussian = list(f_term, data = fd, correlation = "dec", method = "ML"),
                   vemo_bivariate = list(f_term, data = fd, series = quote(series), method = "ML"))
    term <- suppressWarnings(eval(as.call(c(as.name(fn), base, list(id = quote(subj), time = quote(tm))))))
    for (f in list(arg, term)) {
      expect_equal(coef(f), coef(ref), tolerance = 1e-6, label = fn)
      # fitted values include the offset, residuals are against y
      expect_equal(unname(fitted(f)), unname(fitted(ref) + fd$off), tolerance = 1e-6, label = fn)
    }
    # both at once add up
    both <- frame_fit(fn, list(id = quote(subj), offset = quote(off / 2)),
                      data = transform(fd, y = y - off / 2))
    expect_equal(coef(both), coef(ref), tolerance = 1e-6, label = fn)
  }
  # predict() on new data adds the offset back
  g <- frame_fit("vemo_gaussian", list(id = quote(subj), offset = quote(off)))
  expect_equal(unname(predict(g, newdata = fd1)), unname(fitted(g)), tolerance = 1e-10)
})

test_that("data frames, numeric matrices and the caller's variables are read alike", {
  num <- fd1[, c("y", "x", "subj", "tm")]
  for (fn in c("vemo", "vemo_gaussian")) {
    ref <- frame_fit(fn, list(id = quote(subj)), data = num)
    mat <- frame_fit(fn, list(id = quote(subj)), data = as.matrix(num))
    expect_equal(coef(mat), coef(ref), tolerance = tol$same_fit, label = fn)
    local({
      y <- num$y; x <- num$x; subj <- num$subj; tm <- num$tm
      f <- suppressWarnings(switch(fn,
        vemo = vemo(y ~ x, id = subj, time = tm, corstr = "markov"),
        vemo_gaussian = vemo_gaussian(y ~ x, id = subj, time = tm, correlation = "dec", method = "ML")))
      expect_equal(coef(f), coef(ref), tolerance = tol$same_fit, label = fn)
    })
  }
})

test_that("the same malformed per-row argument gets the same words from every fit", {
  n1 <- nrow(fd1)
  cases <- list(
    list(list(id = 1:5), sprintf("argument 'id' must have one value per row of the data (%d), not 5", n1)),
    list(list(id = quote(nosuch)), "argument 'id' could not be evaluated"),
    list(list(id = NULL), "argument 'id' is NULL"),
    list(list(id = quote(cbind(subj, subj))), "argument 'id' must be a vector"),
    list(list(id = quote(subj), time = quote(as.character(tm))), "argument 'time' must be numeric"),
    list(list(id = quote(subj), time = quote(replace(tm, 2, Inf))), "argument 'time' must hold finite values only"),
    list(list(id = quote(subj), offset = quote(rep("a", length(tm)))), "argument 'offset' must be numeric"),
    list(list(id = quote(subj), offset = 1:3), "argument 'offset' must have one value per row"),
    list(list(id = quote(replace(subj, 2, NA)), na.action = quote(na.pass)), "argument 'id' must not contain missing values"),
    list(list(id = quote(subj), subset = quote(x > 100)), "argument 'data' has no observations left"))
  for (cs in cases) for (fn in frame_fns) {
    # the bivariate data have twice the rows
    want <- if (fn == "vemo_bivariate") sub(sprintf("(%d)", n1), sprintf("(%d)", 2 * n1), cs[[2]], fixed = TRUE) else cs[[2]]
    expect_error(frame_fit(fn, cs[[1]]), paste0(fn, ": ", want), fixed = TRUE,
                 label = paste(fn, deparse(cs[[1]])))
  }
  for (fn in frame_fns) {
    base <- list(quote(y ~ x), data = if (fn == "vemo_bivariate") fd2 else fd1)
    if (fn == "vemo_bivariate") base$series <- quote(series)
    expect_error(eval(as.call(c(as.name(fn), base))), paste0("^", fn, ": argument 'id' is missing"))
  }
})

test_that("the fits' factor levels are those of .getXlevels()", {
  d <- data.frame(y = c(1.2, 0.3, 2.2, 1.9, 0.7, 1.1), x = c(0.5, 1, 2, 0.1, 3, 1.5),
                  f = factor(c("b", "a", "b", "c", "a", "c")), s = c("u", "v", "u", "v", "u", "v"),
                  stringsAsFactors = FALSE)
  for (fo in list(y ~ x, y ~ 1, ~ x, y ~ f + x, y ~ x:s, y ~ log(x) + poly(x, 2), y ~ 0 + f)) {
    mf <- model.frame(fo, d)
    mt <- attr(mf, "terms")
    expect_identical(vemo:::front_xlevels(mt, mf), stats::.getXlevels(mt, mf), info = deparse(fo))
  }
})

test_that("running out of memory in a likelihood fit names the step, also where a failed trial is only a worse one", {
  # memory runs out in the given function of the fit (trace() makes it fail
  # on entry); the trial evaluations that take any other error as a bad point
  # (the line search, the start search) pass this one on
  set.seed(3)
  d <- data.frame(id = rep(1:30, each = 6), series = rep(rep(c("a", "b"), each = 3), 30),
                  t = rep(c(0, 1, 3), 60), y = rnorm(180))
  fit_g <- function() vemo_gaussian(y ~ 1, d[d$series == "a", ], id = id, time = t, correlation = "dec", method = "ML")
  fit_b <- function() vemo_bivariate(y ~ 0 + series, d, id = id, series = series, time = t, method = "ML")
  cases <- list(
    list(fit_g, ".vl_design", "vemo_gaussian", "design"),
    list(fit_g, ".vg_eng_inrprod_dec", "vemo_gaussian", "fit"),
    list(fit_b, ".vb_eng_logdet", "vemo_bivariate", "start values"),
    list(fit_b, ".vb_eng_exphess", "vemo_bivariate", "Fisher scoring"))
  ns <- asNamespace("vemo")
  for (cs in cases) {
    suppressMessages(trace(cs[[2]], quote(stop("cannot allocate vector of size 80 Gb")), where = ns, print = FALSE))
    err <- tryCatch(suppressWarnings(cs[[1]]()), error = function(e) e)
    suppressMessages(untrace(cs[[2]], where = ns))
    expect_s3_class(err, "vemo_out_of_memory")
    expect_identical(conditionMessage(err),
                     sprintf("%s: out of memory in the step '%s': cannot allocate vector of size 80 Gb",
                             cs[[3]], cs[[4]]))
  }
  expect_s3_class(vemo_bivariate(y ~ 0 + series, d, id = id, series = series, time = t,
                                 method = "ML"), "vemo_bivariate")
})

test_that("a factor of one level in the rows used is refused in words by every fit", {
  skip_if_not_installed("nlme")
  d <- as.data.frame(nlme::Orthodont); d$g <- factor("a"); d$h <- "b"
  px <- transform(as.data.frame(nlme::Pixel), g = factor(1))
  cases <- list(
    list(function() vemo(distance ~ age + g, data = d, id = Subject), "vemo", "g", "a"),
    list(function() vemo_gaussian(distance ~ age + h, data = d, id = Subject,
                                  method = "ML"), "vemo_gaussian", "h", "b"),
    list(function() vemo_gaussian(distance ~ age * Sex, data = d[d$Sex == "Male", ], id = Subject, method = "ML"),
         "vemo_gaussian", "Sex", "Male"),
    list(function() vemo_bivariate(pixel ~ day + g, data = px, id = Dog, series = Side, time = day, method = "ML"),
         "vemo_bivariate", "g", "1"))
  for (k in cases)
    expect_error(k[[1]](), sprintf("%s: argument 'formula' has the factor '%s' with the one level \"%s\"",
                                   k[[2]], k[[3]], k[[4]]), fixed = TRUE)
})
