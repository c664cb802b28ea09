# Data in chunks (R/chunks.R): the cache of every chunk's prepared arrays.
# The first pass reads and frames each chunk once and writes its arrays to
# a file of a folder made for the fit; every later pass reads those files
# instead of the source, without a model frame or a design.  A file holds
# the chunk's arrays in the narrowest types that give back their numbers
# exactly (gee_share: the clusters as sizes, a 0/1 response as bytes, a
# constant column as its value, positions as times, a zero offset and unit
# weights as nothing), serialized in the machine's own byte order (about
# as fast to read back as writeBin's raw vectors, and one call).  The fit
# that makes the folder removes it on exit: at the end, on an error and on
# an interrupt.

# A cache in a new folder of the session's temporary folder; NULL when off.
gee_cache_new <- function(on) {
  if (!on) return(NULL)
  cache <- new.env(parent = emptyenv())
  cache$dir <- tempfile("vemo_cache_")
  if (!dir.create(cache$dir, showWarnings = FALSE))
    arg_fail("vemo", paste0("cannot make the folder %s for the cache of the chunks' arrays ",
                            "(vemo_control(chunk_cache = FALSE) reads the chunks again on every pass instead)"),
             cache$dir)
  cache$files <- character()
  cache$bytes <- 0
  cache$same <- list()
  cache
}

# A vector that every chunk of the same shape takes (zero offsets, unit
# weights, the positions of clusters of the same sizes), made once for the
# fit: the engine's calls only read it.  key names it, like the shape.
gee_cache_same <- function(cache, what, key, make) {
  got <- cache$same[[what]]
  if (!is.null(got) && identical(got$key, key)) return(got$v)
  v <- make()
  cache$same[[what]] <- list(key = key, v = v)
  v
}

gee_cache_drop <- function(cache) {
  if (!is.null(cache)) unlink(cache$dir, recursive = TRUE, force = TRUE)
  invisible(NULL)
}

# The raw arrays s of chunk i (gee_piece_raw; NULL: the chunk adds nothing).
gee_cache_put <- function(cache, i, s) {
  if (is.null(s)) return(gee_cache_write(cache, i, NULL))
  # gee_share()'s list of all rows, without copying the arrays by row
  sizes <- s$sizes
  ks <- s$id[cumsum(c(1L, sizes[-length(sizes)]))]  # the engine's clusters are runs in order
  nk <- length(ks)
  const <- gee_share_constant(s$x)
  vary <- which(is.na(const))
  positions <- !s$time_raw && identical(s$time, sequence(sizes) - 1, num.eq = FALSE)
  sh <- list(n = s$n, p = ncol(s$x), x = if (length(vary) == ncol(s$x)) s$x else s$x[, vary, drop = FALSE],
             const = const, y = gee_share_narrow(s$y), sizes = gee_share_narrow(sizes),
             keys = if (nk > 1L && all(diff(ks) == 1)) ks[1L] else gee_share_narrow(ks), n_keys = nk,
             time = if (!positions) gee_share_narrow(s$time), off = if (any(s$off != 0)) s$off,
             w = if (any(s$w != 1)) s$w, time_raw = s$time_raw)
  gee_cache_write(cache, i, sh)
}

gee_cache_write <- function(cache, i, sh) {
  old <- cache$files[i]
  if (!is.na(old) && nzchar(old)) {
    cache$bytes <- cache$bytes - file.size(old)
    unlink(old)
  }
  if (is.null(sh)) {
    cache$files[i] <- ""
    return(invisible(NULL))
  }
  f <- file.path(cache$dir, sprintf("chunk%06d.bin", i))
  ok <- FALSE
  on.exit(if (!ok) unlink(f))
  tryCatch({
    con <- file(f, "wb")
    on.exit(close(con), add = TRUE)
    serialize(sh, con, xdr = FALSE)
  }, error = function(e)
    arg_fail("vemo", paste0("cannot write the cache of chunk %d to %s: %s; vemo_control(chunk_cache = FALSE) ",
                            "reads the chunks again on every pass instead"), i, f, conditionMessage(e)))
  ok <- TRUE
  cache$files[i] <- f
  cache$bytes <- cache$bytes + file.size(f)
  cache$most <- max(cache$most %||% 0, cache$bytes)
  invisible(NULL)
}

# The engine arrays of chunk i under the plan, as gee_piece_build() makes
# them from the chunk (NULL: the chunk adds nothing).  The design is made
# column by column in its standardized form, with no copy of the whole.
gee_cache_get <- function(cache, i, setup, plan) {
  f <- cache$files[i]
  if (is.na(f)) arg_fail("vemo", "the cache of the chunks' arrays holds no chunk %d", i)
  if (!nzchar(f)) return(NULL)
  sh <- tryCatch({
    con <- file(f, "rb")
    on.exit(close(con))
    unserialize(con)
  }, error = function(e)
    arg_fail("vemo", paste0("cannot read the cache of chunk %d (%s): %s; vemo_control(chunk_cache = FALSE) ",
                            "reads the chunks again on every pass instead"), i, f, conditionMessage(e)))
  gee_share_check(sh)
  n <- sh$n
  sizes <- as.integer(sh$sizes)
  keys <- as.double(sh$keys)
  if (length(keys) < sh$n_keys) keys <- keys + seq.int(0, sh$n_keys - 1L)
  id <- rep.int(keys, sizes)
  if (isTRUE(sh$ready)) {
    # (the passes set the variance multipliers of their own)
    s <- list(n = as.integer(n), p = as.integer(sh$p), x = sh$x, y = as.double(sh$y), id = id,
              time = if (is.null(sh$time)) gee_cache_same(cache, "time", sh$sizes, function() sequence(sizes) - 1)
                     else as.double(sh$time),
              off = if (is.null(sh$off)) gee_cache_same(cache, "off", n, function() double(n)) else sh$off,
              w = if (is.null(sh$w)) gee_cache_same(cache, "w", n, function() rep(1, n)) else sh$w,
              K = sh$n_keys, unit_w = is.null(sh$w))
    if (!is.null(plan$y_scale)) s <- gee_arr_rescale(s, plan$y_scale)
    return(s)
  }
  std <- plan$std %||% list(keep = seq_len(sh$p), on = FALSE)
  keep <- std$keep
  const <- sh$const
  at <- cumsum(is.na(const))  # a varying column's place among the stored ones
  # each column made once and bound: no matrix of zeros filled after
  cols <- lapply(seq_along(keep), function(j) {
    k <- keep[j]
    v <- if (is.na(const[k])) sh$x[, at[k]] else const[k]
    if (std$on) v <- (v - std$ctr[j]) / std$scl[j]
    if (length(v) == n) v else rep.int(v, n)
  })
  x <- do.call(cbind, cols)
  rm(cols)
  if (!is.double(x)) storage.mode(x) <- "double"
  dim(x) <- c(n, length(keep))
  time <- if (is.null(sh$time)) sequence(sizes) - 1 else as.double(sh$time)
  if (isTRUE(sh$time_raw)) time <- gee_piece_plan_times(time, id, gee_corstr$times[setup$code], plan)
  s <- list(n = as.integer(n), p = length(keep), x = x, y = as.double(sh$y), id = id, time = time,
            off = if (is.null(sh$off)) double(n) else sh$off, w = if (is.null(sh$w)) rep(1, n) else sh$w,
            K = sh$n_keys)
  # once the plan has its standardization, the chunk's file takes the
  # design in this form, whole, and the engine's times, so that the later
  # passes only read them
  if (!is.null(plan$std)) {
    sh$x <- x
    sh$p <- ncol(x)
    sh$const <- rep(NA_real_, ncol(x))
    if (isTRUE(sh$time_raw)) sh$time <- gee_share_narrow(time)
    sh$time_raw <- FALSE
    sh$ready <- TRUE
    gee_cache_write(cache, i, sh)
  }
  if (!is.null(plan$y_scale)) s <- gee_arr_rescale(s, plan$y_scale)
  s
}

gee_cache_mb <- function(cache) cache$bytes / 2^20
