# Data in shards (R/chunks.R): the workers' side of vemo_shards(): read the
# files, survey them, build and keep the engine arrays, and run the listed
# functions on them.

# The workers' side of vemo_shards(): read the files, survey them, build
# and keep the engine arrays, apply a function to them.
gee_shard_fns <- c("gee_piece_survey", "gee_arr_sums", "gee_arr_irls", "gee_arr_r2",
                   "gee_arr_exact", "gee_arr_standardize", "gee_arr_rescale")

gee_shard_worker <- function(key, op, a) {
  if (op == "read") {
    raw <- lapply(a[[1L]], function(f) a[[2L]](f))
    gee_par_state[[key]] <- list(raw = raw)
    return(length(raw))
  }
  st <- gee_arr_whole(gee_par_state[[key]])
  if (is.null(st)) stop("vemo: this worker holds no data of the fit", call. = FALSE)
  if (op == "prepare") {
    s <- gee_arr_join(lapply(st$raw, gee_piece_arrays, a[[1L]], a[[2L]]))
    if (is.null(s)) s <- list(n = 0L)
    gee_par_state[[key]] <- s
    return(s$n)
  }
  if (op == "ids") return(st$ids)
  if (!(a[[1L]] %in% gee_shard_fns)) stop("vemo: unknown worker function ", a[[1L]], call. = FALSE)
  f <- get(a[[1L]], envir = topenv(), mode = "function")
  if (!is.null(st$raw)) {
    res <- lapply(st$raw, function(d) do.call(f, c(list(d), a[[2L]])))
    if (a[[1L]] == "gee_piece_survey") {
      # numeric identifiers go as their range, kept here in case the master asks
      st$ids <- lapply(res, `[[`, "ids")
      gee_par_state[[key]] <- st
      res <- lapply(res, function(sv) {
        if (is.numeric(sv$ids) && length(sv$ids)) {
          sv$id_range <- range(sv$ids)
          sv$ids <- NULL
        }
        sv
      })
    }
    return(res)
  }
  if (!st$n) return(NULL)
  if (op == "map") return(do.call(f, c(list(st), a[[2L]])))
  gee_par_state[[key]] <- do.call(f, c(list(st), a[[2L]]))
  TRUE
}

gee_shard_read <- function(files, key, reader) gee_par_worker(key, "read", files, reader)
