# vemo(cluster = cl): the estimating-equations fit with its clusters spread
# over the workers of a parallel cluster.  The engine's arrays are cut once
# into runs of whole clusters, one run a worker, and stay there; every pass
# sends only the parameters and gets back the sums over each worker's
# clusters.  The master adds the workers' sums in worker order and takes the
# engine's own steps from the totals (the step and covariances through
# vemo_engine_shard's operations 5 and 6, the secant solver below written
# as the engine's), so the fit is the in-memory fit to rounding.

# Fits' data on a worker, by the fit's key.
gee_par_state <- new.env(parent = emptyenv())

# Keys are made in the master: a count of this session's keys.
gee_par_keys <- new.env(parent = emptyenv())
gee_par_keys$n <- 0

# A key of a fit's data on the workers (or of a worker's answer): this
# process, its count of keys and the clock, unique among the masters that
# share a worker.  Not from the random-number stream: a fit on workers
# leaves the caller's stream (and .Random.seed) as a fit in memory does.
gee_par_key <- function(prefix) {
  gee_par_keys$n <- gee_par_keys$n + 1
  paste0(prefix, Sys.getpid(), "_", gee_par_keys$n, "_", format(Sys.time(), "%OS6"))
}

# What a worker does for the master (run on the worker).
gee_par_worker <- function(key, op, ...) {
  a <- list(...)
  if (op == "store") {
    pieces <- lapply(a[[1L]], function(r) gee_share_arrays(unserialize(r)))
    s <- list(n = sum(vapply(pieces, `[[`, 1L, "n")), pieces = pieces)
    gee_par_state[[key]] <- s
    return(s$n)
  }
  if (op == "drop") {
    if (exists(key, envir = gee_par_state, inherits = FALSE)) rm(list = key, envir = gee_par_state)
    return(TRUE)
  }
  if (op %in% c("read", "map", "prepare", "apply", "ids")) return(gee_shard_worker(key, op, a))
  s <- gee_par_state[[key]]
  if (is.null(s)) stop("vemo: this worker holds no data of the fit", call. = FALSE)
  # the passes of vemo_shards() begin: its arrays in pieces from here on
  if (op == "scale" && is.null(s$pieces)) s <- gee_arr_pieces(s)
  res <- if (is.null(s$pieces)) gee_par_op(s, op, a) else gee_par_pieces_op(s, op, a)
  if (!is.null(res$s)) gee_par_state[[key]] <- res$s
  res$value
}

# One operation of the fit's pass on engine arrays s: the value, and s
# itself when the operation changed it (NULL otherwise).  The workers and
# the chunks of vemo(data = chunks) run the same code.
gee_par_op <- function(s, op, a) {
  switch(op,
         # (the arrays come with 1 / w, which c / w is at c = 1)
         scale = if (identical(s$c_res %||% 1, a[[1L]])) list(value = TRUE)
                 else { s$vm <- a[[1L]] / s$w; s$c_res <- a[[1L]]; list(value = TRUE, s = s) },
         residuals = {
           out <- gee_shard_call(s, 1L, a[[1L]], a[[2L]], a[[3L]], 0, 2L)
           s$r <- out$resid
           s$e <- out$resid_raw
           # the exchangeable moments (free of the scale) in the same round trip
           v <- out$out
           if (a[[2L]] == corr_code[["exchangeable"]]) v <- c(v, gee_shard_call(s, 2L, a[[1L]], a[[2L]], 0, 0, 2L)$out)
           list(value = v, s = s)
         },
         moments = {
           k <- switch(as.character(a[[2L]]), "2" = 2L, "6" = , "11" = 2L * a[[3L]]^2, "9" = 2L * a[[3L]], 0L)
           list(value = gee_shard_call(s, 2L, a[[1L]], a[[2L]], 0, a[[3L]], k)$out)
         },
         estfun = list(value = gee_shard_call(s, 3L, a[[1L]], a[[2L]], 0, c(a[[3L]], a[[4L]]),
                                              3L * length(a[[4L]]))$out),
         terms = list(value = gee_shard_call(s, 4L, a[[1L]], a[[2L]], a[[3L]], a[[4L]],
                                             2L * s$p^2 + s$p + 2L)$out),
         stop("vemo: unknown worker operation ", op, call. = FALSE))
}

# An operation on a worker's pieces (gee_par_setup): their sums added in
# order, the largest position of the residuals' pass taken over all.
gee_par_pieces_op <- function(s, op, a) {
  vals <- vector("list", length(s$pieces))
  for (j in seq_along(s$pieces)) {
    res <- gee_par_op(s$pieces[[j]], op, a)
    if (!is.null(res$s)) s$pieces[[j]] <- res$s
    vals[[j]] <- res$value
  }
  value <- switch(op, scale = TRUE,
                  residuals = c(Reduce(`+`, lapply(vals, `[`, 1L)), max(vapply(vals, `[`, 1, 2L)),
                                Reduce(`+`, lapply(vals, `[`, -(1:2)))),
                  Reduce(`+`, vals))
  list(value = value, s = s)
}

# vemo_engine_shard on a worker's data (ops 1 to 4) or on no data (5 to 7).
# .C copies every array in and out: each operation is given only those it
# reads (src/host/gee_shard.h), the others as one number.
gee_shard_call <- function(s, op, family, code, beta, par, n_out) {
  rows <- op == 1L || op == 4L
  raw <- code == corr_code[["equicorrelation-raw"]]
  # the arrays with the lengths they have, whatever counts s keeps: the
  # routine refuses those that disagree with the counts
  a <- list(design = if (rows) s$x else 0, response = if (rows) s$y else 0, cluster_id = s$id,
            obs_time = s$time, var_mult = if (rows) s$vm else 0, offset = if (rows) s$off else 0,
            beta = as.double(beta),
            resid = if (op == 1L) double(s$n) else if (op == 2L || (op == 3L && !raw)) s$r else 0,
            resid_raw = if (raw && op == 1L) double(s$n) else if (raw && op == 3L) s$e else 0)
  .C("vemo_engine_shard", op = as.integer(op), n_obs = s$n, n_coef = s$p, design = a$design,
     response = a$response, cluster_id = a$cluster_id, obs_time = a$obs_time,
     var_mult = a$var_mult, offset = a$offset,
     family_code = as.integer(family), corr_code = as.integer(code), beta = a$beta,
     n_par = length(par), par = as.double(par), resid = a$resid, resid_raw = a$resid_raw,
     n_out = as.integer(n_out), out = double(n_out), n_arr = as.double(lengths(a, use.names = FALSE)), NAOK = TRUE,
     PACKAGE = "vemo")[c("out", "resid", "resid_raw")]
}

gee_master_call <- function(op, n, p, family, code, par, n_out) {
  s <- list(n = as.integer(n), p = as.integer(p), x = 0, y = 0, id = 0, time = 0, vm = 0, off = 0,
            r = 0, e = 0)
  gee_shard_call(s, op, family, code, 0, par, n_out)$out
}

# An operation on every worker, in worker order.
gee_par_call <- function(h, op, ...) {
  if (!is.null(h$stream)) return(gee_stream_call(h, op, ...))
  a <- list(h$key, op, ...)
  gee_par_exec(h, gee_par_run, function(i) a)
}

# The workers' calls go through the cluster functions' own messages
# (parallel's sendData and recvData, as vemo_mpi_cluster's nodes answer
# them): every worker is sent its call first, then each reply is waited for
# at most h$timeout seconds, which clusterCall() cannot do.  A worker that
# is lost or late ends the call at once (its reply, and those of the
# workers after it, are read by gee_par_release); a worker's error after
# all replies are in.  args_of(i): the arguments of worker i.
gee_par_exec <- function(h, fun, args_of) {
  k <- length(h$cl)
  for (i in seq_len(k)) {
    sent <- gee_par_send(h$cl[[i]], fun, args_of(i))
    if (inherits(sent, "error")) gee_par_fail(h, i, "lost", conditionMessage(sent))
  }
  out <- vector("list", k)
  bad <- 0L
  for (i in seq_len(k)) {
    r <- gee_par_recv(h$cl[[i]], h$timeout)
    if (r$status != "ok") gee_par_fail(h, i, r$status, r$message)
    v <- r$value
    if (inherits(v, "try-error") && !bad) bad <- i
    if (!is.null(v)) out[[i]] <- v
  }
  if (bad) gee_par_fail(h, bad, "error", trimws(as.character(out[[bad]])))
  out
}

# fun(args) sent to a worker without waiting; the error where it failed.
gee_par_send <- function(node, fun, args) {
  send <- get("sendData", envir = asNamespace("parallel"))
  msg <- list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = NULL), tag = NULL)
  tryCatch(send(node, msg), error = function(e) e)
}

# A worker's next reply: status "ok" and its value, "timeout" when none
# came within `timeout` seconds, "lost" when the connection failed.  Socket
# nodes are waited on with socketSelect, vemo_mpi_cluster's by probing;
# other nodes are read without a limit.
gee_par_recv <- function(node, timeout) {
  if (is.finite(timeout)) {
    ready <- if (inherits(node$con, "sockconn"))
      tryCatch(socketSelect(list(node$con), timeout = timeout), error = function(e) TRUE)  # read: the error
    else if (inherits(node, "vemo_mpi_node")) mpi_wait(node, timeout)
    else TRUE
    if (!isTRUE(ready)) return(list(status = "timeout"))
  }
  recv <- get("recvData", envir = asNamespace("parallel"))
  msg <- tryCatch(recv(node), error = function(e) e)
  if (inherits(msg, "error")) return(list(status = "lost", message = conditionMessage(msg)))
  if (!is.list(msg) || !identical(msg$type, "VALUE"))
    return(list(status = "lost", message = "the worker's reply is not one of the cluster's messages"))
  list(status = "ok", value = msg$value)
}

# fun(token, ...args) on every worker of h (nodes: those asked), whose value is a
# list that holds the token: the replies that come before it are those of
# calls a failure left unread, read here and discarded, so that no later
# call takes a stale reply for its own.  The replies' values, by worker.
gee_par_sync <- function(h, fun, token, nodes = seq_along(h$cl), fail = TRUE, args = list()) {
  out <- vector("list", length(h$cl))
  sent <- logical(length(h$cl))
  for (i in nodes) {
    got <- gee_par_send(h$cl[[i]], fun, c(list(token), args))
    sent[i] <- !inherits(got, "error")
    if (!sent[i] && fail) gee_par_fail(h, i, "lost", conditionMessage(got))
  }
  for (i in nodes[sent[nodes]]) repeat {
    r <- gee_par_recv(h$cl[[i]], h$timeout)
    if (r$status != "ok") {
      if (fail) gee_par_fail(h, i, r$status, r$message)
      h$state$bad <- union(h$state$bad, i)
      break
    }
    if (is.list(r$value) && identical(r$value$token, token)) {
      out[[i]] <- r$value
      break
    }
  }
  out
}

# A worker lost, late, or failing (status "lost", "timeout", "error"): the
# error that names it.  Lost and late workers are not asked again
# (gee_par_release); the replies the others still owe are read then.
gee_par_fail <- function(h, i, status, msg = "") {
  who <- gee_par_who(h, i)
  if (status == "error") arg_fail("vemo", "%s failed during the fit: %s", who, msg)
  h$state$bad <- union(h$state$bad, i)
  if (status == "timeout")
    arg_fail("vemo", paste0("%s has not answered within %g seconds (vemo_control(worker_timeout = )); ",
                            "the cluster cannot be used again: stop it and make a new one"), who, h$timeout)
  arg_fail("vemo", paste0("%s stopped during the fit (%s); the cluster cannot be used again: stop it ",
                          "and make a new one"), who, msg)
}

# "worker i of the cluster", with its host and process id once known.
gee_par_who <- function(h, i) {
  w <- h$who[[i]]
  if (is.null(w)) return(sprintf("worker %d of the cluster", i))
  sprintf("worker %d of the cluster (%s, pid %d)", i, w$host, as.integer(w$pid))
}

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
# cluster of every row (runs of equal values).  The sockets carry each
# worker's bytes one after the other, so a piece holds only what the worker
# cannot make itself, each array in the narrowest type that gives back its
# numbers exactly (gee_share); it is serialized once, in the machine's own
# byte order where every worker has it, and the workers build their arrays
# at the same time.  Pieces of a few megabytes are made and sent in memory
# the process has already (a whole share would be fresh pages).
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
  worker <- match(worker, unique(worker))  # no worker without clusters
  k <- max(worker)
  first <- starts[match(seq_len(k), worker)]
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
  xdr <- !h$native
  shares <- lapply(seq_len(k), function(i) {
    st <- starts[worker == i]
    pf <- gee_piece_firsts(st, most)
    pl <- c(pf[-1L] - 1L, last[i])
    by <- split(st, findInterval(st, pf))
    lapply(seq_along(pf), function(j)
      serialize(gee_share(Z, y, key, time, off, w, pf[j], pl[j], by[[j]], plain), NULL, xdr = xdr))
  })
  gee_par_exec(h, gee_par_store, function(i) list(shares[[i]], h$key))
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
gee_share <- function(Z, y, key, time, off, w, first, last, starts, plain) {
  rows <- first:last
  ks <- key[starts]
  nk <- length(ks)
  const <- plain$const
  vary <- which(is.na(const))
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
# cluster alone), from the clusters' first rows.
gee_piece_firsts <- function(starts, most) starts[!duplicated((starts - 1L) %/% most)]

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
  s[c("x", cols, "r", "e")] <- NULL
  s
}

gee_arr_whole <- function(s) {
  if (is.null(s$pieces)) return(s)
  for (k in c("y", "id", "time", "off", "w", "vm")) s[[k]] <- unlist(lapply(s$pieces, `[[`, k), use.names = FALSE)
  s$x <- do.call(rbind, lapply(s$pieces, `[[`, "x"))
  s$r <- s$e <- double(s$n)
  s$pieces <- NULL
  s
}

# The engine arrays of a piece (on the worker): the design with its
# constant columns, doubles.  The residuals' arrays come with the first pass
# (gee_par_op).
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

# The engine's root finder on the workers' estimating-function sums: the
# grid's points in one round trip, then one secant step a round trip; every
# point's value kept for the solver call.  As secant_solve_with and
# grid_minabs_with in src/gee/secant.h.  The result carries the evaluation
# (attribute "ev") and the grid's points and values ("grid") for the
# bracketing search.
gee_par_secant <- function(h, family, code, phi, lo, hi, n, step, tol, max_iter) {
  seen <- new.env(parent = emptyenv())
  key <- function(x) sprintf("%a", x)
  ev <- function(xs) {
    ks <- key(xs)
    new <- !duplicated(ks) & !vapply(ks, exists, logical(1), envir = seen, inherits = FALSE)
    if (any(new)) {
      tot <- matrix(Reduce(`+`, gee_par_call(h, "estfun", family, code, phi, xs[new])), 3L)
      for (j in seq_len(ncol(tot))) {
        v <- tot[, j]
        seen[[ks[new][j]]] <- if (code == corr_code[["markov"]]) c(v[1L], (phi + phi) * v[2L], v[3L])
                              else c(v[1L], 0, 0)
      }
    }
    lapply(ks, function(k) seen[[k]])
  }
  gstep <- (hi - lo) / n
  x0 <- 0
  xs <- u <- numeric(0)
  if (n >= 1) {
    xs <- numeric(n)
    x <- lo
    for (i in seq_len(n)) {
      xs[i] <- x
      x <- x + gstep
    }
    u <- vapply(ev(xs), `[`, numeric(1), 1L)
    b <- 100000
    for (i in seq_len(n)) if (isTRUE(abs(u[i]) < b)) {
      b <- abs(u[i])
      x0 <- xs[i]
    }
  }
  x1 <- x0 + step
  fx <- 100 * tol
  e <- c(0, 0, 0)
  steps <- 0L
  while (isTRUE(abs(x0 - x1) > tol) || isTRUE(abs(fx) > tol)) {
    if (max_iter < 1 || steps >= max_iter) break
    f0 <- ev(x0)[[1L]][1L]
    e <- ev(x1)[[1L]]
    fx <- e[1L]
    x2 <- x1 - (x1 - x0) * fx / (fx - f0)
    x0 <- x1
    x1 <- x2
    steps <- steps + 1L
  }
  structure(c(x1, e), ev = ev, grid = list(x = xs, u = u))
}

# The bracketing search of src/gee/root_bracket.h on the workers' sums, run
# after gee_par_secant (old: its result): the same points, the same choice
# and the same steps of Brent's method, the extra points in one round trip.
# Returns the column of the root taken, with attribute "report" as
# gee_root_report's (in the engine's units).
gee_par_bracket <- function(old, prev, tol, max_eval) {
  ev <- attr(old, "ev")
  u1 <- function(x) ev(x)[[1L]][1L]
  g <- attr(old, "grid")
  extra <- 1 - 10^-c(2.5, 3, 3.5, 4, 4.5, 5, 6, 7)
  ue <- vapply(ev(extra), `[`, numeric(1), 1L)
  scan <- function(x, u) {
    ok <- x > 0 & x < 1 & is.finite(u)
    x <- x[ok]
    u <- u[ok]
    o <- order(x)  # stable, as std::stable_sort
    x <- x[o]
    u <- u[o]
    first <- c(TRUE, x[-1L] != x[-length(x)])
    list(x = x[first], u = u[first])
  }
  changes <- function(p) if (length(p$x) < 2L) integer(0) else which((p$u[-length(p$u)] < 0) != (p$u[-1L] < 0))
  p <- scan(c(g$x, extra), c(g$u, ue))
  ch <- changes(p)
  x_old <- old[1L]
  if (!length(ch) && is.finite(x_old) && x_old > 0 && x_old < 1) {
    hh <- 1e-6 * min(x_old, 1 - x_old)
    ul <- u1(x_old - hh)
    uh <- u1(x_old + hh)
    if (is.finite(ul) && is.finite(uh) && (ul < 0) != (uh < 0)) {
      p <- scan(c(p$x, x_old - hh, x_old + hh), c(p$u, ul, uh))
      ch <- changes(p)
    }
  }
  roots <- numeric(length(ch))
  keep_at <- NA_integer_
  for (j in seq_along(ch)) {
    i <- ch[j]
    if (isTRUE(x_old > p$x[i] && x_old < p$x[i + 1L])) {
      keep_at <- j
      roots[j] <- x_old
    } else {
      roots[j] <- gee_brent_in(u1, p$x[i], p$x[i + 1L], u1(p$x[i]), u1(p$x[i + 1L]), tol, max_eval)
    }
  }
  pick <- gee_bracket_pick(p, ch, roots)
  k <- min(length(ch), gee_root_list_max)
  info <- c(0L, length(ch), if (!is.na(pick) && pick <= gee_root_list_max) pick else 0L, 0L,
            as.integer(p$u[ch[seq_len(k)]] < 0), integer(gee_root_list_max - k))
  out <- function(x, status) {
    info[1L] <- status
    e <- ev(x)[[1L]]
    structure(c(x, e), report = gee_root_report(c(roots[seq_len(k)], numeric(gee_root_list_max - k)), info))
  }
  if (!is.na(pick)) {
    if (identical(pick, keep_at)) {
      info[1L] <- 1L
      return(structure(as.numeric(old), report = gee_root_report(c(roots[seq_len(k)],
                                                                   numeric(gee_root_list_max - k)), info)))
    }
    return(out(roots[pick], 2L))
  }
  nz <- p$u[p$u != 0]
  info[4L] <- if (length(nz)) as.integer(sign(nz[1L])) else 0L
  if (is.finite(prev) && prev > 0 && prev < 1) return(out(prev, 3L))
  info[1L] <- 4L
  structure(c(NaN, 0, 0, 0), report = gee_root_report(numeric(gee_root_list_max), info))
}

# brent_in of src/gee/root_bracket.h, step for step.
gee_brent_in <- function(f, a, b, fa, fb, tol, max_eval) {
  c <- b
  fc <- fb
  d <- b - a
  e <- d
  for (it in seq_len(max_eval)) {
    if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
      c <- a; fc <- fa; d <- b - a; e <- d
    }
    if (abs(fc) < abs(fb)) {
      a <- b; b <- c; c <- a; fa <- fb; fb <- fc; fc <- fa
    }
    tol1 <- 2 * .Machine$double.eps * abs(b) + 0.5 * tol
    xm <- 0.5 * (c - b)
    if (abs(xm) <= tol1 || fb == 0) return(b)
    if (abs(e) >= tol1 && abs(fa) > abs(fb)) {
      s <- fb / fa
      if (a == c) {
        p <- 2 * xm * s
        q <- 1 - s
      } else {
        qa <- fa / fc
        r <- fb / fc
        p <- s * (2 * xm * qa * (qa - r) - (b - a) * (r - 1))
        q <- (qa - 1) * (r - 1) * (s - 1)
      }
      if (p > 0) q <- -q else p <- -p
      m1 <- 3 * xm * q - abs(tol1 * q)
      m2 <- abs(e * q)
      if (2 * p < min(m1, m2)) {
        e <- d; d <- p / q
      } else {
        d <- xm; e <- d
      }
    } else {
      d <- xm; e <- d
    }
    a <- b
    fa <- fb
    b <- if (abs(d) > tol1) b + d else b + (if (xm > 0) tol1 else -tol1)
    fb <- f(b)
    if (!is.finite(fb)) {
      b <- 0.5 * (a + c)
      fb <- f(b)
      if (!is.finite(fb)) return(b)
    }
  }
  b
}

# bracket_pick of src/gee/root_bracket.h: the - to + root of lowest
# criterion, U integrated by the trapezoid rule (NA: none).
gee_bracket_pick <- function(p, ch, roots) {
  best <- NA_integer_
  g <- 0
  g_best <- 0
  j <- 1L
  for (i in seq_len(length(p$x) - 1L)) {
    ax <- p$x[i]; au <- p$u[i]; bx <- p$x[i + 1L]; bu <- p$u[i + 1L]
    if (j <= length(ch) && ch[j] == i) {
      r <- roots[j]
      g_root <- g + 0.5 * au * (r - ax)
      if (au < 0 && (is.na(best) || g_root < g_best)) {
        best <- j
        g_best <- g_root
      }
      g <- g_root + 0.5 * bu * (bx - r)
      j <- j + 1L
    } else {
      g <- g + 0.5 * (au + bu) * (bx - ax)
    }
  }
  best
}

# The fit of gee_fit (src/gee/driver.cpp) with the workers' sums: the same
# steps in the same order, the result as gee_eng_call's.
gee_par_fit <- function(h, family, code, beta, maxit, tol, solver_tol, solver_maxit, grid,
                        grid_n, step, fix_scale, c_res, verbose, alpha0 = 0, root_search = 0L) {
  p <- h$p
  N <- h$n_obs
  raw <- code == corr_code[["equicorrelation-raw"]]
  total <- function(parts) Reduce(`+`, parts)
  gee_par_call(h, "scale", c_res)
  a <- 0
  alpha <- 0
  aux <- c(0, 0, 0)
  iter <- 0L
  fin <- NULL
  t0 <- prog_clock()
  tick <- if (is.null(h$stream)) prog_steps(maxit, "passes") else prog_none  # chunks: their own progress
  search <- root_search == 1L && corr_is_markov(code)
  prev_root <- NaN
  report <- NULL
  repeat {
    st <- gee_par_call(h, "residuals", family, code, beta)
    phi <- total(lapply(st, `[`, 1L)) / (N - p)
    if (fix_scale == 1L || raw) phi <- 1
    if (root_search == 2L) a <- c(alpha0[1L], 0, 0, 0)  # alpha held: no alpha step
    else if (corr_is_solver(code)) {
      a <- gee_par_secant(h, family, code, phi, grid[1L], grid[2L], grid_n, step, solver_tol,
                          solver_maxit)
      if (search) {
        a <- gee_par_bracket(a, prev_root, solver_tol, max(solver_maxit, 100L))
        report <- attr(a, "report")
        if (report$status %in% c("kept", "solved")) prev_root <- a[1L]
      }
      a <- as.numeric(a)
    } else if (code == corr_code[["exchangeable"]]) {
      s <- total(lapply(st, `[`, 3:4))  # the moments came with the residuals
      a <- s[1L] / (phi * (s[2L] - p))
    } else if (code == corr_code[["unstructured"]]) {
      top <- max(vapply(st, `[`, numeric(1), 2L))
      if (!(top < 46340)) arg_fail("vemo", "the unstructured estimate has too many times")
      dim <- 1L + as.integer(top)
      s <- total(gee_par_call(h, "moments", family, code, dim))
      a <- matrix(gee_master_call(6L, N, p, family, code, c(s, h$n_clusters), dim * dim), dim)
    } else if (code %in% corr_code[c("ar1", "unstructured-correlation")]) {
      # sums by lag or by pair of positions, over the pair scale sum r^2 / N
      # (the scale is estimated here: see gee_front_run)
      top <- max(vapply(st, `[`, numeric(1), 2L))
      if (!(top < 46340)) arg_fail("vemo", "the %s estimate has too many times", gee_corstr$name[code])
      dim <- 1L + as.integer(top)
      s <- total(gee_par_call(h, "moments", family, code, dim))
      sc <- total(lapply(st, `[`, 1L)) / N
      a <- if (code == corr_code[["ar1"]]) gee_master_call(7L, N, p, family, code, c(s, sc), 1L)
           else {
             k <- dim * dim
             S <- matrix(s[seq_len(k)], dim)
             C <- matrix(s[k + seq_len(k)], dim)
             a <- ifelse(C > 0, S / C / sc, 0)
             diag(a) <- 1
             a
           }
    } else if (code == corr_code[["fixed"]]) {
      a <- matrix(alpha0, round(sqrt(length(alpha0))))
    } else {
      a <- 0
    }
    alpha <- a[1L]
    if (code == corr_code[["markov-quadratic"]]) alpha <- 2 * alpha / (alpha * alpha + 1)
    if (code %in% corr_code[c("markov", "markov-gaussian", "equicorrelation")]) aux <- a[2:4]
    iter <- iter + 1L
    tm <- total(gee_par_call(h, "terms", family, code, beta, if (corr_is_matrix(code)) a else alpha))
    k <- 2L * p * p + p
    fin <- gee_master_call(5L, N, p, family, code, c(tm[seq_len(k)], phi, tm[k + 2L]),
                           p + 2L * p * p + 1L)
    delta <- fin[seq_len(p)]
    change <- max(abs(delta))
    beta <- beta + delta
    quad <- tm[k + 1L]
    if (!is.null(verbose)) verbose$report(iter, t0, change, if (corr_is_matrix(code)) NA_real_ else alpha, phi)
    tick(sprintf("pass %d", iter))
    if (!(isTRUE(change > tol) && iter < maxit)) break
  }
  res <- list(coefficients = beta, iterations = iter,
              alpha = if (corr_is_matrix(code)) a else alpha, scale = phi,
              naive_var = matrix(fin[p + seq_len(p * p)], p, p),
              robust_var = matrix(fin[p + p * p + seq_len(p * p)], p, p), aux = aux, quadform = quad,
              criterion = fin[p + 2L * p * p + 1L])
  if (!is.null(report)) res$roots <- report
  res
}
