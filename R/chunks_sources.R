# Sources of chunks for vemo(data = ) (R/chunks.R): a database table or
# query read in fetches ordered by the cluster id, and the reader of a file
# chosen by its extension.  A source is a function of `reset` as the chunk
# protocol asks: the next data frame of whole clusters, NULL at the end.

# A package of Suggests, or a refusal that names it.
src_need <- function(fn, pkg, deb, what = "") {
  if (!requireNamespace(pkg, quietly = TRUE))
    arg_fail(fn, "%sneeds the package %s: install it (Debian: %s, or install.packages(\"%s\"))", what, pkg,
             deb, pkg)
}

# ---------------------------------------------------------------------------
# Files: .csv through data.table::fread, anything else through readRDS (the
# reader before the choice by extension).

src_is_csv <- function(files) grepl("\\.csv$", files, ignore.case = TRUE)

src_read_file <- function(f) {
  if (!src_is_csv(f)) return(readRDS(f))
  src_need("vemo", "data.table", "r-cran-data.table", "reading a .csv file ")
  # a plain data frame; integers beyond 32 bits as doubles, as read.csv does
  data.table::fread(f, data.table = FALSE, integer64 = "double", showProgress = FALSE)
}

src_reader <- function(fn, files, reader) {
  if (is.null(reader)) {
    if (any(src_is_csv(unlist(files)))) src_need(fn, "data.table", "r-cran-data.table", "reading .csv files ")
    return(src_read_file)
  }
  if (!is.function(reader))
    arg_stop(fn, "reader", paste0("must be a function that reads one file into a data frame, or NULL (the reader ",
                                  "by each file's extension)"))
  reader
}

# ---------------------------------------------------------------------------
# A database table or query.

vemo_dbi <- function(con, table = NULL, sql = NULL, id = NULL, chunk_rows = 1e5) {
  fn <- "vemo_dbi"
  src_need(fn, "DBI", "r-cran-dbi")
  string <- function(v) is.character(v) && length(v) == 1L && !is.na(v) && nzchar(v)
  if (is.null(table) == is.null(sql))
    arg_fail(fn, "give one of 'table' (a table of the connection) and 'sql' (a query), not %s",
             if (is.null(table)) "neither" else "both")
  if (!is.null(table) && !string(table) && !inherits(table, "Id"))
    arg_stop(fn, "table", "must be the name of a table (a string, or a DBI::Id())")
  if (!is.null(sql) && !string(sql)) arg_stop(fn, "sql", "must be a query (one string)")
  if (!is.null(id) && !string(id)) arg_stop(fn, "id", "must be NULL (the fit's id) or the name of a column")
  chunk_rows <- arg_count(fn, "chunk_rows", chunk_rows)
  if (!inherits(con, "DBIConnection"))
    arg_stop(fn, "con", "must be a connection made by DBI::dbConnect()")
  if (!DBI::dbIsValid(con)) arg_stop(fn, "con", "is a connection that is closed")
  dbs <- list(con = con, table = table, id = id, chunk_rows = chunk_rows)
  if (!is.null(table)) {
    label <- as.character(DBI::dbQuoteIdentifier(con, table))
    if (!isTRUE(DBI::dbExistsTable(con, table)))
      arg_stop(fn, "table", sprintf("names no table of the connection: %s", label))
    dbs$from <- label
    if (!is.null(id)) src_dbi_column(fn, "id", dbs)
  } else {
    # the caller's own query, as a subquery; a newline ends a comment on its
    # last line, and a closing semicolon would end the statement
    body <- sub("[[:space:];]+$", "", sql)
    if (!nzchar(body)) arg_stop(fn, "sql", "must be a query (one string)")
    dbs$from <- paste0("(", body, "\n) vemo_rows")
  }
  src_dbi_source(dbs)
}

# The id must be a column of the table: refused in words before any read.
src_dbi_column <- function(fn, arg, dbs) {
  cols <- DBI::dbListFields(dbs$con, dbs$table)
  if (!(dbs$id %in% cols))
    arg_stop(fn, arg, sprintf("names no column of the table %s: \"%s\" (its columns: %s)", dbs$from, dbs$id,
                              paste(utils::head(cols, 10L), collapse = ", ")))
}

src_dbi_query <- function(dbs) {
  paste("SELECT * FROM", dbs$from, "ORDER BY", as.character(DBI::dbQuoteIdentifier(dbs$con, dbs$id)))
}

# The source: every call fetches chunk_rows rows and holds back the rows of
# the last cluster in them, which join the next chunk; a cluster longer
# than a fetch takes several.  Rows come ordered by the id, so every cluster
# is one run of rows and each chunk holds whole clusters.
src_dbi_source <- function(dbs) {
  st <- new.env(parent = emptyenv())
  st$res <- NULL     # the open result
  st$carry <- NULL   # the last cluster's rows of the fetch before
  st$done <- FALSE   # the rows are all given: NULL until the next reset
  st$broken <- FALSE # a read failed: only a reset goes on
  f <- function(reset = FALSE) {
    if (isTRUE(reset)) {
      src_dbi_clear(st)
      st$done <- FALSE
      st$broken <- FALSE
      return(invisible(NULL))
    }
    if (is.null(dbs$id))
      arg_fail("vemo_dbi", paste0("needs the column to order the rows by: give vemo_dbi(id = ), or pass the ",
                                  "source to vemo(), which takes it from vemo(id = )"))
    if (st$broken) arg_fail("vemo_dbi", "the last read failed: call with reset = TRUE to start again")
    if (st$done) return(NULL)
    ok <- FALSE
    # an error or an interrupt in a read leaves no result open
    on.exit(if (!ok) {
      src_dbi_clear(st)
      st$broken <- TRUE
    })
    out <- src_dbi_next(st, dbs)
    ok <- TRUE
    out
  }
  class(f) <- c("vemo_dbi", "function")
  f
}

src_dbi_clear <- function(st) {
  res <- st$res
  st$res <- NULL
  st$carry <- NULL
  if (!is.null(res)) try(DBI::dbClearResult(res), silent = TRUE)
}

src_dbi_next <- function(st, dbs) {
  if (is.null(st$res)) {
    q <- src_dbi_query(dbs)
    st$res <- tryCatch(DBI::dbSendQuery(dbs$con, q), error = function(e)
      arg_fail("vemo_dbi", "the query failed: %s\n  the query: %s", conditionMessage(e), q))
  }
  repeat {
    d <- DBI::dbFetch(st$res, n = dbs$chunk_rows)
    if (!(dbs$id %in% names(d)))
      arg_fail("vemo_dbi", "the rows of the query have no column \"%s\" (the id)", dbs$id)
    end <- !nrow(d) || DBI::dbHasCompleted(st$res)
    if (!is.null(st$carry)) d <- rbind(st$carry, d)
    st$carry <- NULL
    if (end) {
      src_dbi_clear(st)
      st$done <- TRUE
      return(if (nrow(d)) d)
    }
    at <- src_last_run(d[[dbs$id]])
    if (at > 1L) {
      st$carry <- d[at:nrow(d), , drop = FALSE]
      return(d[seq_len(at - 1L), , drop = FALSE])
    }
    st$carry <- d  # one cluster so far: read on
  }
}

# The first row of the last run of equal values (missing values equal).
src_last_run <- function(v) {
  last <- v[length(v)]
  other <- if (is.na(last)) !is.na(v) else is.na(v) | v != last
  k <- which(other)
  if (length(k)) k[length(k)] + 1L else 1L
}

# vemo() gives a source without an id the fit's id, which must then name a
# column; a fresh source, so that the caller's stays as it was.
src_dbi_bind <- function(src, id_expr) {
  dbs <- environment(src)$dbs
  if (!is.null(dbs$id)) return(src)
  id <- if (is.name(id_expr)) as.character(id_expr) else if (is.character(id_expr) && length(id_expr) == 1L) id_expr
  if (is.null(id) || is.na(id) || !nzchar(id))
    arg_stop("vemo", "id", paste0("must name a column of the rows of data = vemo_dbi(), which reads them ordered by ",
                                  "it (or give vemo_dbi(id = ) the column to order by)"))
  dbs$id <- id
  if (!is.null(dbs$table)) src_dbi_column("vemo", "id", dbs)
  src_dbi_source(dbs)
}

src_dbi_close <- function(src) src_dbi_clear(environment(src)$st)

print.vemo_dbi <- function(x, ...) {
  dbs <- environment(x)$dbs
  cat(sprintf("Data of a vemo() fit read from a database %d rows at a time, in the order of %s:\n",
              dbs$chunk_rows, if (is.null(dbs$id)) "the fit's id" else sprintf("\"%s\"", dbs$id)))
  cat("  SELECT * FROM", dbs$from, "\n")
  invisible(x)
}
