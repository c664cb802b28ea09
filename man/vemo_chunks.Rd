\name{vemo_chunks}
\alias{vemo_chunks}
\alias{vemo_shards}
\title{Data of a vemo fit in chunks, or in files on the workers}
\description{
  Fits of data that are never held whole by this R process. Give
  \code{\link{vemo}(data = )} either a function of \code{reset} that returns
  successive chunks of the data, such as \code{vemo_chunks(files)} makes, or
  \code{vemo_shards(cl, files)}, which has every worker of a cluster read its
  own files.
}
\usage{
vemo_chunks(files, reader = NULL)
vemo_shards(cl, files, reader = NULL)
}
\arguments{
  \item{files}{for \code{vemo_chunks}, the files of the chunks, read one at
    a time in this order; for \code{vemo_shards}, a list with the files of
    each worker of \code{cl} (or one file name a worker).}
  \item{reader}{\code{NULL}, to choose the reader of each file by its
    extension: a \file{.csv} file (in any case) is read by
    \code{data.table::fread(f, data.table = FALSE)} (the package
    \pkg{data.table} must be installed; strings stay strings, ISO dates become
    dates), any other file by \code{readRDS}. Or a function that reads one
    file into a data frame, such as \code{function(f) read.csv(f)}, which
    then reads every file. For \code{vemo_shards} the reader runs on the
    workers.}
  \item{cl}{a cluster made by \code{parallel::makeCluster()},
    \code{snow::makeMPIcluster()} or \code{\link{vemo_mpi_cluster}()} whose
    workers have vemo installed.}
}
\details{
  \bold{What runs where.} The files are trusted input: reading one runs the
  reader (\code{readRDS} restores any R object the file holds), and the
  fit evaluates the formula's expressions, the family's \code{initialize}
  expression and \code{na.action} on every piece, in this process for
  \code{vemo_chunks} and chunk functions and on the workers for
  \code{vemo_shards}. Read only files you would run code from. Every column
  of a piece must be data (numbers, strings, logicals, dates, factors): a
  column of functions or lists is refused before the formula is evaluated
  on the piece. Apart from that code of yours, the workers run only the
  fit's own steps.

  A chunk function \code{chunks} follows one convention: \code{chunks(reset
  = TRUE)} starts again from the first chunk, \code{chunks(reset = FALSE)}
  returns the next chunk as a data frame, and \code{NULL} after the last.
  The fit passes over the chunks several times: the first pass agrees on
  the levels of every factor and string variable (the levels of the whole
  data, in the order of the data's factors; strings sorted), the numbered
  times of the unstructured model and the time unit of the Markov models,
  and gives the sums for the standardization of the design, the scale of
  \code{y} and the first step of the independence fit that gives the start
  values; then a pass for each further step of that fit, and once or a few
  times (the root search of the Markov and equicorrelation models) each
  iteration, adding the chunks' sums in chunk order. Memory is bounded by a
  chunk, not the data. With \code{vemo_control(chunk_cache = TRUE)}, the
  default, the source is read once: the first pass keeps each chunk's
  prepared arrays in a temporary folder, which the later passes read, and
  which goes when the fit ends, also on an error or an interrupt (about 17
  to 25 bytes a row for a 0/1 response and two varying columns; see
  \code{\link{vemo_control}}). Only a chunk without some level of a factor
  or string variable of the whole data, or with a factor of one level, is
  read and framed a second time, under the levels of all chunks (the
  source is read up to the last such chunk). \code{chunk_cache = FALSE}
  reads and frames every chunk on every pass.

  Every chunk (and every file) must hold whole clusters: a chunk that holds
  rows of a cluster of any chunk before it is refused, naming the cluster and
  the two chunks, and the files of \code{vemo_shards} may not share clusters.
  (The first pass keeps the ids of the clusters for this check.) Clusters
  within a chunk may come in any row order. The variables of the model,
  \code{id}, \code{time}, \code{weights}, \code{offset} and \code{subset}
  are read in each chunk; on the workers of \code{vemo_shards} they must be
  columns of the files. Each variable must have the same type in every
  chunk and file (numbers, a factor or strings, which are one kind, an
  ordered factor, logical values), and \code{time} the same unit: a column
  of numbers in one chunk and of strings in another is refused by name.

  Every reading of the source must give the rows of the first. The first
  pass notes, for each chunk, its rows, the rows and clusters of the fit and
  sums of the ids (of the bytes of string ids) and of the response; every
  later reading (without the cache, every later pass) compares each chunk
  it frames with these, and a chunk that differs (beyond the
  rounding of rows read in another order), a chunk more or a chunk less is
  refused, naming the pass and the chunk. A function that does not return
  \code{NULL} again after a reset is so stopped at the first chunk beyond
  those of the first pass. The first pass itself has no bound but the data:
  a function that never returns \code{NULL} is read on, unless it gives a
  cluster again; \code{vemo_control(verbose = TRUE)} prints a line for each
  chunk of the first pass, with the rows read so far.

  \code{vemo_shards} has each worker read its files once; the master gathers
  their levels, times and sums, sends back what all agree on, and the
  workers keep their engine arrays for the fit, which then runs as
  \code{vemo(cluster = )}: each iteration sends the parameters and gets back
  sums. Nothing of the data passes through the master.

  The estimates, covariances, working-correlation parameters, scale and
  criteria are those of the fit of the same rows in memory, to rounding,
  for every working correlation (\code{"fixed"} takes \code{R} as in memory).
  The start values are
  always the independence fit on all rows (in memory, large data start from
  a fit to a tenth of them), so fits of more than \eqn{10^5} rows can end a
  few iterations apart, within the tolerance. The fit keeps no per-row
  values: fitted values, residuals, \code{predict()} without
  \code{newdata} and the covariance types other than \code{"robust"} and
  \code{"naive"} need the data in memory; \code{cluster_sizes} holds the
  smallest and the largest cluster size. Rank-deficient designs are
  detected from the cross-product of the design.
}
\value{\code{vemo_chunks}: a function of \code{reset} as above.
  \code{vemo_shards}: an object of class \code{"vemo_shards"} for
  \code{vemo(data = )}.}
\seealso{\code{\link{vemo}}, \code{\link{vemo_dbi}} for a database table
  or query, \code{\link{vemo_mpi_cluster}}}
\examples{
d <- as.data.frame(nlme::Orthodont)
files <- file.path(tempdir(), c("orth1.rds", "orth2.rds"))
saveRDS(d[1:52, ], files[1])    # subjects 1 to 13
saveRDS(d[53:108, ], files[2])  # subjects 14 to 27
fit <- vemo(distance ~ age + Sex, data = vemo_chunks(files), id = Subject,
            corstr = "exchangeable")
coef(fit)
if (requireNamespace("data.table", quietly = TRUE)) {
  csv <- sub("rds$", "csv", files)
  write.csv(d[1:52, ], csv[1], row.names = FALSE)
  write.csv(d[53:108, ], csv[2], row.names = FALSE)
  # read through data.table::fread, by the extension; Sex comes as strings,
  # whose levels are sorted (Female first)
  coef(vemo(distance ~ age + Sex, data = vemo_chunks(csv), id = Subject,
            corstr = "exchangeable"))
  unlink(csv)
}
\dontrun{
cl <- parallel::makeCluster(2)
fit <- vemo(distance ~ age + Sex, data = vemo_shards(cl, files), id = Subject,
            corstr = "exchangeable")
parallel::stopCluster(cl)
}
unlink(files)
}
\keyword{models}
