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
  if (op == "piece") {
    # part g of `parts` of piece j of m of the share (gee_par_setup): the
    # piece with the first of its design's columns, then the others; the
    # state made with the first
    j <- a[[2L]]
    parts <- a[[4L]] %||% 1L
    g <- a[[5L]] %||% 1L
    s <- if (j == 1L && g == 1L) list(n = 0L, pieces = vector("list", a[[3L]])) else gee_par_state[[key]]
    open <- s$open
    if (is.null(s) || j > length(s$pieces) || !is.null(s$pieces[[j]]) ||
        (g == 1L && !is.null(open)) || (g > 1L && !identical(c(open$j, length(open$x)), c(j, g - 1L))))
      stop("vemo: a share's pieces came out of order", call. = FALSE)
    open <- if (g == 1L) list(j = j, sh = a[[1L]], x = list(a[[1L]]$x)) else { open$x[[g]] <- a[[1L]]; open }
    if (g < parts) {
      s$open <- open
    } else {
      sh <- open$sh
      if (parts > 1L) sh$x <- do.call(cbind, open$x)
      s$open <- NULL
      s$pieces[[j]] <- gee_share_arrays(sh)
      s$n <- s$n + s$pieces[[j]]$n
    }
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
# the chunks of vemo(data = chunks) run the same code.  s$work holds the
# residuals of the last residuals' pass (vemo_engine_shard's work arrays),
# which the moments, the estimating function and the same pass's terms read.
gee_par_op <- function(s, op, a) {
  switch(op,
         # (the arrays come with 1 / w, which c / w is at c = 1); the
         # residuals kept are of the multipliers before
         scale = if (identical(s$c_res %||% 1, a[[1L]])) list(value = TRUE)
                 else { s$vm <- a[[1L]] / s$w; s$c_res <- a[[1L]]; s$work <- NULL; list(value = TRUE, s = s) },
         residuals = {
           out <- gee_shard_call(s, 1L, a[[1L]], a[[2L]], a[[3L]], 0, 2L)
           s$work <- out$work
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
         # the terms take the pass's residuals from the work; the
         # quasi-likelihood (a[[5L]], by default) from the same means
         terms = {
           out <- gee_shard_call(s, 4L, a[[1L]], a[[2L]], a[[3L]], a[[4L]], 2L * s$p^2 + s$p + 2L)
           s$work <- out$work
           v <- out$out
           if (length(a) < 5L || isTRUE(a[[5L]])) v[length(v)] <- gee_shard_call(s, 8L, a[[1L]], a[[2L]], 0, 0, 1L)$out
           list(value = v, s = s)
         },
         # the quasi-likelihood of the last residuals' means
         quasi = list(value = gee_shard_call(s, 8L, a[[1L]], a[[2L]], 0, 0, 1L)$out),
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

# vemo_engine_shard on a worker's data (ops 1 to 4, 8) or on no data (5 to
# 7), through .Call: the arrays are read where they are, and the residuals
# stay in the work arrays s$work (made by the first call) between calls.
# Each operation is given only the arrays it reads, the others as one number.
# The result: list(out, work).
gee_shard_call <- function(s, op, family, code, beta, par, n_out) {
  rows <- op == 1L || op == 4L
  # the arrays with the lengths they have, whatever counts s keeps: the
  # routine refuses those that disagree with the counts
  out <- .Call("vemo_engine_shard", as.integer(op), as.integer(s$n), as.integer(s$p),
               if (rows) s$x else 0, if (rows || op == 8L) s$y else 0, s$id, s$time, if (rows) s$vm else 0,
               if (rows) s$off else 0, as.integer(family), as.integer(code), as.double(beta), as.double(par),
               s$work, as.integer(n_out), PACKAGE = "vemo")
  list(out = out[[1L]], work = out[[2L]])
}

gee_master_call <- function(op, n, p, family, code, par, n_out) {
  s <- list(n = as.integer(n), p = as.integer(p), x = 0, y = 0, id = 0, time = 0, vm = 0, off = 0)
  gee_shard_call(s, op, family, code, 0, par, n_out)$out
}

# An operation on every worker, in worker order.
gee_par_call <- function(h, op, ...) {
  if (!is.null(h$stream)) return(gee_stream_call(h, op, ...))
  a <- list(h$key, op, ...)
  gee_par_exec(h, gee_par_run, function(i) a)
}

# The workers' calls go as the cluster functions' own messages (EXEC out,
# VALUE back): a socket node's call written by gee_par_write, other nodes'
# through the sendData of parallel or snow, whichever made the node
# (gee_node_send): every worker is sent its call first, then each reply is
# waited for at most h$timeout seconds, which clusterCall() cannot do.  A worker that
# is lost or late ends the call at once (its reply, and those of the
# workers after it, are read by gee_par_release); a worker's error after
# all replies are in.  args_of(i): the arguments of worker i.
gee_par_exec <- function(h, fun, args_of) {
  k <- length(h$cl)
  for (i in seq_len(k)) {
    sent <- gee_par_write(h$cl[[i]], fun, args_of(i), !isTRUE(h$native))
    if (inherits(sent, "error")) gee_par_fail(h, i, "lost", conditionMessage(sent))
  }
  gee_par_collect(h, rep(1L, k))
}

# The replies of calls sent: counts[i] of worker i, read in order.  The
# values by worker (the last of each), after a worker's error once all
# replies are in.
gee_par_collect <- function(h, counts) {
  k <- length(h$cl)
  out <- vector("list", k)
  bad <- 0L
  for (i in seq_len(k)) for (m in seq_len(counts[i])) {
    r <- gee_par_recv(h$cl[[i]], h$timeout)
    if (r$status != "ok") gee_par_fail(h, i, r$status, r$message)
    v <- r$value
    if (inherits(v, "try-error") && !bad) bad <- i
    if (!is.null(v) && !inherits(out[[i]], "try-error")) out[[i]] <- v
  }
  if (bad) gee_par_fail(h, bad, "error", trimws(as.character(out[[bad]])))
  out
}

# Calls sent round by round, worker after worker, none waited for before
# all are sent (their replies read then): args_of(i, j) the arguments of
# worker i's call of round j, NULL for none.  Each call is made when its
# turn comes (what it carries need not all be in memory at once) and
# serialized once; on socket nodes its bytes are written as they are, so
# that a worker reads and runs one call while the next ones are made and
# written to the others.  The replies' values, by worker.
gee_par_stream <- function(h, fun, rounds, args_of) {
  k <- length(h$cl)
  sent <- integer(k)
  for (j in seq_len(rounds)) for (i in seq_len(k)) {
    a <- args_of(i, j)
    if (is.null(a)) next
    got <- gee_par_write(h$cl[[i]], fun, a, !isTRUE(h$native))
    if (inherits(got, "error")) gee_par_fail(h, i, "lost", conditionMessage(got))
    sent[i] <- sent[i] + 1L
  }
  gee_par_collect(h, sent)
}

# A call written to a socket node as the bytes of its message in one write,
# serialized once in the machine's own byte order (xdr: in XDR's, for
# workers of another, or not yet known); other nodes take it through their
# sendData.  The error where it failed.  (sendData serializes into the
# socket a few kilobytes at a time: the last bytes of a message then wait
# for the acknowledgement of the first, which the worker delays, some 40 ms
# a call.)
gee_par_write <- function(node, fun, args, xdr = FALSE) {
  if (!inherits(node$con, "sockconn")) return(gee_par_send(node, fun, args))
  msg <- list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = NULL), tag = NULL)
  # writeBin reports a socket it could not write to (a worker gone) with a
  # warning: a failure all the same
  tryCatch(writeBin(serialize(msg, NULL, xdr = xdr), node$con), error = function(e) e,
           warning = function(w) simpleError(conditionMessage(w)))
}

# fun(args) sent to a worker without waiting; the error where it failed.
gee_par_send <- function(node, fun, args) {
  msg <- list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = NULL), tag = NULL)
  tryCatch(gee_node_send(node, msg), error = function(e) e)
}

# A worker's next reply: status "ok" and its value, "timeout" when none
# came within `timeout` seconds, "lost" when the connection failed (the
# wait and the read: gee_node_wait, gee_node_recv).
gee_par_recv <- function(node, timeout) {
  if (is.finite(timeout) && !isTRUE(gee_node_wait(node, timeout))) return(list(status = "timeout"))
  msg <- tryCatch(gee_node_recv(node), error = function(e) e)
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
    got <- gee_par_write(h$cl[[i]], fun, c(list(token), args), !isTRUE(h$native))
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
