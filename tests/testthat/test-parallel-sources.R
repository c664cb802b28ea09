# Sources of chunks: vemo_dbi() reads a table or a query in fetches ordered
# by the cluster id, whatever the order of the rows in the table, and gives
# the in-memory fit; vemo_chunks() and vemo_shards() read .csv files through
# data.table::fread and other files through readRDS.

src_compare <- function(b, a, what) {
  expect_identical(b$converged, a$converged, label = what)
  expect_identical(b$iterations, a$iterations, label = what)
  expect_identical(names(coef(b)), names(coef(a)), label = what)
  for (k in c("coefficients", "vcov_robust", "vcov_naive", "alpha", "scale"))
    expect_lt(max(abs(b[[k]] - a[[k]]) / pmax(1, abs(a[[k]]))), tol$same_fit, label = paste(what, k))
  expect_identical(c(b$nobs, b$n_clusters), c(a$nobs, a$n_clusters), label = what)
}

# The epilepsy counts in shuffled row order, in an SQLite database in memory;
# `back` is what the database gives back (the factor as strings).
src_db <- function() {
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  d <- MASS::epil
  set.seed(11)
  DBI::dbWriteTable(con, "visits", d[sample(nrow(d)), ], row.names = FALSE)
  list(con = con, back = DBI::dbReadTable(con, "visits"))
}

# No result set is left open: RSQLite warns when a query closes one.
src_expect_closed <- function(con, what) {
  expect_warning(DBI::dbGetQuery(con, "SELECT 1"), NA, label = what)
}

test_that("a table or a query read in fetches gives the in-memory fit", {
  skip_if_not_installed("RSQLite")
  skip_if_not_installed("MASS")
  db <- src_db()
  con <- db$con
  on.exit(DBI::dbDisconnect(con))
  fit <- function(data, cs, id = quote(subject), time = quote(period))
    eval(bquote(vemo(y ~ lbase + trt + lage + V4, data = data, id = .(id), time = .(time), family = poisson,
                     corstr = cs)))
  # fetches of 1 (every cluster spans four), 7 (clusters cross fetches) and
  # all rows
  for (cs in c("independence", "exchangeable", "ar1", "unstructured", "markov")) {
    a <- fit(db$back, cs)
    expect_true(a$converged, label = cs)
    for (n in c(1, 7, 1e5)) src_compare(fit(vemo_dbi(con, "visits", chunk_rows = n), cs), a,
                                        sprintf("table, %s, chunk_rows %d", cs, n))
    src_compare(fit(vemo_dbi(con, "visits", chunk_rows = 5), cs, id = "subject"), a, paste("id as a string,", cs))
  }
  # a query of the caller's own, with a comment on its last line, or its
  # closing semicolon; the id named to vemo_dbi() and the fit's an
  # expression of it
  sub <- db$back[db$back$age > 25, ]
  q <- c("SELECT * FROM visits WHERE age > 25 -- older subjects", "SELECT * FROM visits WHERE age > 25 ;\n")
  for (cs in c("exchangeable", "ar1")) {
    a <- fit(sub, cs)
    src_compare(fit(vemo_dbi(con, sql = q[1], chunk_rows = 6), cs), a, paste("query,", cs))
    src_compare(fit(vemo_dbi(con, sql = q[2], id = "subject", chunk_rows = 6), cs, id = quote(1000 + subject)), a,
                paste("query, id of vemo_dbi(),", cs))
  }
  src_expect_closed(con, "after the fits")
  # a table name with quotes and a statement in it is an identifier, never SQL
  odd <- "vi\"sits`; DROP TABLE visits; --'"
  DBI::dbWriteTable(con, odd, db$back[db$back$subject <= 30, ], row.names = FALSE)
  src_compare(fit(vemo_dbi(con, odd, chunk_rows = 9), "exchangeable"),
              fit(db$back[db$back$subject <= 30, ], "exchangeable"), "quoted table name")
  expect_true(DBI::dbExistsTable(con, "visits"))
  expect_output(print(vemo_dbi(con, odd)), "read from a database 100000 rows at a time, in the order of the fit's id")
})

test_that("a failed read or fit leaves no result open, and what vemo_dbi() cannot take is refused in words", {
  skip_if_not_installed("RSQLite")
  skip_if_not_installed("MASS")
  db <- src_db()
  con <- db$con
  on.exit(DBI::dbDisconnect(con))
  # the source alone: a row of the query fails in the third fetch (read
  # through the index, so row by row); the source then refuses to go on
  # until it is reset, and starts again
  DBI::dbExecute(con, "CREATE INDEX visits_subject ON visits (subject)")
  bad <- "SELECT *, CASE WHEN subject = 40 THEN abs(-9223372036854775807 - 1) ELSE 0 END AS z FROM visits"
  src <- vemo_dbi(con, sql = bad, id = "subject", chunk_rows = 70)
  src(reset = TRUE)
  expect_identical(nrow(src()), 68L)  # 17 subjects; the 18th waits for the next fetch
  expect_identical(nrow(src()), 68L)
  expect_error(src(), "integer overflow")
  src_expect_closed(con, "after a failed fetch")
  expect_error(src(), "vemo_dbi: the last read failed: call with reset = TRUE to start again", fixed = TRUE)
  src(reset = TRUE)
  expect_identical(nrow(src()), 68L)
  src(reset = TRUE)
  src_expect_closed(con, "after a reset")
  # a fit that fails while the result is open (the formula in the third
  # chunk of its first pass), or is interrupted there
  for (cond in c("error", "interrupt")) {
    k <- 0
    boom <- function(x) {
      k <<- k + 1
      if (k == 3) stop(structure(class = c(cond, "condition"), list(message = "boom", call = NULL)))
      x
    }
    got <- tryCatch(vemo(y ~ boom(lbase), data = vemo_dbi(con, "visits", chunk_rows = 20), id = subject,
                         family = poisson), error = function(e) "error", interrupt = function(e) "interrupt")
    expect_identical(got, cond)
    src_expect_closed(con, paste("after a fit ended by an", cond))
  }
  fit <- function(data, id = quote(subject)) eval(bquote(vemo(y ~ lbase, data = data, id = .(id), family = poisson)))
  closed <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  DBI::dbDisconnect(closed)
  cases <- list(
    list(quote(vemo_dbi(con)), "vemo_dbi: give one of 'table' (a table of the connection) and 'sql' (a query), not neither"),
    list(quote(vemo_dbi(con, "visits", sql = "SELECT 1")), "vemo_dbi: give one of 'table'"),
    list(quote(vemo_dbi(con, "nosuch")), "vemo_dbi: argument 'table' names no table of the connection: `nosuch`"),
    list(quote(vemo_dbi(con, c("a", "b"))), "vemo_dbi: argument 'table' must be the name of a table"),
    list(quote(vemo_dbi(con, sql = " ; ")), "vemo_dbi: argument 'sql' must be a query"),
    list(quote(vemo_dbi(con, "visits", id = "patient")),
         "vemo_dbi: argument 'id' names no column of the table `visits`: \"patient\" (its columns: y, trt, base"),
    list(quote(vemo_dbi(con, "visits", chunk_rows = 0)), "vemo_dbi: argument 'chunk_rows' must be a whole number of at least 1"),
    list(quote(vemo_dbi("con", "visits")), "vemo_dbi: argument 'con' must be a connection made by DBI::dbConnect()"),
    list(quote(vemo_dbi(closed, "visits")), "vemo_dbi: argument 'con' is a connection that is closed"),
    list(quote(fit(vemo_dbi(con, "visits"), id = quote(patient))),
         "vemo: argument 'id' names no column of the table `visits`: \"patient\""),
    list(quote(fit(vemo_dbi(con, "visits"), id = quote(subject + 1))),
         "vemo: argument 'id' must name a column of the rows of data = vemo_dbi()"),
    list(quote(fit(vemo_dbi(con, sql = "SELECT * FROM nosuch"))),
         "vemo: argument 'data' is a function of chunks that failed when called with reset = FALSE: vemo_dbi: the query failed: no such table: nosuch"),
    list(quote(vemo_dbi(con, "visits")()), "vemo_dbi: needs the column to order the rows by"))
  for (cc in cases) expect_error(eval(cc[[1]]), cc[[2]], fixed = TRUE, label = deparse(cc[[1]]))
  src_expect_closed(con, "after the refusals")
})

test_that("files are read by their extension: .csv through fread, others through readRDS", {
  skip_if_not_installed("data.table")
  skip_if_not_installed("MASS")
  d <- MASS::epil
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  pieces <- unname(split(d, cut(d$subject, c(0, 20, 21, 45, Inf))))
  csv <- file.path(dir, sprintf("p%d.CSV", 1:4))
  for (k in 1:4) utils::write.csv(pieces[[k]], csv[k], row.names = FALSE)
  # the .rds files hold the rows as the .csv files give them back
  rds <- sub("CSV$", "rds", csv)
  for (k in 1:4) saveRDS(utils::read.csv(csv[k]), rds[k])
  fit <- function(data, cs) vemo(y ~ lbase + trt + lage + V4, data = data, id = subject, time = period,
                                 family = poisson, corstr = cs)
  for (cs in c("exchangeable", "ar1")) {
    a <- fit(vemo_chunks(rds), cs)
    expect_true(a$converged, label = cs)
    src_compare(fit(vemo_chunks(csv), cs), a, paste("csv,", cs))
    src_compare(fit(vemo_chunks(c(csv[1:2], rds[3:4])), cs), a, paste("csv and rds,", cs))
    # reader = still decides
    src_compare(fit(vemo_chunks(csv, reader = utils::read.csv), cs), a, paste("reader,", cs))
  }
  expect_identical(class(vemo:::src_read_file(csv[1])), "data.frame")
  skip_on_cran()
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  src_compare(fit(vemo_shards(cl, list(csv[1:2], csv[3:4])), "exchangeable"), fit(vemo_chunks(rds), "exchangeable"),
              "shards of csv files")
})
