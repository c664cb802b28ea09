\name{vemo_dbi}
\alias{vemo_dbi}
\alias{print.vemo_dbi}
\title{Data of a vemo fit in a database table or query}
\description{
  A source of chunks for \code{\link{vemo}(data = )} that reads a table or
  the rows of a query through \pkg{DBI}, a fetch at a time, ordered by the
  cluster id, so that the data need never fit in memory. Any DBI driver
  works the same (\pkg{RSQLite} for an embedded database).
}
\usage{
vemo_dbi(con, table = NULL, sql = NULL, id = NULL, chunk_rows = 1e5)
}
\arguments{
  \item{con}{an open connection made by \code{DBI::dbConnect()}.}
  \item{table}{the name of a table of the connection (a string, or a
    \code{DBI::Id()} with its schema). The name is quoted as an identifier
    by \code{DBI::dbQuoteIdentifier()}, whatever characters it holds; a
    table the connection does not have is refused.}
  \item{sql}{a query of the caller's (one \code{SELECT} statement, as a
    string) in place of \code{table}; it is run as a subquery,
    \code{SELECT * FROM (sql) vemo_rows ORDER BY id}, and is the caller's
    own SQL: it is not checked or quoted. A closing semicolon is dropped.}
  \item{id}{the column to order the rows by, which must keep the rows of
    every cluster together. \code{NULL}: the fit's \code{id}, which must
    then be a column name (given unquoted or as a string). Give it when the
    fit's \code{id} is an expression of a column, such as \code{id =
    factor(patient)} with \code{id = "patient"} here.}
  \item{chunk_rows}{the number of rows of each fetch: a whole number of at
    least 1. Memory is bounded by a fetch (and by the largest cluster).}
}
\details{
  The result follows the convention of chunks of \code{\link{vemo_chunks}}:
  a function of \code{reset}. Each call fetches \code{chunk_rows} rows
  (\code{DBI::dbSendQuery()}, then \code{DBI::dbFetch(n = chunk_rows)}) and
  holds back the rows of the last cluster in them, which join the next
  chunk: every chunk holds whole clusters, whichever order the rows have in
  the table, and a cluster longer than a fetch takes several fetches. Each
  pass of the fit (see \code{\link{vemo_chunks}}; some ten to twenty passes)
  runs the query again. The
  result set is cleared at the end of a pass, on a reset, and when a fetch
  or the fit fails or is interrupted.

  The numbers are those of the fit of the same rows in memory, to rounding.
  The rows within a cluster come in the order of the database, which
  \code{ORDER BY id} leaves undefined (an \code{ORDER BY} inside \code{sql}
  does not hold outside it): give the fit a \code{time}, by which it orders
  the rows of each cluster, whenever the working correlation depends on
  that order (ar1, the Markov models, unstructured). Columns come as the driver gives them:
  strings stay strings (their levels are sorted), and dates may come as
  numbers (SQLite keeps them as days).

  \pkg{DBI} must be installed (Debian: \code{r-cran-dbi}), and the driver
  of the connection.
}
\value{A function of \code{reset}, of class \code{"vemo_dbi"}, for
  \code{vemo(data = )}; it prints the query.}
\seealso{\code{\link{vemo}}, \code{\link{vemo_chunks}}}
\examples{
if (requireNamespace("RSQLite", quietly = TRUE)) {
  db <- tempfile(fileext = ".sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  d <- as.data.frame(nlme::Orthodont)
  d$Subject <- as.character(d$Subject)
  d$Sex <- as.character(d$Sex)
  DBI::dbWriteTable(con, "visits", d[sample(nrow(d)), ])  # rows in any order
  fit <- vemo(distance ~ age + Sex, data = vemo_dbi(con, "visits", chunk_rows = 30),
              id = Subject, time = age, corstr = "ar1")
  coef(fit)
  # a query of one's own: the boys only
  coef(vemo(distance ~ age, id = Subject, time = age, corstr = "ar1",
            data = vemo_dbi(con, sql = "SELECT * FROM visits WHERE Sex = 'Male'")))
  DBI::dbDisconnect(con)
  unlink(db)
}
}
\keyword{models}
