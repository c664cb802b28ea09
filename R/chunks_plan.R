# Data in chunks or shards (R/chunks.R): the pieces from the master's side:
# reading the chunks pass after pass and checking that each pass sees the
# first one's rows, the survey of every piece, and the plan agreed from it
# (levels, times, standardization, start values).

# f(piece, i) for every chunk, in order.  The first pass (the survey) notes
# what each chunk holds; every later pass must read the same chunks again.
# take: f is given an environment that holds the piece as `d`, so that f
# can let the chunk go before it is done with what it made of it.
gee_chunk_each <- function(src, f, upto = Inf, take = FALSE) {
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
  box <- new.env(parent = emptyenv())
  repeat {
    box$d <- gen(reset = FALSE)
    if (is.null(box$d)) break
    i <- i + 1L
    # a source that does not end again is stopped at once
    if (!first && i > m)
      gee_chunk_other(env$pass, sprintf(paste0("it gave a chunk %d, and the first pass ended after %d chunks ",
                                               "(the function must return NULL after its last chunk)"), i, m))
    out[i] <- list(if (take) f(box, i) else f(box$d, i))
    box$d <- NULL
    tick()
    if (i >= upto) return(out)  # the chunks after it are not wanted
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

# f(s, i) on the engine arrays s of every chunk i that has some, in order:
# from the cache where the fit keeps one, else read and framed again.
gee_chunk_map <- function(src, f) {
  env <- src$env
  cache <- env$cache
  if (is.null(cache))
    return(gee_chunk_each(src, function(d, i) {
      s <- gee_chunk_arrays(src, d, i)
      out <- if (!is.null(s)) f(s, i)
      rm(s)
      gee_chunk_collect(env, nrow(d))
      out
    }))
  env$pass <- env$pass + 1L
  m <- length(env$tally)
  tick <- prog_steps(m, "chunks")
  out <- vector("list", m)
  for (i in seq_len(m)) {
    s <- gee_cache_get(cache, i, src$setup, env$plan)
    if (!is.null(s)) out[i] <- list(f(s, i))
    rm(s)
    gee_chunk_collect(env, env$tally[[i]][["rows"]])
    tick()
  }
  out
}

# After each chunk of a pass, once 10^5 rows have gone by since the last:
# a collection of the young objects, which frees the chunks' arrays and the
# engine's work arrays of them at once.  The work arrays are the compiled
# core's, which R does not count, so that R alone would wait for several
# chunks' of them (a peak of some 150 MB more at 10^6 rows a chunk); a young
# collection takes about a millisecond, which small chunks would pay often.
gee_chunk_collect <- function(env, rows) {
  env$rows_since <- (env$rows_since %||% 0) + rows
  if (env$rows_since < 1e5) return(invisible(NULL))
  env$rows_since <- 0
  invisible(gc(full = FALSE))
}

# fname on the engine arrays of every piece: the chunks' results, or each
# worker's.
gee_src_map <- function(src, fname, ...) {
  a <- list(...)
  if (src$kind == "chunks") {
    f <- get(fname, envir = topenv(), mode = "function")
    return(Filter(Negate(is.null), gee_chunk_map(src, function(s, i) do.call(f, c(list(s), a)))))
  }
  Filter(Negate(is.null), gee_par_call(src$h, "map", fname, a))
}

gee_src_total <- function(parts, k) Reduce(`+`, lapply(parts, `[[`, k))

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
    env <- src$env
    cache <- env$cache
    # the first pass also makes each chunk's arrays under its own levels,
    # their sums and (start) the first step of the start, and keeps the
    # arrays in the cache; gee_src_first() redoes the chunks whose levels
    # are not the plan's
    env$sums <- list()
    env$lev <- list()
    sv <- gee_chunk_each(src, function(box, i) {
      d <- box$d
      box$d <- NULL
      pc <- gee_piece_frame(d, src$setup)
      sv <- gee_piece_survey_of(pc, d, src$setup)
      rm(d)  # what the arrays need of it the frame holds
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
      lev <- if (sv$n > 0L) gee_plan_xlev(list(sv)) else list()
      # a factor of one level here has no design of its own: the plan's comes
      # with gee_src_first()
      alone <- any(lengths(lev) < 2L)
      if (length(lev) && !alone) pc <- gee_piece_relevel(pc, src$setup, lev)
      s <- if (!alone) gee_piece_raw(pc, src$setup, NULL)
      rm(pc)
      env$lev[i] <- list(if (alone) NA else lev)
      if (!is.null(cache)) gee_cache_put(cache, i, s)
      # (the sums take neither the clusters nor the times)
      if (!is.null(s)) s[c("id", "time")] <- list(NULL)
      env$sums[i] <- list(if (!is.null(s)) gee_arr_sums(s, src$irls_family))
      rm(s)
      gee_chunk_collect(env, tally[[i]][["rows"]])
      sv
    }, take = TRUE)
    seen$end()
    src$env$tally <- tally
    if (!is.null(cache) && isTRUE(src$verbose))
      cat(sprintf("vemo: the cache of the chunks' arrays: %d chunks, %.1f MB in %s\n", length(tally),
                  gee_cache_mb(cache), cache$dir))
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

# The levels agreed from the surveys sv: of strings sorted, of factors in
# their order.
gee_plan_xlev <- function(sv) {
  xlev <- list()
  for (v in unique(unlist(lapply(sv, function(x) names(x$lev))))) {
    ls <- lapply(sv, function(x) x$lev[[v]])
    ls <- Filter(Negate(is.null), ls)
    used <- unique(unlist(lapply(ls, `[[`, "used")))
    xlev[[v]] <- if (all(vapply(ls, `[[`, NA, "char"))) sort(used)
                 else { all <- unique(unlist(lapply(ls, `[[`, "all"))); c(all[all %in% used], setdiff(used, all)) }
  }
  xlev
}

# The sums of every piece (gee_arr_sums) under the plan.  Chunks: those of
# the first pass, where a chunk's own levels are the plan's; the others
# are read again (one pass that frames only them), and their arrays
# replace those of the cache.  Shards: from the workers' arrays.
gee_src_first <- function(src, plan) {
  if (src$kind != "chunks") return(gee_src_map(src, "gee_arr_sums", src$irls_family))
  env <- src$env
  same <- function(lev) is.list(lev) && all(vapply(names(lev), function(v) identical(lev[[v]], plan$xlev[[v]]), NA))
  redo <- which(!vapply(env$lev, same, NA))
  if (length(redo)) {
    env$plan <- plan
    cached <- !is.null(env$cache)
    gee_chunk_each(src, function(d, i) {
      # (without the cache every pass checks every chunk against the first)
      if (cached && !(i %in% redo)) return(NULL)
      pc <- gee_piece_frame(d, src$setup, plan)
      gee_chunk_same(src, i, pc$tally)
      if (!(i %in% redo)) return(NULL)
      s <- gee_piece_raw(pc, src$setup, plan)
      env$sums[i] <- list(if (!is.null(s)) gee_arr_sums(s, src$irls_family))
      if (!is.null(env$cache)) gee_cache_put(env$cache, i, s)
      NULL
    }, upto = if (cached) max(redo) else Inf)
  }
  sums <- Filter(Negate(is.null), env$sums)
  env$sums <- NULL
  env$lev <- NULL
  sums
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
  xlev <- gee_plan_xlev(sv)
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
# gee_front_rank(), from the pieces' sums s1 (gee_arr_sums).  With rank
# deficient designs the columns are chosen from Z'Z (the pieces' rows are
# not at hand for a QR decomposition).  Each piece's cross-products about
# its own means are moved to the centre c: sum (x - c)(x - c)' =
# sum (x - c0)(x - c0)' - d s0' - s0 d' + n d d', with d = c - c0 and s0 the
# piece's sum of x - c0; so is the first step of the start (irls1: Z'WZ and
# Z'Wz of the standardized design at the family's start).
gee_held_std <- function(s1, plan, ctl) {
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
  # A about c0 moved by d, where m is the sum (weighted: of total weight w) of x - c0
  moved <- function(A, m, w, d) A - outer(d, m) - outer(m, d) + w * outer(d, d)
  cc_at <- function(c) Reduce(`+`, lapply(s1, function(x) moved(x$cc0, x$s0, x$n, c - x$c0)))
  cc <- cc_at(ctr)
  if (on) {
    s <- sqrt(diag(cc) / n)
    ok <- seq_len(p) %in% cols & is.finite(s) & s > 0
    back <- !ok & ctr != 0  # constant or unscalable columns stay as they are
    ctr[!ok] <- 0
    scl[ok] <- s[ok]
    if (any(back)) cc <- cc_at(ctr)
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
  irls1 <- NULL
  if (!is.null(s1[[1L]]$irls)) {
    irls1 <- list(ok = all(vapply(s1, function(x) x$irls$ok, NA)))
    if (irls1$ok) {
      A <- Reduce(`+`, lapply(s1, function(x) moved(x$irls$A0, x$irls$u, x$irls$sw, ctr - x$c0)))
      b <- Reduce(`+`, lapply(s1, function(x) drop(x$irls$b0) - (ctr - x$c0) * x$irls$swz))
      irls1$A <- (A / outer(scl, scl))[keep, keep, drop = FALSE]
      irls1$b <- (b / scl)[keep]
    }
  }
  ssy <- Reduce(`+`, lapply(s1, function(x) {
    e <- ybar - x$y0
    x$yy0 - 2 * e * x$sy0 + x$n * e^2
  }))
  list(std = list(keep = keep, ctr = ctr[keep], scl = scl[keep], on = on), M = M, cnames = cn, p = p,
       icpt = icpt, contrasts = s1[[1L]]$contrasts, minw = min(vapply(s1, `[[`, 1, "minw")),
       ybar = ybar, sd_y = sqrt(ssy / n), irls1 = irls1)
}

# gee_front_irls() from the family's start (step_tol 0.1) or from beta, on
# sums; every: of every that many rows of each piece (1: all); first: the
# first step's sums from the family's start where the pass of the
# standardization gave them.
gee_held_irls <- function(src, family, step_tol = 0.1, maxit = 25L, beta = NULL, every = 1L, first = NULL) {
  exact <- family$family == "gaussian" && family$link == "identity"
  any_eta_valid <- exact || (family$family == "binomial" && family$link == "logit")
  for (it in seq_len(maxit)) {
    parts <- if (it == 1L && !is.null(first) && is.null(beta) && every == 1L) list(first)
             else gee_src_map(src, "gee_arr_irls", family, beta, TRUE, every)
    if (!all(vapply(parts, `[[`, NA, "ok"))) return(NULL)
    R <- tryCatch(chol(gee_src_total(parts, "A")), error = function(e) NULL)
    if (is.null(R)) return(NULL)
    b_new <- drop(backsolve(R, forwardsolve(R, gee_src_total(parts, "b"), upper.tri = TRUE,
                                            transpose = TRUE)))
    if (!all(is.finite(b_new))) return(NULL)
    done <- exact || (!is.null(beta) && max(abs(b_new - beta)) <= step_tol)
    beta <- b_new
    if (done) {
      if (!any_eta_valid && !all(vapply(gee_src_map(src, "gee_arr_irls", family, beta, FALSE, every), `[[`, NA,
                                        "ok")))
        return(NULL)
      return(unname(beta))
    }
  }
  NULL
}
