# Chunk sources that break the protocol: a cluster in chunks that are not
# neighbours, later passes that read other rows than the first, a source
# that never ends, variables whose type changes between pieces.  Each was
# fitted (as other clusters or rows, or another model) or failed with an
# internal error before.

# The Orthodont subjects in three chunks of nine; Subject as strings, and
# `num` a numeric id.
rel_orth <- function() {
  o <- as.data.frame(nlme::Orthodont)
  o$Subject <- as.character(o$Subject)
  o$num <- match(o$Subject, unique(o$Subject))
  o
}
rel_pieces <- function(o) unname(split(o, rep(1:3, each = 36)))

# A source that gives `first` on the first pass and later(pass) on the
# pass after each further reset; later(pass) may return NULL for `first`.
rel_source <- function(first, later = function(pass) first, each = NULL) {
  pass <- 0L
  i <- 0L
  pieces <- first
  function(reset = FALSE) {
    if (reset) {
      pass <<- pass + 1L
      pieces <<- if (pass == 1L) first else later(pass) %||% first
      i <<- 0L
      return(invisible(NULL))
    }
    i <<- i + 1L
    if (i > length(pieces)) return(NULL)
    if (is.null(each)) pieces[[i]] else each(pieces[[i]], pass)
  }
}
`%||%` <- function(a, b) if (is.null(a)) b else a

rel_fit <- function(data, id = quote(Subject), control = vemo_control())
  eval(bquote(vemo(distance ~ age + Sex, data = data, id = .(id), corstr = "exchangeable", control = control)))

test_that("a cluster in two chunks that are not neighbours is refused by name, whatever the source", {
  skip_if_not_installed("nlme")
  o <- rel_orth()
  p <- rel_pieces(o)
  # the last two visits of M01 come in chunk 3
  late <- p[[1]]$Subject == "M01" & p[[1]]$age >= 12
  bad <- list(p[[1]][!late, ], p[[2]], rbind(p[[3]], p[[1]][late, ]))
  msg <- paste("vemo: argument 'data' must give whole clusters in each chunk: chunk 3 holds rows of the cluster",
               "(id M01) of chunk 1")
  expect_error(rel_fit(rel_source(bad)), msg, fixed = TRUE)
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, sprintf("p%d.rds", 1:3))
  for (k in 1:3) saveRDS(bad[[k]], files[k])
  expect_error(rel_fit(vemo_chunks(files)), msg, fixed = TRUE)
  # numeric ids, a repeat after several chunks of rising ids; and chunks
  # of rising ids whose last cluster comes again
  expect_error(rel_fit(rel_source(bad), id = quote(num)),
               sprintf("chunk 3 holds rows of the cluster (id %d) of chunk 1", o$num[o$Subject == "M01"][1L]),
               fixed = TRUE)
  six <- unname(split(o, ceiling(o$num / 5)))
  late8 <- six[[2]]$num == 8 & six[[2]]$age >= 12
  six[[5]] <- rbind(six[[5]], six[[2]][late8, ])
  six[[2]] <- six[[2]][!late8, ]
  expect_error(rel_fit(rel_source(six), id = quote(num)),
               "chunk 5 holds rows of the cluster (id 8) of chunk 2", fixed = TRUE)
  # a source that goes round and round without NULL is stopped in the first
  # pass, on string ids and numeric ones
  round_and_round <- function(pieces) {
    i <- 0L
    function(reset = FALSE) {
      if (reset) return(invisible(NULL))
      i <<- i + 1L
      pieces[[(i - 1L) %% length(pieces) + 1L]]
    }
  }
  expect_error(rel_fit(round_and_round(p)),
               sprintf("chunk 4 holds rows of the cluster (id %s) of chunk 1", sort(unique(p[[1]]$Subject))[1L]),
               fixed = TRUE)
  expect_error(rel_fit(round_and_round(p), id = quote(num)), "chunk 4 holds rows of the cluster (id 1) of chunk 1",
               fixed = TRUE)
  # clusters in any order over chunks that share none are fine
  shuffled <- rel_pieces(o[order(o$Subject == "M01", o$Sex, -o$num), ])
  chunk_fit <- rel_fit(rel_source(shuffled))
  mem_fit <- rel_fit(o)
  expect_lt(max(abs(coef(chunk_fit) - coef(mem_fit))), tol$same_fit)
  expect_identical(chunk_fit$n_clusters, 27L)
})

test_that("a pass that reads other rows than the first is refused, naming the pass and the chunk", {
  skip_if_not_installed("nlme")
  o <- rel_orth()
  p <- rel_pieces(o)
  lost <- p[[2]][-(1:4), ]
  more_y <- p[[3]]
  more_y$distance[5] <- more_y$distance[5] + 0.5
  renamed <- p[[2]]
  renamed$Subject <- paste0(renamed$Subject, "x")
  extra <- o[1:8, ]
  extra$Subject <- paste0("N", extra$Subject)
  cases <- list(
    list(function(pass) p[1:2], "on pass 2 than on the first: it ended after 2 chunks, and the first pass read 3"),
    list(function(pass) c(p, list(extra)),
         "on pass 2 than on the first: it gave a chunk 4, and the first pass ended after 3 chunks"),
    list(function(pass) list(p[[1]], lost, p[[3]]), "on pass 2 than on the first: chunk 2 has 32 rows, 36 on"),
    list(function(pass) list(p[[1]], p[[2]], more_y), "on pass 2 than on the first: chunk 3 has another response"),
    list(function(pass) list(p[[1]], renamed, p[[3]]), "on pass 2 than on the first: chunk 2 has other cluster ids"),
    # the same rows until the fifth pass
    list(function(pass) if (pass >= 5L) list(p[[1]], p[[2]], more_y),
         "on pass 5 than on the first: chunk 3 has another response"))
  # (read again on every pass: with the cache they are read once)
  again <- vemo_control(chunk_cache = FALSE)
  for (cc in cases)
    expect_error(rel_fit(rel_source(p, cc[[1]]), control = again),
                 paste0("vemo: argument 'data' is a function of chunks that gave other rows ", cc[[2]]), fixed = TRUE,
                 label = cc[[2]])
  # the clusters of a chunk whose weights drop them still count
  w0 <- lapply(p, function(d) { d$w <- 1; d })
  w0[[2]]$w[w0[[2]]$Subject == w0[[2]]$Subject[1L]] <- 0
  w1 <- w0
  w1[[2]]$w[] <- 1
  expect_error(vemo(distance ~ age, data = rel_source(w0, function(pass) w1), id = Subject, weights = w,
                    control = again),
               "chunk 2 has 9 clusters, 8 on the first pass", fixed = TRUE)
  # rows that come back in another order within each chunk are the same
  # rows: the in-memory fit
  shuffle <- function(d, pass) d[if (pass %% 2L) rev(seq_len(nrow(d))) else order(d$age, d$Subject), ]
  fit <- function(data) vemo(distance ~ age + Sex, data = data, id = Subject, time = age / 2, corstr = "ar1")
  b <- fit(rel_source(p, each = shuffle))
  a <- fit(o)
  for (k in c("coefficients", "vcov_robust", "alpha", "scale"))
    expect_lt(max(abs(b[[k]] - a[[k]])), tol$same_fit, label = k)
})

test_that("a source that never ends again is stopped on the second pass; verbose reports the first pass", {
  skip_if_not_installed("nlme")
  o <- rel_orth()
  p <- rel_pieces(o)
  ends_once <- function() {
    pass <- 0L
    i <- 0L
    function(reset = FALSE) {
      if (reset) {
        pass <<- pass + 1L
        i <<- 0L
        return(invisible(NULL))
      }
      i <<- i + 1L
      if (pass == 1L && i > 3L) return(NULL)  # and never again
      d <- p[[(i - 1L) %% 3L + 1L]]
      d$Subject <- paste0(d$Subject, "-", (i - 1L) %/% 3L)  # fresh clusters every round
      d
    }
  }
  # (the passes after the first read the source again without the cache)
  expect_error(rel_fit(ends_once(), control = vemo_control(chunk_cache = FALSE)),
               "on pass 2 than on the first: it gave a chunk 4, and the first pass ended after 3 chunks",
               fixed = TRUE)
  expect_output(expect_error(rel_fit(ends_once(), control = vemo_control(verbose = TRUE, chunk_cache = FALSE)),
                             "pass 2"),
                paste0("vemo: first pass, chunk 1: 36 rows, 9 clusters \\(36 rows so far\\)\n",
                       "vemo: first pass, chunk 2: 36 rows, 9 clusters \\(72 rows so far\\)\n",
                       "vemo: first pass, chunk 3: 36 rows, 9 clusters \\(108 rows so far\\)"))
})

test_that("a variable whose type changes between chunks or files is refused in words", {
  skip_if_not_installed("nlme")
  o <- rel_orth()
  p <- rel_pieces(o)
  at <- function(k, v, f) { q <- p; q[[k]][[v]] <- f(q[[k]][[v]]); q }
  cases <- list(
    list(at(3, "age", as.character), "gives the variable 'age' as numeric in chunk 1 but as strings in chunk 3"),
    list(at(1, "age", as.character), "gives the variable 'age' as strings in chunk 1 but as numeric in chunk 2"),
    list(at(2, "Sex", as.integer), "gives the variable 'Sex' as a factor in chunk 1 but as numeric in chunk 2"),
    list(at(2, "Sex", function(x) factor(x, ordered = TRUE)),
         "gives the variable 'Sex' as a factor in chunk 1 but as an ordered factor in chunk 2"),
    list(at(3, "age", function(x) x > 10), "gives the variable 'age' as numeric in chunk 1 but as logical in chunk 3"))
  for (cc in cases)
    expect_error(rel_fit(rel_source(cc[[1]])), paste0("vemo: argument 'data' ", cc[[2]]), fixed = TRUE,
                 label = cc[[2]])
  # times in days in one chunk and plain numbers in another
  p_days <- lapply(p, function(d) { d$day <- as.Date("2020-01-01") + 365 * d$age; d })
  p_days[[2]]$day <- as.numeric(p_days[[2]]$day)
  expect_error(vemo(distance ~ age, data = rel_source(p_days), id = Subject, time = day, corstr = "markov"),
               "vemo: argument 'time' gives days in chunk 1 but plain numbers in chunk 2", fixed = TRUE)
  # a factor in one chunk and strings in another is one kind: the levels
  # are agreed, and the fit is the in-memory one
  mixed <- at(2, "Sex", as.character)
  expect_lt(max(abs(coef(rel_fit(rel_source(mixed))) - coef(rel_fit(o)))), tol$same_fit)

  skip_on_cran()
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- file.path(dir, sprintf("p%d.rds", 1:3))
  q <- at(3, "age", as.character)
  for (k in 1:3) saveRDS(q[[k]], files[k])
  expect_error(rel_fit(vemo_shards(cl, list(files[1:2], files[3]))),
               sprintf("vemo: argument 'data' gives the variable 'age' as numeric in the file %s of worker 1 but as %s",
                       files[1], sprintf("strings in the file %s of worker 2", files[3])), fixed = TRUE)
})

test_that("a piece whose column holds functions or lists is refused before the formula is evaluated on it", {
  skip_if_not_installed("nlme")
  o <- as.data.frame(nlme::Orthodont)
  d1 <- o[o$Subject %in% levels(o$Subject)[1:10], ]
  d2 <- o[o$Subject %in% levels(o$Subject)[11:27], ]
  # a column named like the function the formula calls, holding a function
  called <- FALSE
  d2$log <- I(rep(list(function(x) { called <<- TRUE; x }), nrow(d2)))
  dir <- tempfile("vemo-columns")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- file.path(dir, c("a.rds", "b.rds"))
  saveRDS(d1, files[1]); saveRDS(d2, files[2])
  for (src in list(vemo_chunks(files), chunk_fun(list(d1, d2))))
    expect_error(vemo(distance ~ log(age), data = src, id = Subject),
                 "argument 'data' gives a piece whose column 'log' is AsIs, not a vector of values")
  expect_false(called)
})
