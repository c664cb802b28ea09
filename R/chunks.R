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
    arg_stop(fn, "cl", "must be a cluster made by parallel::makeCluster() or vemo_mpi_cluster()")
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

# ---------------------------------------------------------------------------
# What every piece runs (the shards' functions run on the workers).

# The response of a piece: gee_response() without the checks that only the
# whole data can make (y varies, some weight is not zero: a chunk of one
# binomial outcome is fine); the plan checks the range over all pieces.
gee_piece_response <- function(fr, fam) gee_response(fr, fam, whole = FALSE)

# The frame, response and order of a piece; with a plan, its factors take
# the agreed levels (the frame drops the levels a piece does not use).
gee_piece_frame <- function(d, setup, plan = NULL) {
  if (!is.data.frame(d)) arg_stop("vemo", "data", "must give data frames (each chunk or file is one)")
  if (!nrow(d)) return(list(fr = NULL, resp = NULL, ord = NULL, tally = gee_piece_tally(0)))  # it adds nothing
  gee_piece_columns(d)
  fr <- front_frame("vemo", setup$call, setup$caller, setup$formula, d, setup$na.action)
  for (v in names(plan$xlev)) {
    x <- fr$frame[[v]]
    if (is.null(x)) next
    fr$frame[[v]] <- factor(as.character(x), levels = plan$xlev[[v]])
  }
  resp <- gee_piece_response(fr, setup$fam)
  ord <- if (resp$unit_w || any(resp$used)) gee_order(fr, resp, setup$code)
  list(fr = fr, resp = resp, ord = ord, tally = gee_piece_tally(nrow(d), fr, resp, ord, scale = is.null(plan)))
}

# A piece's columns must be data: vectors of values or factors (numbers,
# strings, logicals, dates, matrices of them).  A column that holds a
# function or a list is refused before the formula is evaluated on the
# piece, where a function-valued column named like a function the formula
# calls would be called in its place.
gee_piece_columns <- function(d) {
  ok <- vapply(d, function(x) is.atomic(x) && !is.null(x), NA)
  if (!all(ok)) {
    v <- names(d)[!ok][1L]
    arg_stop("vemo", "data", sprintf(paste0("gives a piece whose column '%s' is %s, not a vector of values: ",
                                            "every column of a chunk or file must be data (numbers, strings, ",
                                            "logicals, dates or factors)"), v, class(d[[v]])[1L]))
  }
}

# What every later pass must find again in a chunk: its rows, the rows and
# clusters of the fit, and sums of the ids (numbers; the bytes of strings)
# and of the response; the first pass (scale = TRUE) also notes a bound on
# the sums of their sizes, the scale of their rounding (rows read in
# another order within a chunk sum a little apart).  Numeric ids and the
# response are summed as they are, without a copy.
gee_piece_tally <- function(rows, fr = NULL, resp = NULL, ord = NULL, scale = FALSE) {
  out <- c(rows = rows, n = 0, K = 0, id = 0, y = 0, id_abs = 0, y_abs = 0)
  if (is.null(fr)) return(out)
  id <- fr$id
  v <- if (is.factor(id)) nchar(levels(id), "bytes")[unclass(id)] else if (is.character(id)) nchar(id, "bytes") else id
  y <- resp$y
  used <- if (is.null(ord)) c(0, 0) else c(length(ord$rows), ord$n_clusters)
  out[2:5] <- c(used, sum(v, 0), sum(y))
  bound <- function(x) if (length(x)) length(x) * max(abs(range(x))) else 0
  if (scale) out[6:7] <- c(bound(v), bound(y))
  out
}

# The type of a variable as a piece gives it, in words.  Strings and
# factors are one kind (their levels are agreed over the pieces), and a
# logical response is one of 0s and 1s.
gee_col_type <- function(x, response = FALSE) {
  if (is.ordered(x)) "an ordered factor"
  else if (is.factor(x)) "a factor"
  else if (is.character(x)) "strings"
  else if (is.logical(x) && !response) "logical"
  else if (is.matrix(x) && (is.numeric(x) || is.logical(x))) sprintf("a numeric matrix of %d columns", ncol(x))
  else if (is.numeric(x) || is.logical(x)) "numeric"
  else paste(class(x), collapse = "/")
}

# Every piece must give each variable the type the first piece with rows
# gave it: a column of numbers in one chunk and strings in another would
# be read under the other's plan.
gee_types_same <- function(ref, ref_at, sv, at) {
  kind <- function(t) if (t %in% c("a factor", "strings")) "categorical" else t
  for (v in intersect(names(ref$types), names(sv$types))) {
    a <- ref$types[[v]]
    b <- sv$types[[v]]
    if (kind(a) != kind(b))
      arg_stop("vemo", "data", sprintf("gives the variable '%s' as %s in %s but as %s in %s: every piece must give %s",
                                       v, a, ref_at, b, at, "each variable the same type"))
  }
  unit <- function(u) if (is.null(u)) "plain numbers" else u
  if (!identical(ref$time_units, sv$time_units))
    arg_stop("vemo", "time", sprintf("gives %s in %s but %s in %s: every piece must give the times in one unit",
                                     unit(ref$time_units), ref_at, unit(sv$time_units), at))
}

# The first pass: what the plan needs of a piece.
gee_piece_survey <- function(d, setup) {
  pc <- gee_piece_frame(d, setup)
  fr <- pc$fr
  ord <- pc$ord
  if (is.null(fr)) return(list(n = 0L, K = 0L, tally = pc$tally))
  # the levels of every factor before the frame dropped those not used
  base <- stats::model.frame(setup$formula, data = d, na.action = stats::na.pass)
  vars <- names(fr$frame)[!grepl("^\\(.*\\)$", names(fr$frame))]
  lev <- list()
  for (v in vars) {
    x <- fr$frame[[v]]
    if (!is.factor(x) && !is.character(x)) next
    lev[[v]] <- list(char = is.character(x), used = if (is.factor(x)) levels(x) else sort(unique(x)),
                     all = if (is.factor(base[[v]])) levels(base[[v]]))
  }
  resp_name <- names(attr(fr$terms, "dataClasses"))[attr(fr$terms, "response")]
  types <- vapply(vars, function(v) gee_col_type(fr$frame[[v]], identical(v, resp_name)), "")
  terms <- fr$terms
  environment(terms) <- globalenv()  # the master sets the formula's own
  out <- list(n = 0L, K = 0L, ids = NULL, lev = lev, types = types, tally = pc$tally, terms = terms,
              time_units = fr$time_units,
              has_time = !is.null(fr$time), ymin = Inf, ymax = -Inf, tvals = NULL, gap = Inf,
              smin = Inf, smax = 0L)
  if (is.null(ord)) return(out)
  rows <- ord$rows
  y <- pc$resp$y[rows]
  out[c("n", "K", "ids", "ymin", "ymax", "smin", "smax")] <-
    list(length(rows), ord$n_clusters, gee_piece_ids(fr, ord), min(y), max(y),
         min(ord$sizes), max(ord$sizes))
  kind <- gee_corstr$times[setup$code]
  tm <- gee_piece_raw_times(fr, ord)
  if (kind == "index") out$tvals <- sort(unique(tm))
  if (kind == "gap" || (kind == "wave" && !is.null(fr$time))) {
    g <- diff(tm)[ord$key[-1L] == ord$key[-length(rows)]]
    if (length(g)) out$gap <- if (kind == "gap") min(g) else ord$tinfo$unit  # ar1: the piece's wave
  }
  out
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The cluster identifiers of a piece, in its engine order.
gee_piece_ids <- function(fr, ord) {
  id <- fr$id[ord$rows]
  id[c(TRUE, ord$key[-1L] != ord$key[-length(ord$key)])]
}

# Times in engine row order as the caller gave them (positions without
# time).
gee_piece_raw_times <- function(fr, ord) {
  if (is.null(fr$time)) sequence(ord$sizes) - 1 else fr$time[ord$rows]
}

# The engine arrays of a piece under the plan: the design in engine order
# (standardized once the plan has its standardization), the response and
# offset (divided by y's scale once the plan has it), weights, clusters,
# times.
gee_piece_arrays <- function(d, setup, plan) gee_piece_build(gee_piece_frame(d, setup, plan), setup, plan)

# The same from the piece's frame.
gee_piece_build <- function(pc, setup, plan) {
  ord <- pc$ord
  if (is.null(ord)) return(NULL)
  fr <- pc$fr
  X <- front_model_matrix(fr$terms, fr$frame)
  if (!identical(colnames(X), plan$cnames %||% colnames(X)))
    arg_stop("vemo", "data", "gives pieces whose designs have different columns")
  rows <- ord$rows
  if (!ord$in_order) X <- X[rows, , drop = FALSE]
  time <- ord$tinfo$time
  kind <- gee_corstr$times[setup$code]
  if (kind == "index") time <- match(gee_piece_raw_times(fr, ord), plan$tvals) - 1
  if (kind == "wave" && !is.null(fr$time)) time <- gee_front_key_waves(gee_piece_raw_times(fr, ord), ord$key, plan$unit)
  if (kind == "gap") {
    # as gee_front_times, in the unit of all the pieces
    t <- gee_piece_raw_times(fr, ord)
    n <- length(t)
    starts <- c(TRUE, ord$key[-1L] != ord$key[-n])
    tt <- (t - t[starts][cumsum(starts)]) / plan$unit
    r <- round(tt)
    near <- tt != r & abs(tt - r) <= 1e-9 * pmax(1, abs(tt))
    if (any(near)) tt[near] <- r[near]
    time <- tt
  }
  w <- pc$resp$w[rows]
  s <- list(n = length(rows), p = ncol(X), x = unname(X), y = pc$resp$y[rows], id = as.double(ord$key),
            time = as.double(time), off = pc$resp$offset[rows], w = w, vm = 1 / w,
            r = double(length(rows)), e = double(length(rows)), K = ord$n_clusters,
            assign = attr(X, "assign"), contrasts = attr(X, "contrasts"), cnames = colnames(X))
  if (!is.null(plan$std)) s <- gee_arr_standardize(s, plan$std)
  if (!is.null(plan$y_scale)) s <- gee_arr_rescale(s, plan$y_scale)
  s
}

gee_arr_standardize <- function(s, std) {
  X <- s$x[, std$keep, drop = FALSE]
  if (std$on) X <- (X - rep_each(std$ctr, s$n)) / rep_each(std$scl, s$n)
  s$x <- X
  s$p <- ncol(X)
  s
}

gee_arr_rescale <- function(s, y_scale) {
  if (y_scale != 1) {
    s$y <- s$y / y_scale
    s$off <- s$off / y_scale
  }
  s
}

# The arrays of a worker's files as one: clusters numbered on.
gee_arr_join <- function(parts) {
  parts <- Filter(Negate(is.null), parts)
  if (!length(parts)) return(NULL)
  if (length(parts) == 1L) return(parts[[1L]])
  ks <- cumsum(c(0, vapply(parts, function(s) as.double(s$K), 1)))
  s <- parts[[1L]]
  for (k in c("y", "time", "off", "w", "vm", "r", "e"))
    s[[k]] <- unlist(lapply(parts, `[[`, k), use.names = FALSE)
  s$id <- unlist(lapply(seq_along(parts), function(i) parts[[i]]$id + ks[i]), use.names = FALSE)
  s$x <- do.call(rbind, lapply(parts, `[[`, "x"))
  s$n <- length(s$y)
  s$K <- ks[length(ks)]
  s
}

gee_arr_sums1 <- function(s) {
  X <- s$x
  list(n = s$n, colsum = .colSums(X, s$n, s$p), ysum = sum(s$y), minw = min(s$w),
       ones = vapply(seq_len(s$p), function(j) X[1L, j] == 1 && all(X[, j] == 1), logical(1)),
       cnames = s$cnames, assign = s$assign, contrasts = s$contrasts)
}

gee_arr_sums2 <- function(s, ctr, ybar) {
  Zc <- s$x - rep_each(ctr, s$n)
  list(cc = crossprod(Zc), cs = .colSums(Zc, s$n, s$p), ssy = sum((s$y - ybar)^2))
}

# One step of gee_front_irls() on a piece: its share of Z'WZ and Z'Wz at
# beta (NULL: the family's start), or (sums = FALSE) only whether beta's
# means are valid.
gee_arr_irls <- function(s, family, beta, sums = TRUE) {
  canonical <- (family$family == "binomial" && family$link == "logit") ||
    (family$family == "poisson" && family$link == "log")
  tryCatch({
    Z <- s$x; y <- s$y; w <- s$w; off <- s$off
    if (is.null(beta)) {
      nobs <- length(y); weights <- w; etastart <- NULL; mustart <- NULL; n <- NULL
      eval(family$initialize)
      eta <- family$linkfun(mustart)
    } else {
      eta <- drop(Z %*% beta) + off
    }
    mu <- family$linkinv(eta)
    if (!family$valideta(eta) || !family$validmu(c(min(mu), max(mu)))) return(list(ok = FALSE))
    if (!sums) return(list(ok = TRUE))
    me <- family$mu.eta(eta)
    if (min(me) == 0 || max(me) == 0) return(list(ok = FALSE))
    z <- eta - off + (y - mu) / me
    zw <- Z * (if (canonical) w * me else w * me^2 / family$variance(mu))
    list(ok = TRUE, A = crossprod(Z, zw), b = crossprod(zw, z))
  }, error = function(e) list(ok = FALSE), warning = function(e) list(ok = FALSE))
}

# The largest residual of the start and the largest |y - mean(y)|.
gee_arr_exact <- function(s, beta, ybar) {
  list(r = max(abs(s$y - drop(s$x %*% beta) - s$off)), y = max(abs(s$y - ybar)))
}

# The sum of squared Pearson residuals at beta (gee_front_resid_scale).
gee_arr_r2 <- function(s, family, beta) {
  mu <- family$linkinv(drop(s$x %*% beta) + s$off)
  sum((s$y - mu)^2 * s$w / family$variance(mu))
}

# The counts of the within-cluster gaps (in engine units).
gee_arr_gaps <- function(s) {
  same <- s$id[-1L] == s$id[-s$n]
  table((s$time[-1L] - s$time[-s$n])[same])
}

# ---------------------------------------------------------------------------
# The pieces from the master's side.

# f(piece, i) for every chunk, in order.  The first pass (the survey) notes
# what each chunk holds; every later pass must read the same chunks again.
gee_chunk_each <- function(src, f) {
  # the caller's function: its failure is reported as one of vemo()'s data
  gen <- function(reset) tryCatch(src$fun(reset = reset), error = function(e)
    arg_stop("vemo", "data", sprintf("is a function of chunks that failed when called with reset = %s: %s",
                                     reset, conditionMessage(e))))
  env <- src$env
  first <- is.null(env$tally)
  env$pass <- if (first) 1L else env$pass + 1L
  m <- length(env$tally)
  gen(reset = TRUE)
  out <- list()
  i <- 0L
  tick <- prog_steps(src$env$n_chunks, "chunks")  # none on the first reading: the count is not known
  repeat {
    d <- gen(reset = FALSE)
    if (is.null(d)) break
    i <- i + 1L
    # a source that does not end again is stopped at once
    if (!first && i > m)
      gee_chunk_other(env$pass, sprintf(paste0("it gave a chunk %d, and the first pass ended after %d chunks ",
                                               "(the function must return NULL after its last chunk)"), i, m))
    out[i] <- list(f(d, i))
    rm(d)
    tick()
  }
  if (!first && i < m)
    gee_chunk_other(env$pass, sprintf("it ended after %d chunks, and the first pass read %d", i, m))
  if (is.environment(src$env)) src$env$n_chunks <- i
  if (!i) arg_stop("vemo", "data", "gave no chunk: the function returned NULL at once")
  out
}

gee_chunk_other <- function(pass, what)
  arg_stop("vemo", "data", sprintf(paste0("is a function of chunks that gave other rows on pass %d than on the ",
                                          "first: %s; after every reset = TRUE it must give the same chunks"),
                                   pass, what))

# A chunk of a later pass against the first pass's tally of it: the same
# counts, and sums that agree to their rounding.
gee_chunk_same <- function(src, i, tally) {
  env <- src$env
  t1 <- env$tally[[i]]
  pass <- env$pass
  what <- c(rows = "rows", K = "clusters", n = "rows in the fit")
  for (k in names(what))
    if (tally[[k]] != t1[[k]])
      gee_chunk_other(pass, sprintf("chunk %d has %.0f %s, %.0f on the first pass", i, tally[[k]], what[[k]],
                                    t1[[k]]))
  near <- function(k) {
    a <- tally[[k]]
    b <- t1[[k]]
    identical(a, b) || isTRUE(abs(a - b) <= 1e-9 * t1[[paste0(k, "_abs")]])
  }
  if (!near("id")) gee_chunk_other(pass, sprintf("chunk %d has other cluster ids (their sum differs)", i))
  if (!near("y")) gee_chunk_other(pass, sprintf("chunk %d has another response (its sum differs)", i))
}

# The engine arrays of a chunk of a later pass, the chunk checked first.
gee_chunk_arrays <- function(src, d, i) {
  pc <- gee_piece_frame(d, src$setup, src$env$plan)
  gee_chunk_same(src, i, pc$tally)
  gee_piece_build(pc, src$setup, src$env$plan)
}

# fname on the engine arrays of every piece: the chunks' results, or each
# worker's.
gee_src_map <- function(src, fname, ...) {
  a <- list(...)
  if (src$kind == "chunks") {
    f <- get(fname, envir = topenv(), mode = "function")
    res <- gee_chunk_each(src, function(d, i) {
      s <- gee_chunk_arrays(src, d, i)
      if (!is.null(s)) do.call(f, c(list(s), a))
    })
    return(Filter(Negate(is.null), res))
  }
  Filter(Negate(is.null), gee_par_call(src$h, "map", fname, a))
}

gee_src_total <- function(parts, k) Reduce(`+`, lapply(parts, `[[`, k))

# The workers' side of vemo_shards(): read the files, survey them, build
# and keep the engine arrays, apply a function to them.
gee_shard_fns <- c("gee_piece_survey", "gee_arr_sums1", "gee_arr_sums2", "gee_arr_irls", "gee_arr_r2",
                   "gee_arr_gaps", "gee_arr_exact", "gee_arr_standardize", "gee_arr_rescale")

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

# The clusters of the chunks read so far.  A cluster of the chunk before is
# found at once; any earlier one when all ids are checked together, each
# time their number has doubled and at the end, so that the first pass
# stays linear in the clusters (and a source that goes round again is
# stopped soon).  While every chunk's numeric ids lie above all earlier
# ones (the usual case), none can repeat, and no check is needed; a chunk
# whose ids are then a run of whole numbers is kept as the run's ends.
gee_ids_seen <- function(fail) {
  st <- new.env(parent = emptyenv())
  st$prev <- NULL
  st$parts <- list()
  st$lens <- integer()
  st$n <- 0
  st$checked <- 0
  st$rising <- TRUE
  st$top <- -Inf
  check <- function() {
    all <- unlist(lapply(st$parts, function(p) if (is.list(p)) seq(p$lo, p$hi) else p), use.names = FALSE)
    st$parts <- list(all)
    st$checked <- st$n
    k <- anyDuplicated(all)
    if (k) {
      ends <- cumsum(st$lens)
      chunk <- function(pos) findInterval(pos - 1, ends) + 1L
      fail(chunk(match(all[k], all)), chunk(k), all[k])
    }
  }
  list(add = function(ids, i) {
    if (is.factor(ids)) ids <- as.character(ids)
    prev <- st$prev
    st$prev <- ids
    st$parts[[length(st$parts) + 1L]] <- ids
    st$lens[i] <- length(ids)
    st$n <- st$n + length(ids)
    if (!length(ids)) return()
    if (st$rising) {
      r <- if (is.numeric(ids)) range(ids)
      st$rising <- !is.null(r) && r[1L] > st$top
      if (st$rising) {
        st$top <- r[2L]
        st$checked <- st$n
        if (r[2L] - r[1L] + 1 == length(ids) && (is.integer(ids) || all(ids == trunc(ids))))
          st$parts[[length(st$parts)]] <- list(lo = r[1L], hi = r[2L])
        return()
      }
    }
    hit <- match(ids, prev, nomatch = 0L)
    if (any(hit > 0L)) fail(i - 1L, i, prev[hit[hit > 0L][1L]])
    if (st$n >= 2 * st$checked) check()
  }, end = function() if (st$n > st$checked) check())
}

# The survey of every piece, the clusters checked: no two pieces share one;
# and the variables' types: every piece gives them as the first does.
gee_src_survey <- function(src) {
  fail <- function(what, i, j, id)
    arg_stop("vemo", "data", sprintf(paste0("must give whole clusters in each %s: %s %d holds rows of the ",
                                            "cluster (id %s) of %s %d"), what, what, j, format(id), what, i))
  if (src$kind == "chunks") {
    seen <- gee_ids_seen(function(i, j, id) fail("chunk", i, j, id))
    ref <- NULL
    tally <- list()
    rows <- 0
    sv <- gee_chunk_each(src, function(d, i) {
      sv <- gee_piece_survey(d, src$setup)
      tally[[i]] <<- sv$tally
      rows <<- rows + sv$tally[["rows"]]
      if (isTRUE(src$verbose))
        cat(sprintf("vemo: first pass, chunk %d: %.0f rows, %.0f clusters (%.0f rows so far)\n", i,
                    sv$tally[["rows"]], as.double(sv$K), rows))
      if (!is.null(sv$types)) {
        if (is.null(ref)) ref <<- list(sv = sv, at = sprintf("chunk %d", i))
        else gee_types_same(ref$sv, ref$at, sv, sprintf("chunk %d", i))
      }
      seen$add(sv$ids, i)
      sv$ids <- NULL
      sv$tally <- NULL
      sv
    })
    seen$end()
    src$env$tally <- tally
    return(sv)
  }
  res <- gee_par_call(src$h, "map", "gee_piece_survey", list(src$setup))
  sv <- unlist(res, recursive = FALSE)
  owner <- rep(seq_along(res), lengths(res))
  files <- unlist(src$files, use.names = FALSE)
  at <- function(j) sprintf("the file %s of worker %d", files[j], owner[j])
  typed <- which(!vapply(sv, function(x) is.null(x$types), NA))
  for (j in typed[-1L]) gee_types_same(sv[[typed[1L]]], at(typed[1L]), sv[[j]], at(j))
  # numeric identifiers come as their range: pieces whose ranges do not meet
  # share no cluster, and only where they meet are the identifiers sent
  rg <- lapply(sv, `[[`, "id_range")
  held <- !vapply(rg, is.null, NA)
  if (all(held | vapply(sv, function(x) is.null(x$ids), NA))) {
    lo <- vapply(rg[held], `[`, 1, 1L)
    hi <- vapply(rg[held], `[`, 1, 2L)
    o <- order(lo)
    if (isTRUE(all(hi[o][-length(o)] < lo[o][-1L]))) return(lapply(sv, function(x) { x$id_range <- NULL; x }))
  }
  if (any(held)) {
    got <- unlist(gee_par_call(src$h, "ids"), recursive = FALSE)
    for (j in which(held)) sv[[j]]$ids <- got[[j]]
  }
  ids <- lapply(sv, `[[`, "ids")
  all_ids <- unlist(ids, use.names = FALSE)
  dup <- duplicated(all_ids)
  if (any(dup)) {
    piece <- rep(seq_along(sv), lengths(ids))
    first <- piece[match(all_ids[dup][1L], all_ids)]
    fail("worker's data", owner[first], owner[piece[dup][1L]], all_ids[dup][1L])
  }
  lapply(sv, function(x) { x$ids <- NULL; x$id_range <- NULL; x })
}

# The plan from the surveys: agreed levels, times, unit, counts.
gee_held_plan <- function(sv, setup) {
  sv <- Filter(function(x) x$n > 0L, sv)
  if (!length(sv)) arg_stop("vemo", "data", "has no observations left after subset, na.action and weights")
  ymin <- min(vapply(sv, `[[`, 1, "ymin"))
  ymax <- max(vapply(sv, `[[`, 1, "ymax"))
  if (ymin == ymax)
    arg_stop("vemo", "formula", sprintf(paste0("has a response that does not vary (every value is %s): ",
                                               "there is nothing to fit"), format(ymin)))
  xlev <- list()
  for (v in unique(unlist(lapply(sv, function(x) names(x$lev))))) {
    ls <- lapply(sv, function(x) x$lev[[v]])
    ls <- Filter(Negate(is.null), ls)
    used <- unique(unlist(lapply(ls, `[[`, "used")))
    xlev[[v]] <- if (all(vapply(ls, `[[`, NA, "char"))) sort(used)
                 else { all <- unique(unlist(lapply(ls, `[[`, "all"))); c(all[all %in% used], setdiff(used, all)) }
  }
  count <- function(k) {  # integers, as the in-memory fit's, while they fit
    v <- sum(vapply(sv, function(x) as.double(x[[k]]), 1))
    if (v <= .Machine$integer.max) as.integer(v) else v
  }
  plan <- list(xlev = xlev, n = count("n"), K = count("K"),
               sizes = c(min(vapply(sv, `[[`, 1, "smin")), max(vapply(sv, `[[`, 1, "smax"))),
               terms = sv[[1L]]$terms, time_units = sv[[1L]]$time_units, has_time = sv[[1L]]$has_time,
               unit = NA_real_)
  kind <- gee_corstr$times[setup$code]
  if (kind == "index") {
    plan$tvals <- sort(unique(unlist(lapply(sv, `[[`, "tvals"))))
    if (length(plan$tvals) > 46340L)
      arg_stop("vemo", "time", sprintf(paste0("has %d distinct values; the unstructured working ",
                                              "correlation takes at most 46340"), length(plan$tvals)))
  }
  if (kind == "gap") {
    g <- min(vapply(sv, `[[`, 1, "gap"))
    plan$unit <- if (is.finite(g)) g else 1
  }
  if (kind == "wave" && plan$has_time) plan$unit <- gee_front_wave_unit(Filter(is.finite, vapply(sv, `[[`, 1, "gap")))
  plan
}

# The standardization of gee_front_std() and the columns of
# gee_front_rank(), from sums over the pieces.  With rank deficient designs
# the columns are chosen from Z'Z (the pieces' rows are not at hand for a
# QR decomposition).
gee_held_std <- function(src, plan, ctl) {
  s1 <- gee_src_map(src, "gee_arr_sums1")
  cn <- s1[[1L]]$cnames
  if (!all(vapply(s1, function(x) identical(x$cnames, cn), NA)))
    arg_stop("vemo", "data", "gives pieces whose designs have different columns")
  p <- length(cn)
  n <- plan$n
  icpt <- match(0L, s1[[1L]]$assign, nomatch = 0L)
  if (!icpt) {
    ones <- which(Reduce(`&`, lapply(s1, `[[`, "ones")))
    icpt <- if (length(ones)) ones[1L] else 0L
  }
  on <- ctl$standardize
  ctr <- rep(0, p)
  scl <- rep(1, p)
  cols <- setdiff(seq_len(p), icpt)
  if (on && icpt) ctr[cols] <- gee_src_total(s1, "colsum")[cols] / n
  ybar <- gee_src_total(s1, "ysum") / n
  s2 <- gee_src_map(src, "gee_arr_sums2", ctr, ybar)
  cc <- gee_src_total(s2, "cc")
  if (on) {
    s <- sqrt(diag(cc) / n)
    ok <- seq_len(p) %in% cols & is.finite(s) & s > 0
    back <- ifelse(ok, 0, ctr)  # constant or unscalable columns stay as they are
    ctr[!ok] <- 0
    scl[ok] <- s[ok]
    cs <- gee_src_total(s2, "cs")
    if (any(back != 0)) cc <- cc + outer(back, cs) + outer(cs, back) + n * outer(back, back)
    zz <- cc / outer(scl, scl)
  } else {
    zz <- cc
  }
  ev <- tryCatch(eigen(zz, symmetric = TRUE, only.values = TRUE)$values, error = function(e) NA_real_)
  keep <- if (all(is.finite(ev)) && min(ev) > 1e-6 * max(ev)) seq_len(p)
          else { q <- qr(zz, tol = 1e-9); sort(q$pivot[seq_len(q$rank)]) }
  ic <- match(icpt, keep, nomatch = 0L)
  k <- length(keep)
  M <- diag(1 / scl[keep], k)
  if (ic) {
    M[ic, ] <- M[ic, ] - ctr[keep] / scl[keep]
    M[ic, ic] <- 1
  }
  list(std = list(keep = keep, ctr = ctr[keep], scl = scl[keep], on = on), M = M, cnames = cn, p = p,
       icpt = icpt, contrasts = s1[[1L]]$contrasts, minw = min(vapply(s1, `[[`, 1, "minw")),
       ybar = ybar, sd_y = sqrt(gee_src_total(s2, "ssy") / n))
}

# gee_front_irls() from the family's start (step_tol 0.1), on sums.
gee_held_irls <- function(src, family, step_tol = 0.1, maxit = 25L) {
  exact <- family$family == "gaussian" && family$link == "identity"
  any_eta_valid <- exact || (family$family == "binomial" && family$link == "logit")
  beta <- NULL
  for (it in seq_len(maxit)) {
    parts <- gee_src_map(src, "gee_arr_irls", family, beta)
    if (!all(vapply(parts, `[[`, NA, "ok"))) return(NULL)
    R <- tryCatch(chol(gee_src_total(parts, "A")), error = function(e) NULL)
    if (is.null(R)) return(NULL)
    b_new <- drop(backsolve(R, forwardsolve(R, gee_src_total(parts, "b"), upper.tri = TRUE,
                                            transpose = TRUE)))
    if (!all(is.finite(b_new))) return(NULL)
    done <- exact || (!is.null(beta) && max(abs(b_new - beta)) <= step_tol)
    beta <- b_new
    if (done) {
      if (!any_eta_valid && !all(vapply(gee_src_map(src, "gee_arr_irls", family, beta, FALSE), `[[`, NA, "ok")))
        return(NULL)
      return(unname(beta))
    }
  }
  NULL
}

# The median within-cluster gap from the pieces' counts (gee_front_typical_gap).
gee_held_typical_gap <- function(src) {
  tabs <- gee_src_map(src, "gee_arr_gaps")
  v <- unlist(lapply(tabs, function(t) as.double(names(t))))
  k <- unlist(lapply(tabs, as.integer))
  if (!length(v)) return(1)
  k <- tapply(k, v, sum)
  v <- as.double(names(k))
  cum <- cumsum(k)
  m <- sum(k)
  at <- function(i) v[which(cum >= i)[1L]]
  if (m %% 2L) at((m + 1) / 2) else (at(m / 2) + at(m / 2 + 1)) / 2
}

# The passes of the engine over the chunks: every call streams all chunks
# through the operation the workers run (R/parallel.R).  The residuals'
# pass of the exchangeable model also gives its moment sums (gee_par_op).
gee_stream_call <- function(h, op, ...) {
  a <- list(...)
  env <- h$env
  if (op == "drop") return(list(TRUE))
  if (op == "scale") {
    env$c_res <- a[[1L]]
    return(list(TRUE))
  }
  if (op == "residuals") env$res_args <- a
  src <- h$src
  out <- gee_chunk_each(src, function(d, i) {
    s <- gee_chunk_arrays(src, d, i)
    if (is.null(s)) return(NULL)
    s$vm <- env$c_res / s$w
    if (op %in% c("moments", "estfun")) s <- gee_par_op(s, "residuals", env$res_args)$s
    gee_par_op(s, op, a)$value
  })
  Filter(Negate(is.null), out)
}

# vemo() on chunks or shards: the steps of vemo() with sums over the pieces.
gee_held_fit <- function(fn, cl, caller, formula, data, fam, code, fixed_R, fix_scale, ctl, start,
                         na.action, cluster, held = NULL) {
  shards <- inherits(data, "vemo_shards")
  if (inherits(data, "vemo_dbi")) {
    data <- src_dbi_bind(data, cl$id)
    on.exit(src_dbi_close(data), add = TRUE)
  }
  if (!is.null(cluster))
    arg_stop(fn, "cluster", paste0("cannot be given with data held in chunks or shards (the shards' ",
                                   "workers are those of vemo_shards())"))
  setup <- list(call = cl, caller = caller, formula = formula, fam = fam, code = code, na.action = na.action)
  env <- new.env(parent = emptyenv())
  if (shards) {
    # what the workers are sent: no caller's frame (the variables are the files' columns)
    setup$caller <- globalenv()
    environment(setup$formula) <- globalenv()
    h <- gee_par_handle(data$cl, "shard", ctl$worker_timeout)
    on.exit(gee_par_release(h))
    gee_par_exec(h, gee_shard_read, function(i) list(data$files[[i]], h$key, data$reader))
    src <- list(kind = "shards", h = h, setup = setup, env = env, files = data$files)
  } else {
    src <- list(kind = "chunks", fun = data, setup = setup, env = env, verbose = ctl$verbose)
  }

  plan <- gee_held_plan(gee_src_survey(src), setup)
  fixed_R <- gee_front_check_R(fixed_R, list(tinfo = list(values = plan$tvals)))
  if (gee_corr_positions(code) && !plan$has_time && plan$sizes[2L] > 1L)
    front_warn_positions(fn, "corstr", gee_corstr$name[code])
  env$plan <- plan
  if (shards && any(unlist(gee_par_call(h, "prepare", setup, plan)) == 0L))
    arg_stop(fn, "data", "must give every worker of vemo_shards() some observations")
  st <- gee_held_std(src, plan, ctl)
  env$plan$std <- st$std
  env$plan$cnames <- st$cnames
  if (shards) gee_par_call(h, "apply", "gee_arr_standardize", list(st$std))
  keep <- st$std$keep
  p <- st$p
  beta_z <- if (!is.null(start)) {
    if (!is.numeric(start) || length(start) != p || !all(is.finite(start)))
      arg_stop(fn, "start", sprintf("must be a numeric vector of %d finite values (one per coefficient)", p))
    solve(st$M, as.double(start)[keep])
  } else gee_held_irls(src, fam$family,
                       # as gee_start_values(): the converged independence fit
                       step_tol = if (code == corr_code[["unstructured-correlation"]]) 1e-10 else 0.1)
  if (is.null(beta_z) || !all(is.finite(beta_z)))
    arg_stop(fn, "start", "is needed: no start values could be found by an independence fit")
  if (is.null(start) && fam$family$family == "gaussian" && fam$family$link == "identity") {
    # as front_check_exact() on all rows: a response the design fits exactly
    ex <- gee_src_map(src, "gee_arr_exact", beta_z, st$ybar)
    r <- max(vapply(ex, `[[`, 1, "r"))
    if (is.finite(r) && r <= 1e-10 * max(vapply(ex, `[[`, 1, "y")))
      arg_stop(fn, "formula", paste0("has a response that the fixed effects fit exactly: no residual variation ",
                                     "is left to estimate the scale and the correlation from"))
  }
  y_scale <- 1
  if (fam$family$family == "gaussian" && fam$family$link == "identity" &&
      code != corr_code[["equicorrelation-raw"]] && is.finite(st$sd_y) && st$sd_y > 0)
    y_scale <- st$sd_y
  env$plan$y_scale <- y_scale
  if (shards) gee_par_call(h, "apply", "gee_arr_rescale", list(y_scale))

  singletons <- code != corr_code[["independence"]] && plan$sizes[2L] < 2L
  run_code <- if (singletons) corr_code[["independence"]] else code
  par <- c(if (shards) h else list(stream = TRUE, src = src, env = new.env(parent = emptyenv())),
           list(n_obs = plan$n, n_clusters = plan$K, p = length(keep), min_w = st$minw,
                typical_gap = if (corr_is_markov(run_code)) gee_held_typical_gap(src) else 1,
                resid_scale = function(code, fix_scale, beta) {
                  cc <- corr_code
                  if (!(code %in% cc[c("markov", "markov-gaussian", "markov-quadratic", "equicorrelation")]) ||
                      (code == cc[["markov-gaussian"]] && fix_scale)) return(1)
                  s <- sum(unlist(gee_src_map(src, "gee_arr_r2", fam$family, beta)))
                  if (!is.finite(s) || s <= 0) return(1)
                  4^round(log(s, 4))
                }))
  eng <- gee_front_run(NULL, NULL, NULL, NULL, fam, run_code, as.double(beta_z / y_scale), NULL, NULL,
                       replace(ctl, "time_unit", plan$unit),
                       fix_scale, plan$sizes, par, alpha0 = if (is.null(fixed_R)) 0 else as.double(fixed_R),
                       y_scale = y_scale,
                       hold = if (!singletons) gee_front_hold(held, code, plan$unit, plan$sizes[2L]))
  if (singletons) eng$alpha <- if (corr_is_matrix(code)) matrix(NA_real_, length(plan$tvals), length(plan$tvals))
                               else NA_real_
  eng$singletons <- singletons
  ord <- list(n_clusters = plan$K, tinfo = list(unit = plan$unit, values = plan$tvals))
  des <- list(cnames = st$cnames, p = p)
  aliased <- stats::setNames(!(seq_len(p) %in% keep), st$cnames)
  back <- gee_back_transform(eng, list(M = st$M, keep = keep), des, ord, code)
  terms <- plan$terms
  environment(terms) <- environment(formula)
  resp_name <- names(attr(terms, "dataClasses"))[attr(terms, "response")]
  fit <- list(coefficients = back$coefficients, vcov_robust = back$vcov_robust,
              vcov_naive = back$vcov_naive, alpha = back$alpha, alpha_gap = back$alpha_gap,
              time_unit = plan$unit, scale = eng$scale, scale.fix = fix_scale, corstr = gee_corstr$name[code],
              corstr_code = code, family = fam$user, iterations = eng$iterations,
              converged = eng$converged, aliased = aliased, rank = length(keep),
              n_clusters = plan$K, cluster_sizes = plan$sizes, nobs = plan$n,
              df.residual = plan$n - length(keep), criterion = eng$criterion, quadform = eng$quadform,
              aux = eng$aux, solver = list(grid = eng$grid, restarted = eng$restarted,
                                           residual_scale = eng$residual_scale),
              standardize = ctl$standardize, control = ctl, call = cl, formula = formula, terms = terms,
              xlevels = plan$xlev[setdiff(names(plan$xlev), resp_name)], contrasts = st$contrasts,
              held = if (shards) "shards" else "chunks")
  if (!is.null(plan$time_units)) fit$time_units <- plan$time_units
  fit <- gee_add_roots(fit, back, eng)
  class(fit) <- "vemo"
  # the unstructured pair counts need every cluster's times: not checked here
  gee_warn(fit, eng, if (code == corr_code[["unstructured"]]) list(n_clusters = Inf, tinfo = ord$tinfo)
                     else ord, code)
  fit
}

gee_shard_read <- function(files, key, reader) gee_par_worker(key, "read", files, reader)

# Fits of chunks or shards keep no rows: what needs them says so.
gee_need_rows <- function(object, fn) {
  if (!is.null(object$held))
    arg_fail(fn, paste0("the fit was made from data in %s and keeps no rows; this needs the fit of the ",
                        "data in memory"), object$held)
}
