# Data in chunks or shards (R/chunks.R): the pieces from the master's side:
# reading the chunks pass after pass and checking that each pass sees the
# first one's rows, the survey of every piece, and the plan agreed from it
# (levels, times, standardization, start values).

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

# gee_front_irls() from the family's start (step_tol 0.1) or from beta, on
# sums; every: of every that many rows of each piece (1: all).
gee_held_irls <- function(src, family, step_tol = 0.1, maxit = 25L, beta = NULL, every = 1L) {
  exact <- family$family == "gaussian" && family$link == "identity"
  any_eta_valid <- exact || (family$family == "binomial" && family$link == "logit")
  for (it in seq_len(maxit)) {
    parts <- gee_src_map(src, "gee_arr_irls", family, beta, TRUE, every)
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
