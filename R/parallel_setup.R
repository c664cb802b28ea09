# vemo(cluster = ) and vemo_shards() (R/parallel.R): the workers' setup: who they are,
# their shares in the narrowest exact types and in pieces, and their release.

# The handle of a fit's workers (the cluster cl, a key for the fit's data,
# the timeout), once every worker has said who it is: no process twice, and
# vemo of this session's version and build on each.  The build is the MD5
# of the loaded library file (vemo.so): cheap, and it tells apart builds of
# the same version.
gee_par_handle <- function(cl, prefix, timeout = 3600) {
  h <- list(cl = cl, key = gee_par_key(prefix), timeout = timeout %||% 3600,
            state = new.env(parent = emptyenv()))
  h$state$bad <- integer(0)
  token <- gee_par_key("who")
  fun <- gee_par_identity
  environment(fun) <- globalenv()  # runs where vemo is not installed
  who <- gee_par_sync(h, fun, token)
  me <- gee_par_identity(token)
  h$who <- who
  place <- paste(vapply(who, `[[`, "", "host"), vapply(who, `[[`, 1, "pid"))
  dup <- which(duplicated(place))
  if (length(dup)) {
    i <- match(place[dup[1L]], place)
    arg_fail("vemo", paste0("workers %d and %d of the cluster are one process (%s, pid %d): a cluster must ",
                            "list each worker once"), i, dup[1L], who[[i]]$host, as.integer(who[[i]]$pid))
  }
  for (i in seq_along(who)) {
    w <- who[[i]]
    if (is.null(w$version))
      arg_fail("vemo", "%s has no vemo installed: install it there or remake the cluster", gee_par_who(h, i))
    if (!identical(w$version, me$version))
      arg_fail("vemo", paste0("%s runs vemo %s, this session vemo %s: install the same build of vemo on ",
                              "every worker"), gee_par_who(h, i), w$version, me$version)
    if (!identical(w$build, me$build))
      arg_fail("vemo", paste0("%s runs another build of vemo %s (library %s) than this session (library %s): ",
                              "install the same build on every worker"), gee_par_who(h, i), w$version,
               w$build, me$build)
  }
  h$native <- all(vapply(who, `[[`, "", "endian") == .Platform$endian)
  h
}

# Who a worker is (run there with the global environment, so that it runs
# where vemo is missing): host, process id, byte order, and vemo's version
# and build (NULL without vemo).  The option vemo.build_id stands for the
# build, for tests.
gee_par_identity <- function(token) {
  out <- list(token = token, host = Sys.info()[["nodename"]], pid = Sys.getpid(), endian = .Platform$endian)
  if (!isTRUE(tryCatch(requireNamespace("vemo", quietly = TRUE), error = function(e) FALSE))) return(out)
  out$version <- as.character(getNamespaceVersion("vemo"))
  path <- getLoadedDLLs()[["vemo"]][["path"]]
  build <- "none"
  if (!is.null(path)) {
    # the sum kept while the file's time and size stay (some 15 ms a fit otherwise)
    memo <- get0("gee_par_keys", envir = asNamespace("vemo"), inherits = FALSE)
    info <- file.info(path)
    stamp <- paste(path, format(info$mtime, "%OS6"), info$size)
    if (is.environment(memo) && identical(memo$build_stamp, stamp)) {
      build <- memo$build
    } else {
      build <- unname(tools::md5sum(path))
      if (is.environment(memo)) list2env(list(build_stamp = stamp, build = build), memo)
    }
  }
  out$build <- getOption("vemo.build_id", build)
  out
}

# The engine's arrays cut into length(cl) runs of whole clusters of about
# equal numbers of rows, each sent to its worker once, in pieces of whole
# clusters that the worker keeps (gee_piece_most).  key: the engine's
# cluster of every row (runs of equal values).  A piece holds only what the
# worker cannot make itself, each array in the narrowest type that gives
# back its numbers exactly (gee_share).  Each piece is a call of its own,
# made when its turn comes, round by round over the workers, and serialized
# once, in the machine's own byte order where every worker has it: the
# workers read and build one piece while the master makes the next ones,
# and the master holds a piece at a time, in memory it has already (a
# whole share would be fresh pages).
gee_par_setup <- function(cl, Z, y, key, time, off, w, timeout = 3600) {
  n <- length(y)
  # the clusters' first rows: from their sizes where the keys count 1, 2, ...
  # in order (vemo()'s), else from where the key changes
  sizes <- if (is.integer(key) && key[1L] == 1L && !is.unsorted(key)) tabulate(key, key[n])
  if (is.null(sizes) || any(sizes == 0L)) sizes <- diff(c(which(c(TRUE, key[-1L] != key[-n])), n + 1L))
  starts <- cumsum(c(1L, sizes[-length(sizes)]))
  m <- length(starts)
  k <- min(length(cl), m)
  # the worker of every cluster: its first row's share of the rows
  worker <- pmin(k, 1L + floor((starts - 1) * k / n))
  worker <- cumsum(c(1L, diff(worker) != 0))  # no worker without clusters (the numbers never go down)
  k <- worker[m]
  fc <- findInterval(seq_len(k) - 1, worker) + 1L  # each worker's first cluster
  first <- starts[fc]
  last <- c(first[-1L] - 1L, n)
  h <- gee_par_handle(cl, "fit", timeout)
  h$cl <- cl[seq_len(k)]
  h$who <- h$who[seq_len(k)]
  h[c("n_obs", "n_clusters", "p")] <- list(n, m, ncol(Z))
  # what is the same for all rows is decided once
  plain <- list(off = !any(off != 0), w = !any(w != 1),
                positions = identical(as.double(time), sequence(sizes) - 1, num.eq = FALSE),
                const = gee_share_constant(Z))
  most <- gee_piece_most(ncol(Z))
  lc <- c(fc[-1L] - 1L, m)
  cut <- lapply(seq_len(k), function(i) {
    st <- starts[fc[i]:lc[i]]
    at <- gee_piece_at(st, most)
    list(st = st, at = c(at, length(st) + 1L), last = c(st[at[-1L]] - 1L, last[i]))
  })
  m <- vapply(cut, function(x) length(x$last), 1L)
  # A piece's design in calls of about a megabyte (columns of the piece's
  # rows), the first with the rest of the piece: a call that fits in the
  # socket's buffer is written at once, and the worker reads it while the
  # next ones go to the others (a larger one waits for the worker to read
  # most of it).
  vary <- which(is.na(plain$const))
  per <- max(1L, 131072L %/% most)
  groups <- if (length(vary)) split(seq_along(vary), (seq_along(vary) - 1L) %/% per) else list(NULL)
  parts <- length(groups)
  # a call a turn, made as its turn comes, round by round over the workers
  gee_par_stream(h, gee_par_piece, max(m) * parts, function(i, r) {
    j <- (r - 1L) %/% parts + 1L
    g <- (r - 1L) %% parts + 1L
    if (j > m[i]) return(NULL)
    x <- cut[[i]]
    st <- x$st[x$at[j]:(x$at[j + 1L] - 1L)]
    if (g > 1L) return(list(Z[st[1L]:x$last[j], vary[groups[[g]]], drop = FALSE], h$key, j, m[i], parts, g))
    list(gee_share(Z, y, key, time, off, w, st[1L], x$last[j], st, plain, groups[[1L]]), h$key, j, m[i], parts, 1L)
  })
  h
}

# Which columns of Z hold one number in every row (an intercept): their
# value, NA for the others.  Only columns whose first rows agree are read
# whole, and a zero is kept as a column (a -0 among them would not come back).
gee_share_constant <- function(Z) {
  n <- nrow(Z)
  head <- Z[seq_len(min(n, 64L)), , drop = FALSE]
  vapply(seq_len(ncol(Z)), function(j) {
    v <- head[1L, j]
    if (v == 0 || any(head[, j] != v) || any(Z[, j] != v)) NA_real_ else v
  }, 1)
}

# A vector in the narrowest type that gives back its doubles exactly: raw
# for whole numbers 0 to 255, integer for other whole numbers of an int,
# double otherwise (and where a -0 is among them).
gee_share_narrow <- function(v) {
  if (!length(v) || is.raw(v)) return(v)
  r <- range(v)  # NA with a missing value
  if (!all(is.finite(r)) || r[1L] < -2147483647 || r[2L] > 2147483647) return(v)
  u <- if (r[1L] >= 0 && r[2L] <= 255) as.raw(v) else if (is.integer(v)) return(v) else as.integer(v)
  # exact: the same bits back (a fraction or a -0 is not)
  if (is.integer(v) || identical(as.double(u), v, num.eq = FALSE)) u else v
}

# A piece of a worker's share: rows first to last, its clusters starting at
# the rows `starts`.  The clusters go as their sizes and keys (only the
# first key where they count on by one); times that are the positions 0, 1,
# ... within each cluster, a zero offset and unit weights (plain: decided
# on all rows) go as nothing, a constant column of the design as its value.
gee_share <- function(Z, y, key, time, off, w, first, last, starts, plain, cols = NULL) {
  rows <- first:last
  ks <- key[starts]
  nk <- length(ks)
  const <- plain$const
  vary <- which(is.na(const))
  if (!is.null(cols)) vary <- vary[cols]  # the rest of the design in calls of its own (gee_par_setup)
  list(n = length(rows), p = ncol(Z), x = Z[rows, vary, drop = FALSE], const = const,
       y = gee_share_narrow(y[rows]), sizes = gee_share_narrow(diff(c(starts, last + 1L))),
       keys = if (nk > 1L && all(diff(ks) == 1)) ks[1L] else gee_share_narrow(ks), n_keys = nk,
       time = if (!plain$positions) gee_share_narrow(time[rows]),
       off = if (!plain$off) off[rows], w = if (!plain$w) w[rows])
}

# Rows in a piece of a worker's arrays: a design of at most 8 MB.  The
# option vemo.piece_rows is for tests (vemo_shards() reads it on the workers).
gee_piece_most <- function(p) {
  o <- getOption("vemo.piece_rows")
  if (!is.null(o)) return(as.integer(o))
  max(1024L, min(65536L, 1048576L %/% p))
}

# Where the pieces of whole clusters of at most `most` rows begin (a larger
# cluster alone), from the clusters' first rows (increasing); gee_piece_at:
# which of them.
gee_piece_firsts <- function(starts, most) starts[gee_piece_at(starts, most)]

gee_piece_at <- function(starts, most) {
  q <- (starts - 1L) %/% most
  which(c(TRUE, q[-1L] != q[-length(q)]))
}

# A worker's engine arrays s in pieces (s itself where they make one); the
# whole arrays come back for a function of vemo_shards() (gee_arr_whole).
gee_arr_pieces <- function(s, most = gee_piece_most(s$p)) {
  n <- s$n
  first <- gee_piece_firsts(which(c(TRUE, s$id[-1L] != s$id[-n])), most)
  if (length(first) < 2L) return(s)
  last <- c(first[-1L] - 1L, n)
  cols <- c("y", "id", "time", "off", "w", "vm")
  s$pieces <- lapply(seq_along(first), function(j) {
    rows <- first[j]:last[j]
    c(list(n = length(rows), p = s$p, x = s$x[rows, , drop = FALSE]), lapply(s[cols], `[`, rows))
  })
  s[c("x", cols, "work")] <- NULL
  s
}

gee_arr_whole <- function(s) {
  if (is.null(s$pieces)) return(s)
  for (k in c("y", "id", "time", "off", "w", "vm")) s[[k]] <- unlist(lapply(s$pieces, `[[`, k), use.names = FALSE)
  s$x <- do.call(rbind, lapply(s$pieces, `[[`, "x"))
  s$work <- NULL
  s$pieces <- NULL
  s
}

# The engine arrays of a piece (on the worker): the design with its
# constant columns, doubles.  The residuals' work arrays come with the first
# pass (gee_par_op).
gee_share_arrays <- function(sh) {
  gee_share_check(sh)
  n <- sh$n
  p <- sh$p
  sizes <- as.integer(sh$sizes)
  keys <- as.double(sh$keys)  # of raw, integer or double
  if (length(keys) < sh$n_keys) keys <- keys + seq.int(0, sh$n_keys - 1L)
  const <- sh$const
  vary <- is.na(const)
  x <- sh$x
  if (!all(vary)) {
    x <- matrix(rep_each(ifelse(vary, 0, const), n), n, p)
    x[, vary] <- sh$x
  }
  w <- if (is.null(sh$w)) rep(1, n) else sh$w
  list(n = as.integer(n), p = as.integer(p), x = x, y = as.double(sh$y), id = rep.int(keys, sizes),
       time = if (is.null(sh$time)) sequence(sizes) - 1 else as.double(sh$time),
       off = if (is.null(sh$off)) double(n) else sh$off, w = w, vm = 1 / w)
}

# A piece's arrays against its counts, which every later operation sends
# with them.
gee_share_check <- function(sh) {
  n <- sh$n
  rows <- c(length(sh$y), sum(as.integer(sh$sizes)), NROW(sh$x),
            lengths(sh[c("time", "off", "w")][!vapply(sh[c("time", "off", "w")], is.null, NA)]))
  if (!isTRUE(all(rows == n)))
    stop(sprintf("vemo: a share of the fit's data holds arrays of %s numbers, not the %s rows it counts",
                 paste(unique(rows[rows != n]), collapse = ", "), format(n)), call. = FALSE)
  if (!isTRUE(length(sh$const) == sh$p && NCOL(sh$x) == sum(is.na(sh$const))))
    stop(sprintf("vemo: a share of the fit's data holds %d columns of its %s", NCOL(sh$x), format(sh$p)),
         call. = FALSE)
}

# Top-level functions, so that what is sent is the function and its
# arguments, never a caller's frame.
gee_par_store <- function(part, key) gee_par_worker(key, "store", part)

gee_par_piece <- function(piece, key, j, m, parts = 1L, g = 1L) gee_par_worker(key, "piece", piece, j, m, parts, g)

# What every call sends: a few hundred bytes, where the worker function
# itself would be some fifteen thousand.
gee_par_run <- function(...) gee_par_worker(...)

gee_par_drop <- function(token, key) list(token = token, done = gee_par_worker(key, "drop"))

# The fit's data dropped on every worker still answering, and what the
# workers still owe of a failed call read.
gee_par_release <- function(h) {
  try(gee_par_sync(h, gee_par_drop, gee_par_key("drop"), setdiff(seq_along(h$cl), h$state$bad), fail = FALSE,
                   args = list(h$key)), silent = TRUE)
  invisible(NULL)
}
