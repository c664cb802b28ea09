# Fits of data the master never holds whole: vemo(data = chunks), where
# chunks(reset = TRUE) restarts and chunks(reset = FALSE) gives the next data
# frame of whole clusters (NULL at the end), and vemo(data = vemo_shards(cl,
# files, reader)), where every worker reads its own files.  Both run the
# workers' protocol of R/parallel.R: the chunks one after another in this
# process, each pass reading every chunk again and adding its sums in chunk
# order (memory is bounded by a chunk), the shards on the workers, which
# keep their engine arrays.  Every piece (a chunk, or a worker's file) turns
# its rows into engine arrays with the same plan, which a first pass over
# the pieces agrees on: factor levels, the numbered times of the
# unstructured model, the Markov unit; then the standardization of the
# design, the start values and the scaling of y from sums over the pieces.

vemo_chunks <- function(files, reader = NULL) {
  fn <- "vemo_chunks"
  if (!is.character(files) || !length(files) || anyNA(files))
    arg_stop(fn, "files", "must be a character vector of file names")
  reader <- src_reader(fn, files, reader)
  files <- as.character(files)
  i <- 0L
  function(reset = FALSE) {
    if (isTRUE(reset)) {
      i <<- 0L
      return(invisible(NULL))
    }
    if (i >= length(files)) return(NULL)
    i <<- i + 1L
    reader(files[[i]])
  }
}

vemo_shards <- function(cl, files, reader = NULL) {
  fn <- "vemo_shards"
  if (!inherits(cl, "cluster"))
    arg_stop(fn, "cl", "must be a cluster made by parallel::makeCluster(), snow or vemo_mpi_cluster()")
  if (is.character(files) && !anyNA(files)) files <- as.list(files)
  ok <- is.list(files) && length(files) == length(cl) &&
    all(vapply(files, function(f) is.character(f) && length(f) >= 1L && !anyNA(f), logical(1)))
  if (!ok)
    arg_stop(fn, "files", sprintf(paste0("must name the files of each of the %d workers (a list of ",
                                         "character vectors, or one file name a worker)"), length(cl)))
  reader <- src_reader(fn, files, reader)
  structure(list(cl = cl, files = lapply(files, as.character), reader = reader), class = "vemo_shards")
}

print.vemo_shards <- function(x, ...) {
  arg_dots("print.vemo_shards", ...)
  cat(sprintf("Data of a vemo() fit in %d files on %d workers\n", length(unlist(x$files)), length(x$cl)))
  invisible(x)
}
