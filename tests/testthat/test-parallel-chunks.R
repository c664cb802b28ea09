# vemo(data = chunks) and vemo(data = vemo_shards(...)): data read one
# chunk at a time, or by the workers from their own files, give the
# in-memory fit's numbers to 1e-10 for every working correlation; levels of factors missing from some pieces are agreed;
# chunks must hold whole clusters.

chunk_data <- function(n_clusters = 90, seed = 5) {
  set.seed(seed)
  sizes <- sample(1:5, n_clusters, replace = TRUE)
  id <- rep(seq_len(n_clusters), sizes)
  n <- length(id)
  gap <- ifelse(sequence(sizes) == 1L, 0, 1 + stats::rbinom(n, 1L, 0.4))
  x <- stats::rnorm(n)
  # a factor whose level order is not alphabetical, and a string column;
  # the first piece has neither "c" nor "w"
  f <- factor(sample(c("c", "a", "b"), n, replace = TRUE), levels = c("c", "a", "b"))
  s <- sample(c("v", "u", "w"), n, replace = TRUE)
  f[id <= 25 & f == "c"] <- "a"
  s[id <= 25 & s == "w"] <- "u"
  eta <- 0.2 + 0.4 * x + 0.3 * (f == "b") + stats::rnorm(n_clusters, sd = 0.7)[id]
  # t: times with gaps; v: positions 0, 1, ..., the times of the unstructured fits
  d <- data.frame(id = id, t = stats::ave(gap, id, FUN = cumsum), v = sequence(sizes) - 1, x = x, f = f, s = s,
                  yb = stats::rbinom(n, 1L, stats::plogis(eta)), yp = stats::rpois(n, exp(eta)),
                  yg = stats::rnorm(n, eta))
  # rows in no order within each of the pieces below
  d[order(cut(d$id, c(0, 25, 50, 70, Inf)), stats::runif(n)), ]
}

chunk_pieces <- function(d) unname(split(d, cut(d$id, c(0, 25, 50, 70, Inf))))


chunk_compare <- function(b, a, what) {
  expect_identical(b$converged, a$converged, label = what)
  expect_identical(b$iterations, a$iterations, label = what)
  expect_identical(names(coef(b)), names(coef(a)), label = what)
  for (k in c("coefficients", "vcov_robust", "vcov_naive", "alpha", "scale", "criterion", "quadform"))
    expect_lt(max(abs(b[[k]] - a[[k]]) / pmax(1, abs(a[[k]]))), 1e-10, label = paste(what, k))
  expect_identical(b$nobs, a$nobs, label = what)
  expect_identical(b$n_clusters, a$n_clusters, label = what)
}

test_that("chunks give the in-memory fit for every working correlation", {
  d <- chunk_data()
  chunks <- chunk_fun(chunk_pieces(d))
  cases <- list(list(yb ~ x + f + s, binomial), list(yp ~ x + f, poisson), list(yg ~ x * s, gaussian))
  compared <- character()
  fixed_R <- 0.4^abs(outer(1:5, 1:5, "-"))
  for (cc in cases) for (cs in vemo:::gee_corstr$name) {
    tm <- if (vemo:::corr_is_matrix(match(cs, vemo:::gee_corstr$name))) "v" else "t"
    fit <- function(data) suppressWarnings(vemo(cc[[1]], data = data, id = id, time = tm, family = cc[[2]],
                                                corstr = cs, R = if (cs == "fixed") fixed_R))
    a <- fit(d)
    b <- fit(chunks)
    if (!a$converged) next
    compared <- c(compared, cs)
    chunk_compare(b, a, sprintf("%s, %s", deparse(cc[[1]]), cs))
  }
  expect_gte(length(compared), 27L)
  # the unstructured fits of these data do not converge; those of the
  # Orthodont data do, for every correlation, in three chunks of subjects
  # (times age / 2: ar1's lags of 2, 4, 6 years would leave alpha's sign to
  # rounding)
  skip_if_not_installed("nlme")
  orth <- as.data.frame(nlme::Orthodont)
  orth$Subject <- as.character(orth$Subject)
  by_subject <- chunk_fun(unname(split(orth, cut(seq_len(nrow(orth)), 3L))))
  for (cs in vemo:::gee_corstr$name) {
    fit <- function(data) vemo(distance ~ age + Sex, data = data, id = Subject, time = age / 2, corstr = cs,
                               R = if (cs == "fixed") 0.5^abs(outer(1:4, 1:4, "-")))
    a <- fit(orth)
    expect_true(a$converged, label = cs)
    chunk_compare(fit(by_subject), a, paste("Orthodont,", cs))
  }
  # the levels of the whole data, in their order; fits print, summarise
  b <- vemo(yb ~ x + f + s, data = chunks, id = id, family = binomial)
  expect_identical(b$xlevels, list(f = c("c", "a", "b"), s = c("u", "v", "w")))
  expect_output(print(summary(b)), "Observations")
})

test_that("files read one at a time, weights, subset and a fixed scale give the in-memory fit", {
  d <- chunk_data(60, seed = 9)
  d$w <- stats::runif(nrow(d), 0.5, 2)
  d$w[d$id %% 7 == 0] <- 0  # clusters left out by their weights
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, sprintf("p%d.csv", 1:4))
  pieces <- chunk_pieces(d)
  for (k in 1:4) utils::write.csv(pieces[[k]], files[k], row.names = FALSE)
  reader <- function(f) utils::read.csv(f, stringsAsFactors = TRUE)
  back <- do.call(rbind, lapply(files, reader))
  for (cs in c("exchangeable", "markov", "markov-gaussian")) {
    fit <- function(data) suppressWarnings(vemo(yp ~ x + s, data = data, id = id, time = t, family = poisson,
                                                corstr = cs, weights = w, subset = x > -2,
                                                scale.fix = TRUE))
    a <- fit(back)
    expect_true(a$converged, label = cs)
    chunk_compare(fit(vemo_chunks(files, reader)), a, cs)
  }
  # start values of the caller's, and an offset
  fit <- function(data) vemo(yp ~ x, data = data, id = id, family = poisson, corstr = "exchangeable",
                             offset = log(w + 1), start = c(0.1, 0.3))
  chunk_compare(fit(vemo_chunks(files, reader)), fit(back), "start, offset")
})

test_that("vemo_shards(): every worker reads its own files, and the fit is the in-memory one", {
  skip_on_cran()
  cl <- parallel::makeCluster(3L)
  on.exit(parallel::stopCluster(cl))
  d <- chunk_data()
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pieces <- chunk_pieces(d)
  files <- file.path(dir, sprintf("p%d.rds", 1:4))
  for (k in 1:4) saveRDS(pieces[[k]], files[k])
  sh <- vemo_shards(cl, list(files[1:2], files[3], files[4]))
  for (cc in list(list(yb ~ x + f + s, binomial), list(yg ~ x * s, gaussian)))
    for (cs in vemo:::gee_corstr$name[-10]) {
      # the workers see the files' columns only: the time column named in the call
      fit <- function(data) suppressWarnings(eval(bquote(vemo(
        cc[[1]], data = data, id = id,
        time = .(as.name(if (vemo:::corr_is_matrix(match(cs, vemo:::gee_corstr$name))) "v" else "t")),
        family = cc[[2]], corstr = cs))))
      a <- fit(d)
      if (a$converged) chunk_compare(fit(sh), a, sprintf("shards: %s, %s", deparse(cc[[1]]), cs))
    }
  # nothing of the fits stays on the workers, and the caller's random-number
  # stream is where it was
  left <- parallel::clusterCall(cl, function() length(ls(vemo:::gee_par_state)))
  expect_identical(unlist(left), c(0L, 0L, 0L))
  set.seed(5)
  seed <- get(".Random.seed", envir = globalenv())
  invisible(vemo(yg ~ x, data = sh, id = id))
  expect_identical(get(".Random.seed", envir = globalenv()), seed)
  # a cluster split between two workers' files
  bad <- vemo_shards(cl, list(files[1], files[2], c(files[3], files[2])))
  expect_error(vemo(yg ~ x, data = bad, id = id),
               "vemo: argument 'data' must give whole clusters in each worker's data: worker's data 3 holds")
})

test_that("vemo_shards() of many rows starts from a tenth of them and gives the in-memory fit", {
  skip_on_cran()
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  # 10^5 rows and more: the start from every tenth row of each worker, alone
  # (exchangeable) or followed by steps on all rows (ar1), as in memory
  d <- chunk_data(36000, seed = 9)
  d <- d[order(d$id), ]
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- file.path(dir, c("a.rds", "b.rds"))
  saveRDS(d[d$id <= 17000, ], files[1])
  saveRDS(d[d$id > 17000, ], files[2])
  expect_gte(nrow(d), 1e5)
  for (cc in list(list(yb ~ x + f, binomial, "exchangeable"), list(yp ~ x + f, poisson, "ar1"))) {
    fit <- function(data) vemo(cc[[1]], data = data, id = id, time = t, family = cc[[2]], corstr = cc[[3]])
    a <- fit(d)
    b <- fit(vemo_shards(cl, files))
    what <- paste("many rows:", cc[[3]])
    # the same path: the start from all rows took another number of passes
    expect_identical(b$iterations, a$iterations, label = what)
    for (k in c("coefficients", "vcov_robust", "alpha", "criterion"))
      expect_lt(max(abs(b[[k]] - a[[k]]) / pmax(1, abs(a[[k]]))), 1e-10, label = paste(what, k))
    # the scale is that of the last pass's start, where the tenths of the
    # rows (each worker's, all rows') part: 1e-7 from the start on all rows
    for (k in c("scale", "quadform"))
      expect_lt(abs(b[[k]] - a[[k]]) / abs(a[[k]]), 1e-8, label = paste(what, k))
  }
})

test_that("a fit whose unstructured estimate breaks down ends in a warning, not an R error", {
  # the Poisson unstructured fit of these data has no finite scale: the
  # back-transformation took its NaN for a number
  d <- chunk_data()
  for (data in list(d, chunk_fun(chunk_pieces(d)))) {
    said <- character()
    fit <- withCallingHandlers(vemo(yp ~ x + f, data = data, id = id, time = t, family = poisson,
                                    corstr = "unstructured"),
                               warning = function(w) {
                                 said <<- c(said, conditionMessage(w))
                                 invokeRestart("muffleWarning")
                               })
    expect_true(any(grepl("the fit failed: the engine returned non-finite estimates", said)), label = said)
    expect_false(fit$converged)
  }
})

test_that("a fit of chunks answers what needs no rows and refuses, by name, what does", {
  skip_if_not_installed("nlme")
  orth <- as.data.frame(nlme::Orthodont)
  f <- function(data) vemo(distance ~ age + Sex, data = data, id = Subject, corstr = "exchangeable")
  a <- f(orth)
  b <- f(chunk_fun(unname(split(orth, rep(1:3, each = 36)))))
  expect_lt(max(abs(predict(b, newdata = orth[1:9, ]) - predict(a, newdata = orth[1:9, ]))), 1e-10)
  expect_lt(max(abs(confint(b) - confint(a))), 1e-10)
  expect_lt(max(abs(vcov(b, type = "naive") - vcov(a, type = "naive"))), 1e-10)
  calls <- list(quote(vcov(b, type = "md")), quote(residuals(b)), quote(fitted(b)), quote(predict(b)),
                quote(QIC(b)), quote(anova(b)), quote(plot(b)), quote(vemo:::estfun.vemo(b)),
                quote(vemo:::bread.vemo(b)))
  for (cc in calls)
    expect_error(eval(cc), ": the fit was made from data in chunks and keeps no rows", fixed = TRUE,
                 label = deparse(cc))
})

test_that("chunks must hold whole clusters, and what chunks cannot take is refused", {
  d <- chunk_data(40)
  d <- d[order(d$id), ]
  cut_in <- which(d$id == 20)[1L] + 1L  # inside cluster 20 (size 2 or more)
  if (d$id[cut_in] != 20) cut_in <- which(d$id == d$id[d$id > 20 & duplicated(d$id)][1L])[2L]
  split <- chunk_fun(list(d[seq_len(cut_in - 1L), ], d[cut_in:nrow(d), ]))
  expect_error(vemo(yg ~ x, data = split, id = id),
               "vemo: argument 'data' must give whole clusters in each chunk: chunk 2 holds rows of the cluster")
  chunks <- chunk_fun(chunk_pieces(chunk_data(80)))
  cases <- list(
    list(quote(vemo(yg ~ x, data = chunks, id = id, cluster = structure(list(), class = "cluster"))),
         "vemo: argument 'cluster' cannot be given with data held in chunks or shards"),
    list(quote(vemo(I(2 * x) ~ x, data = chunks, id = id)),
         "vemo: argument 'formula' has a response that the fixed effects fit exactly"),
    list(quote(vemo(g ~ x, data = chunk_fun(list(data.frame(id = 1:3, x = 1:3, g = 1),
                                                  data.frame(id = 4:5, x = 1:2, g = 1))), id = id)),
         "vemo: argument 'formula' has a response that does not vary"),
    list(quote(vemo(yg ~ x, data = function(reset) NULL, id = id)),
         "vemo: argument 'data' gave no chunk"),
    list(quote(vemo(yg ~ x, data = function(reset) if (!reset) 1:3, id = id)),
         "vemo: argument 'data' must give data frames"),
    list(quote(vemo(yg ~ x, data = function(reset) if (!reset) stop("no such file") else NULL, id = id)),
         "vemo: argument 'data' is a function of chunks that failed when called with reset = FALSE: no such file"),
    list(quote(vemo_chunks(3)), "vemo_chunks: argument 'files' must be a character vector"),
    list(quote(vemo_chunks("a", reader = "readRDS")), "vemo_chunks: argument 'reader' must be a function"),
    list(quote(vemo_shards(1, "a")), "vemo_shards: argument 'cl' must be a cluster"),
    list(quote(vemo_shards(structure(list(1, 2), class = "cluster"), "a")),
         "vemo_shards: argument 'files' must name the files of each of the 2 workers"))
  for (cc in cases) expect_error(eval(cc[[1]]), cc[[2]], fixed = TRUE, label = deparse(cc[[1]]))
})

test_that("the cache reads each chunk once, gives the fit of chunks read on every pass, and leaves no file", {
  skip_if_not_installed("nlme")
  orth <- as.data.frame(nlme::Orthodont)
  # the first chunk: boys only (one level of Sex); the others of both sexes
  subj <- as.character(orth$Subject)
  boys <- unique(subj[orth$Sex == "Male"])
  girls <- unique(subj[orth$Sex == "Female"])
  part <- ifelse(subj %in% boys[1:9], 1L, ifelse(subj %in% c(boys[10:13], girls[1:5]), 2L, 3L))
  pieces <- unname(split(orth, part))
  reads <- integer(3)
  counted <- function() {
    i <- 0L
    function(reset = FALSE) {
      if (reset) { i <<- 0L; return(invisible(NULL)) }
      if (i >= 3L) return(NULL)
      i <<- i + 1L
      reads[i] <<- reads[i] + 1L
      pieces[[i]]
    }
  }
  left <- function() list.files(tempdir(), "^vemo_cache_")
  before <- left()
  fit <- function(f, cache, corstr = "exchangeable", ...)
    vemo(f, data = counted(), id = Subject, corstr = corstr, control = vemo_control(chunk_cache = cache), ...)
  a <- fit(distance ~ age + Sex, FALSE)
  again <- reads
  reads[] <- 0L
  b <- fit(distance ~ age + Sex, TRUE)
  # once, and once more where a chunk's own levels are not the plan's
  expect_identical(reads, c(2L, 1L, 1L))
  expect_gt(min(again), 2L)
  for (k in c("coefficients", "vcov_robust", "vcov_naive", "alpha", "scale", "iterations"))
    expect_identical(b[[k]], a[[k]], label = k)
  reads[] <- 0L
  markov <- function(cache) vemo(distance ~ age, data = counted(), id = Subject, time = age, corstr = "markov",
                                 control = vemo_control(chunk_cache = cache))
  d <- markov(TRUE)
  expect_identical(reads, c(1L, 1L, 1L))
  expect_identical(d$coefficients, markov(FALSE)$coefficients)
  expect_identical(left(), before)
  # a fit that fails in the first pass, or after it, or is interrupted in
  # it, leaves no folder behind
  failing <- function(at, what) {
    i <- 0L
    function(reset = FALSE) {
      if (reset) { i <<- 0L; return(invisible(NULL)) }
      if (i >= 3L) return(NULL)
      i <<- i + 1L
      if (i == at) what()
      pieces[[i]]
    }
  }
  expect_error(vemo(distance ~ age, data = failing(3L, function() stop("disk gone")), id = Subject),
               "failed when called with reset = FALSE: disk gone")
  expect_identical(left(), before)
  flat <- lapply(pieces, function(d) { d$distance <- 2 * d$age; d })
  expect_error(vemo(distance ~ age, data = chunk_fun(flat), id = Subject), "fit exactly")
  expect_identical(left(), before)
  got <- tryCatch(vemo(distance ~ age, data = failing(2L, function() tools::pskill(Sys.getpid(), tools::SIGINT)),
                       id = Subject),
                  interrupt = function(e) "interrupted")
  expect_identical(got, "interrupted")
  expect_identical(left(), before)
  expect_error(vemo_control(chunk_cache = NA), "vemo_control: argument 'chunk_cache' must be")
})

test_that("columns far from zero, or whose means move from chunk to chunk, standardize as in memory", {
  # each chunk sums about its own means: a column of size 1e8 and spread 1,
  # and one that rises across the chunks (a calendar time), lose no digits
  set.seed(11)
  k <- 300
  id <- rep(seq_len(k), each = 3)
  n <- length(id)
  d <- data.frame(id = id, big = 1e8 + stats::rnorm(n), year = 2000 + id / 10 + stats::runif(n),
                  x = stats::rnorm(n))
  d$y <- stats::rbinom(n, 1L, stats::plogis(0.3 * (d$big - 1e8) + 0.2 * (d$year - 2015) + 0.4 * d$x))
  chunks <- chunk_fun(unname(split(d, cut(d$id, c(0, 40, 150, 151, Inf)))))
  for (cs in c("independence", "exchangeable", "equicorrelation")) {
    fit <- function(data) vemo(y ~ big + year + x, data = data, id = id, family = binomial, corstr = cs)
    chunk_compare(fit(chunks), fit(d), paste("far from zero,", cs))
  }
})

test_that("an ordered factor keeps its order and its contrasts, with and without the cache", {
  d <- chunk_data(80, seed = 3)
  d$o <- factor(as.character(d$f), levels = c("a", "b", "c"), ordered = TRUE)
  # the first piece lacks "c": its chunk is framed again under the agreed levels
  expect_false(any(chunk_pieces(d)[[1L]]$o == "c"))
  fit <- function(data, cache = TRUE) vemo(yb ~ x + o, data = data, id = id, family = binomial,
                                           corstr = "exchangeable", control = vemo_control(chunk_cache = cache))
  a <- fit(d)
  expect_identical(names(coef(a))[3:4], c("o.L", "o.Q"))
  for (cache in c(TRUE, FALSE)) {
    b <- fit(chunk_fun(chunk_pieces(d)), cache)
    chunk_compare(b, a, paste("ordered factor, cache", cache))
    expect_identical(b$xlevels, a$xlevels)
    expect_identical(b$contrasts, a$contrasts)
  }
})

test_that("the family's start of a 0/1 response gives every row the bits of the family's own code", {
  wz <- vemo:::gee_arr_irls_wz
  # the same family, not recognised as stats' own (its start evaluated as
  # the family gives it), as reference
  plain <- function(fam) { fam$initialize <- c(fam$initialize, expression(NULL)); fam }
  set.seed(11)
  n <- 3000L
  ys <- list(mixed = as.double(stats::rbinom(n, 1L, 0.3)), zeros = double(n), ones = rep(1, n))
  fams <- list(binomial(), binomial("probit"), binomial("cloglog"), quasibinomial(), poisson(), quasipoisson(),
               gaussian(), gaussian("log"), poisson("identity"))
  for (fam in fams) for (k in names(ys)) {
    s <- list(y = ys[[k]], w = rep(1, n), off = double(n))
    what <- paste(fam$family, fam$link, k)
    expect_false(is.null(vemo:::gee_arr_start_wz(s, fam)), label = what)
    expect_identical(wz(s, fam, NULL), wz(s, plain(fam), NULL), label = what)
  }
  # where a row's numbers need more than its y, or the family is not stats'
  # own, the family's code runs on all rows
  y <- ys$mixed
  unit <- list(y = y, w = rep(1, n), off = double(n))
  logit <- binomial()
  odd <- logit
  odd$linkinv <- function(eta) stats::plogis(eta)
  for (case in list(list(s = replace(unit, "w", list(replace(unit$w, 5L, 2))), fam = logit),
                    list(s = replace(unit, "off", list(replace(unit$off, 5L, 0.1))), fam = logit),
                    list(s = replace(unit, "y", list(replace(y, 5L, 0.5))), fam = logit),
                    list(s = unit, fam = odd), list(s = unit[c("y", "w", "off")], fam = plain(logit)),
                    list(s = lapply(unit, `[`, 1:500), fam = logit)))
    expect_null(vemo:::gee_arr_start_wz(case$s, case$fam))
})
