# Progress (progressr conditions) and verbose lines of the three fits, and
# the classes of the broom tables.

skip_if_not_installed("nlme")

# Every progressor an expression started: its label, its steps and the sum
# of its updates, in order.  progressr reports nothing in a batch session
# unless enabled.
progress_of <- function(expr) {
  loadNamespace("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  seen <- list()
  withCallingHandlers(expr, progression = function(p) {
    id <- paste(p$progressor_uuid, p$owner_session_uuid)
    if (p$type == "initiate")
      seen[[id]] <<- list(label = paste(p$message, collapse = ""), steps = p$steps, done = 0, updates = 0L)
    if (p$type == "update" && !is.null(seen[[id]])) {
      seen[[id]]$done <<- seen[[id]]$done + p$amount
      seen[[id]]$updates <<- seen[[id]]$updates + 1L
    }
  })
  do.call(rbind, lapply(unname(seen), as.data.frame))
}

# A fit's verbose lines, with the seconds taken out (they differ run to run).
lines_of <- function(expr) gsub(": [0-9.]+ s, ", ": _ s, ", capture.output(invisible(expr)))

# The likelihood fits' control with verbose output, under the name it has.
lik_verbose <- function(ctl_fun) {
  do.call(ctl_fun, if ("verbose" %in% names(formals(ctl_fun))) list(verbose = TRUE) else list(trace = TRUE))
}

set.seed(11)
gd <- data.frame(id = rep(1:30, each = 5), t = rep(c(0, 2, 4, 6, 8), 30))
gd$x <- rnorm(150)
# in units far from 1, with times two units apart
gd$y <- 500 * (1 + gd$x + rep(rnorm(30), each = 5) + rnorm(150))
chunks_of <- function(d, k) chunk_fun(unname(split(d, ceiling(d$id / (max(d$id) / k)))))

test_that("vemo(verbose = TRUE) prints one labelled line per pass in the caller's units", {
  pat <- "^vemo: pass [0-9]+: _ s, largest change [^ ]+ \\(tol 1e-06\\)"
  cases <- list(
    list(corstr = "markov", time = TRUE, family = gaussian, alpha = TRUE, scale = TRUE),
    list(corstr = "exchangeable", time = FALSE, family = gaussian, alpha = TRUE, scale = TRUE),
    list(corstr = "unstructured", time = TRUE, family = gaussian, alpha = FALSE, scale = TRUE),
    list(corstr = "independence", time = FALSE, family = gaussian, alpha = FALSE, scale = TRUE),
    list(corstr = "ar1", time = TRUE, family = gaussian, alpha = TRUE, scale = FALSE))
  for (cs in cases) {
    d <- gd
    if (!cs$scale) d$y <- rpois(150, 20 * exp(0.2 * d$x))
    fam <- if (cs$scale) gaussian else poisson
    out <- lines_of(f <- vemo(y ~ x, data = d, id = id, time = if (cs$time) t, corstr = cs$corstr, family = fam,
                              scale.fix = !cs$scale, control = vemo_control(verbose = TRUE)))
    lab <- cs$corstr
    expect_length(out, f$iterations)
    expect_true(all(grepl(pat, out)), label = lab)
    expect_identical(sub("^vemo: pass ([0-9]+):.*", "\\1", out), as.character(seq_along(out)), label = lab)
    expect_identical(any(grepl("alpha", out)), cs$alpha, label = lab)
    expect_identical(any(grepl("scale", out)), cs$scale, label = lab)
    last <- out[length(out)]
    num <- function(what) as.numeric(sub(sprintf(".*, %s ([^,]+).*", what), "\\1", last))
    # the last pass's alpha and scale are the fit's (alpha per time unit, the scale in y's units squared)
    if (cs$alpha) expect_equal(num("alpha"), f$alpha, tolerance = 1e-5, label = lab)
    if (cs$scale) expect_equal(num("scale"), f$scale, tolerance = 1e-5, label = lab)
  }
  # Pearson residuals scaled inside the engine (large counts): the scale is still the fit's
  d <- gd
  d$y <- rpois(150, 3000 * exp(0.3 * d$x + rep(rnorm(30, sd = 0.3), each = 5)))
  out <- lines_of(f <- vemo(y ~ x, data = d, id = id, time = t, family = poisson, corstr = "markov",
                            control = vemo_control(verbose = TRUE)))
  expect_gt(f$solver$residual_scale, 1)
  expect_equal(as.numeric(sub(".*, scale ", "", out[length(out)])), f$scale, tolerance = 1e-5)
  expect_false(any(grepl("starting iter|divided by", out)))
  # silent without verbose
  expect_identical(lines_of(vemo(y ~ x, data = gd, id = id, corstr = "exchangeable")), character(0))
})

test_that("fits on a cluster's workers and on chunks print the same lines as the fit in memory", {
  skip_on_cran()
  ctl <- vemo_control(verbose = TRUE)
  mem <- lines_of(vemo(y ~ x, data = gd, id = id, time = t, corstr = "markov", control = ctl))
  # chunks: the first pass's lines, one a chunk, then the passes' lines;
  # the size of the chunks' cache after the first pass and at the end
  ch <- lines_of(vemo(y ~ x, data = chunks_of(gd, 3), id = id, time = t, corstr = "markov", control = ctl))
  first <- grepl("^vemo: first pass, chunk ", ch)
  expect_identical(sum(first), 3L)
  cache <- grepl("^vemo: the cache of the chunks' arrays", ch)
  expect_identical(sum(cache), 2L)
  expect_identical(ch[!first & !cache], mem)
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(lib) .libPaths(c(lib, .libPaths())), dirname(find.package("vemo")))
  expect_identical(lines_of(vemo(y ~ x, data = gd, id = id, time = t, corstr = "markov", control = ctl,
                                 cluster = cl)), mem)
})

test_that("the likelihood fits print labelled lines per iteration, in the caller's units", {
  orth <- as.data.frame(nlme::Orthodont)
  orth$mm <- orth$distance * 1000
  out <- lines_of(g <- vemo_gaussian(mm ~ age + Sex, data = orth, id = Subject, time = age, correlation = "dec",
                                     control = lik_verbose(vemo_gaussian_control), method = "ML"))
  expect_true(all(grepl(paste0("^vemo_gaussian: (iteration [0-9]+: _ s, relative change [^ ]+ \\(rel_tol [^)]+\\)|",
                               "Newton step [0-9]+: _ s, decrement [^ ]+ \\(tol [^)]+\\)), ",
                               "-2 log-likelihood [^,]+, gamma [^,]+, theta [^,]+, sigma2 [^,]+$"), out)))
  expect_true(any(grepl("iteration 1:", out)) && any(grepl("Newton step", out)))
  last <- out[length(out)]
  expect_equal(as.numeric(sub(".*sigma2 ", "", last)), g$sigma2, tolerance = 1e-5)
  expect_equal(as.numeric(sub(".*-2 log-likelihood ([^,]+),.*", "\\1", last)), -2 * as.numeric(logLik(g)),
               tolerance = 1e-9)
  expect_identical(lines_of(vemo_gaussian(mm ~ age, data = orth, id = Subject, time = age,
                                          method = "ML")), character(0))

  bd <- with(as.data.frame(nlme::Pixel), data.frame(y = pixel, t = day, series = Side, subj = Dog))
  out <- lines_of(b <- vemo_bivariate(y ~ t + I(t^2), data = bd, id = subj, series = series, time = t,
                                      control = lik_verbose(vemo_bivariate_control), method = "ML"))
  k <- nrow(b$starts)
  expect_identical(out[1], sprintf("vemo_bivariate: start values: %d start(s)", k))
  body <- out[-1]
  expect_true(all(grepl(paste0("^vemo_bivariate: start [0-9]+ of ", k, ": iteration [0-9]+: _ s, decrement [^ ]+ ",
                               "\\(tol [^)]+\\), -2 log-likelihood [^,]+, gamma1 .*, theta21 [^,]+$"), body)))
  # every start has its lines, in order
  starts <- as.integer(sub("^vemo_bivariate: start ([0-9]+) of.*", "\\1", body))
  expect_identical(unique(starts), seq_len(k))
  expect_false(is.unsorted(starts))
})

test_that("long work reports its steps through progressr", {
  skip_if_not_installed("progressr")
  fit <- vemo(y ~ x, data = gd, id = id, corstr = "exchangeable")
  p <- progress_of(V <- vcov(fit, type = "jackknife"))
  expect_identical(p$label, "jackknife refits")
  expect_identical(c(p$steps, p$done), c(30, 30))
  # at most about a hundred signals, whatever the number of steps
  p <- progress_of({
    f <- function() { tick <- vemo:::prog_steps(12345, "many"); for (i in 1:12345) tick() }
    f()
  })
  expect_identical(p$done, 12345)
  expect_lte(p$updates, 101L)

  # the Gaussian damped exponential's start grid, the bivariate fit's starts
  orth <- as.data.frame(nlme::Orthodont)
  p <- progress_of(vemo_gaussian(distance ~ age, data = orth, id = Subject, time = age, correlation = "dec",
                                 method = "ML"))
  expect_identical(p$label, "start search")
  expect_identical(c(p$steps, p$done), c(24, 24))
  bd <- with(as.data.frame(nlme::Pixel), data.frame(y = pixel, t = day, series = Side, subj = Dog))
  p <- progress_of(b <- vemo_bivariate(y ~ t + I(t^2), data = bd, id = subj, series = series, time = t, method = "ML"))
  p <- p[p$label == "starts of Fisher scoring", ]
  expect_equal(c(p$steps, p$done), rep(nrow(b$starts), 2))

  # chunks: every reading after the first (which counts them), one step a chunk
  p <- progress_of(vemo(y ~ x, data = chunks_of(gd, 3), id = id, time = t, corstr = "markov"))
  expect_gt(nrow(p), 3)
  expect_true(all(p$label == "chunks" & p$steps == 3 & p$done == 3))

  # nothing at all while progressr is disabled
  old <- options(progressr.enable = FALSE)
  on.exit(options(old))
  n <- 0
  withCallingHandlers(vcov(fit, type = "jackknife"), progression = function(p) n <<- n + 1)
  expect_identical(n, 0)
})

test_that("the passes on a cluster's workers are reported as steps", {
  skip_on_cran()
  skip_if_not_installed("progressr")
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(lib) .libPaths(c(lib, .libPaths())), dirname(find.package("vemo")))
  p <- progress_of(f <- vemo(y ~ x, data = gd, id = id, time = t, corstr = "markov", cluster = cl))
  p <- p[p$label == "passes", ]
  expect_equal(p$steps, 50)
  expect_identical(sum(p$done), as.numeric(f$iterations))
})

test_that("tidy(), glance() and augment() return tibbles with their columns as before", {
  skip_if_not_installed("generics")
  skip_if_not_installed("tibble")
  orth <- as.data.frame(nlme::Orthodont)
  fits <- list(vemo(distance ~ age, data = orth, id = Subject, corstr = "exchangeable"),
               vemo_gaussian(distance ~ age, data = orth, id = Subject, method = "ML"))
  for (f in fits) {
    for (tb in list(generics::tidy(f, conf.int = TRUE), generics::glance(f), generics::augment(f),
                    generics::augment(f, newdata = orth[1:3, ])))
      expect_s3_class(tb, "tbl_df")
    expect_identical(names(generics::tidy(f)), c("term", "estimate", "std.error", "statistic", "p.value"))
    expect_identical(names(generics::augment(f)), c(names(model.frame(f)), ".fitted", ".resid"))
  }
  # model-frame names that are not syntactic stay as they are
  f <- vemo(distance ~ log(age), data = orth, id = Subject)
  expect_identical(names(generics::augment(f))[1:2], c("distance", "log(age)"))
})
