# Data in chunks or shards (R/chunks.R): what every piece runs, in this
# process for chunks and on the workers for shards: its frame, survey,
# tally and engine arrays, and the sums over its arrays.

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
  fr <- gee_frame_relevel(front_frame("vemo", setup$call, setup$caller, setup$formula, d, setup$na.action),
                          plan$xlev)
  resp <- gee_piece_response(fr, setup$fam)
  ord <- if (resp$unit_w || any(resp$used)) gee_order(fr, resp, setup$code)
  list(fr = fr, resp = resp, ord = ord, tally = gee_piece_tally(nrow(d), fr, resp, ord, scale = is.null(plan)))
}

gee_frame_relevel <- function(fr, xlev) {
  for (v in names(xlev)) {
    x <- fr$frame[[v]]
    if (is.null(x)) next
    # an ordered factor stays ordered: its contrasts are those of the data in memory
    fr$frame[[v]] <- factor(as.character(x), levels = xlev[[v]], ordered = is.ordered(x))
  }
  fr
}

# A piece's frame (of gee_piece_frame(d, setup)) as gee_piece_frame(d,
# setup, plan) makes it under the levels xlev, without a second frame.
gee_piece_relevel <- function(pc, setup, xlev) {
  if (is.null(pc$fr)) return(pc)
  fr <- gee_frame_relevel(pc$fr, xlev)
  resp <- gee_piece_response(fr, setup$fam)
  ord <- if (resp$unit_w || any(resp$used)) gee_order(fr, resp, setup$code)
  list(fr = fr, resp = resp, ord = ord, tally = pc$tally)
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
gee_piece_survey <- function(d, setup) gee_piece_survey_of(gee_piece_frame(d, setup), d, setup)

# The same from the piece's frame (of gee_piece_frame(d, setup)).
gee_piece_survey_of <- function(pc, d, setup) {
  fr <- pc$fr
  ord <- pc$ord
  if (is.null(fr)) return(list(n = 0L, K = 0L, tally = pc$tally))
  vars <- names(fr$frame)[!grepl("^\\(.*\\)$", names(fr$frame))]
  lev <- list()
  base <- NULL
  for (v in vars) {
    x <- fr$frame[[v]]
    if (!is.factor(x) && !is.character(x)) next
    # the levels of every factor before the frame dropped those not used
    # (a second frame, made only where there is a factor)
    if (is.null(base) && is.factor(x)) base <- stats::model.frame(setup$formula, data = d, na.action = stats::na.pass)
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
  # (rows in order are all the frame's: no copy)
  y <- if (ord$in_order) pc$resp$y else pc$resp$y[rows]
  out[c("n", "K", "ids", "ymin", "ymax", "smin", "smax")] <-
    list(length(rows), ord$n_clusters, gee_piece_ids(fr, ord), min(y), max(y),
         min(ord$sizes), max(ord$sizes))
  rm(y)
  kind <- gee_corstr$times[setup$code]
  if (!(kind %in% c("index", "gap", "wave"))) return(out)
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
  # the clusters are runs of the engine order, numbered in it: their first
  # rows from the sizes
  sizes <- ord$sizes
  fr$id[ord$rows[cumsum(c(1L, sizes[-length(sizes)]))]]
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
  s <- gee_piece_raw(pc, setup, plan)
  if (is.null(s)) return(NULL)
  s$sizes <- NULL
  s$vm <- 1 / s$w
  gee_piece_ready(s, setup, plan)
}

# A piece's arrays before the plan's times, standardization and scaling:
# the design as the formula gives it; the times as the caller gave them
# where the engine's times need the plan (time_raw), else the engine's.
gee_piece_raw <- function(pc, setup, plan) {
  ord <- pc$ord
  if (is.null(ord)) return(NULL)
  fr <- pc$fr
  X <- front_model_matrix(fr$terms, fr$frame)
  if (!identical(colnames(X), plan$cnames %||% colnames(X)))
    arg_stop("vemo", "data", "gives pieces whose designs have different columns")
  rows <- ord$rows
  # (taken before the rows are put in order, which drops them)
  assign <- attr(X, "assign")
  contrasts <- attr(X, "contrasts")
  if (!ord$in_order) X <- X[rows, , drop = FALSE]
  time_raw <- gee_piece_time_raw(setup, fr)
  time <- if (time_raw) gee_piece_raw_times(fr, ord) else ord$tinfo$time
  resp <- pc$resp
  # rows in order are all the frame's: the response's vectors as they are
  if (!ord$in_order) resp[c("y", "w", "offset")] <- list(resp$y[rows], resp$w[rows], resp$offset[rows])
  list(n = length(rows), p = ncol(X), x = unname(X), y = resp$y, id = as.double(ord$key),
       time = as.double(time), time_raw = time_raw, off = resp$offset, w = resp$w,
       K = ord$n_clusters, sizes = ord$sizes, assign = assign, contrasts = contrasts, cnames = colnames(X))
}

# Whether the engine's times of a piece need the plan: the numbered times of
# the unstructured models, the Markov unit, ar1's waves of given times.
gee_piece_time_raw <- function(setup, fr) {
  kind <- gee_corstr$times[setup$code]
  kind %in% c("index", "gap") || (kind == "wave" && !is.null(fr$time))
}

# The plan's part of a piece's arrays: its engine times, then the
# standardization and y's scale once the plan has them.
gee_piece_ready <- function(s, setup, plan) {
  if (isTRUE(s$time_raw)) s$time <- gee_piece_plan_times(s$time, s$id, gee_corstr$times[setup$code], plan)
  s$time_raw <- NULL
  if (!is.null(plan$std)) s <- gee_arr_standardize(s, plan$std)
  if (!is.null(plan$y_scale)) s <- gee_arr_rescale(s, plan$y_scale)
  s
}

# The engine's times from the caller's (t, in engine order; key: the
# clusters) under the plan.
gee_piece_plan_times <- function(t, key, kind, plan) {
  if (kind == "index") return(match(t, plan$tvals) - 1)
  if (kind == "wave") return(gee_front_key_waves(t, key, plan$unit))
  # as gee_front_times, in the unit of all the pieces
  n <- length(t)
  starts <- c(TRUE, key[-1L] != key[-n])
  tt <- (t - t[starts][cumsum(starts)]) / plan$unit
  r <- round(tt)
  near <- tt != r & abs(tt - r) <= 1e-9 * pmax(1, abs(tt))
  if (any(near)) tt[near] <- r[near]
  tt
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
  for (k in c("y", "time", "off", "w", "vm"))
    s[[k]] <- unlist(lapply(parts, `[[`, k), use.names = FALSE)
  s$id <- unlist(lapply(seq_along(parts), function(i) parts[[i]]$id + ks[i]), use.names = FALSE)
  s$x <- do.call(rbind, lapply(parts, `[[`, "x"))
  s$n <- length(s$y)
  s$K <- ks[length(ks)]
  s
}

# A piece's sums for the standardization and (family given) the first step
# of the independence fit, each taken about the piece's own means (c0, y0)
# so that the master can move them to the means of all pieces without
# losing digits to a column's size (gee_held_std).
gee_arr_sums <- function(s, family = NULL) {
  X <- s$x
  n <- s$n
  p <- s$p
  cs <- .colSums(X, n, p)
  c0 <- cs / n
  ysum <- sum(s$y)
  y0 <- ysum / n
  # the columns of ones stand for the intercept only where the formula has none
  ones <- if (!(0L %in% s$assign))
    vapply(seq_len(p), function(j) X[1L, j] == 1 && all(X[, j] == 1), logical(1))
  dy <- s$y - y0
  out <- list(n = n, colsum = cs, ysum = ysum, minw = min(s$w), ones = ones,
              cnames = s$cnames, assign = s$assign, contrasts = s$contrasts,
              c0 = c0, y0 = y0, yy0 = sum(dy^2), sy0 = sum(dy))
  rm(dy)
  # the family's start before the centred design, so that the start's
  # vectors of the chunk's length are gone when it is made
  wz <- if (!is.null(family)) gee_arr_irls_wz(s, family, NULL)
  Xs <- X - rep_each(c0, n)
  rm(X)
  out$cc0 <- crossprod(Xs)
  out$s0 <- .colSums(Xs, n, p)
  if (!is.null(family)) {
    out$irls <- if (!wz$ok) list(ok = FALSE)
                else {
                  XW <- Xs * wz$W
                  list(ok = TRUE, A0 = crossprod(Xs, XW), u = .colSums(XW, n, p), sw = sum(wz$W),
                       b0 = crossprod(XW, wz$z), swz = sum(wz$W * wz$z))
                }
  }
  out
}

# The weights and working response of one step of gee_front_irls() on a
# piece at beta (NULL: the family's start), or (sums = FALSE) only whether
# beta's means are valid.
gee_arr_irls_wz <- function(s, family, beta, sums = TRUE) {
  if (is.null(beta) && sums) {
    wz <- gee_arr_start_wz(s, family)
    if (!is.null(wz)) return(wz)
  }
  canonical <- (family$family == "binomial" && family$link == "logit") ||
    (family$family == "poisson" && family$link == "log")
  tryCatch({
    y <- s$y; w <- s$w; off <- s$off
    if (is.null(beta)) {
      nobs <- length(y); weights <- w; etastart <- NULL; mustart <- NULL; n <- NULL
      eval(family$initialize)
      eta <- family$linkfun(mustart)
    } else {
      eta <- drop(s$x %*% beta) + off
    }
    mu <- family$linkinv(eta)
    if (!family$valideta(eta) || !family$validmu(c(min(mu), max(mu)))) return(list(ok = FALSE))
    if (!sums) return(list(ok = TRUE))
    me <- family$mu.eta(eta)
    if (min(me) == 0 || max(me) == 0) return(list(ok = FALSE))
    list(ok = TRUE, W = if (canonical) w * me else w * me^2 / family$variance(mu), z = eta - off + (y - mu) / me)
  }, error = function(e) list(ok = FALSE), warning = function(e) list(ok = FALSE))
}

# The same at the family's start for a 0/1 response of unit weights and no
# offset, where every row's numbers follow from its y alone: the start
# formed on the values the piece has and given to each row (the same bits,
# and the same checks, with two vectors of the piece's length where the
# family's code makes some ten).  NULL where that does not hold, or where
# the family or its link are not those of stats, whose functions work value
# by value.
gee_arr_start_wz <- function(s, family) {
  y <- s$y
  n <- length(y)
  if (n < 1000L || !is.double(y) || !gee_stock_family(family)) return(NULL)
  r <- range(y)
  if (!all(is.finite(r)) || r[1L] < 0 || r[2L] > 1 || !all(y == 0 | y == 1) || !all(s$w == 1) ||
      !all(s$off == 0))
    return(NULL)
  v <- if (r[1L] == r[2L]) r[1L] else c(0, 1)
  m <- length(v)
  wz <- gee_arr_irls_wz(list(y = v, w = rep(1, m), off = rep(0, m)), family, NULL)
  if (!wz$ok) return(wz)
  k <- if (m == 2L) y + 1 else rep.int(1L, n)
  list(ok = TRUE, W = wz$W[k], z = wz$z[k])
}

# Whether a family is one of stats' own with one of its links, unchanged.
gee_stock_family <- function(family) {
  fam <- family$family
  if (!is.character(fam) || length(fam) != 1L ||
      !(fam %in% c("binomial", "quasibinomial", "poisson", "quasipoisson", "gaussian"))) return(FALSE)
  ref <- tryCatch(get(fam, envir = asNamespace("stats"))(link = family$link), error = function(e) NULL)
  if (is.null(ref)) return(FALSE)
  same <- function(k) identical(family[[k]], ref[[k]], ignore.environment = TRUE)
  identical(family$initialize, ref$initialize) &&
    all(vapply(c("linkfun", "linkinv", "mu.eta", "variance", "valideta", "validmu"), same, NA))
}

# One step of gee_front_irls() on a piece: its share of Z'WZ and Z'Wz at
# beta, or (sums = FALSE) only whether beta's means are valid; of every
# `every`-th row (1: all).
gee_arr_irls <- function(s, family, beta, sums = TRUE, every = 1L) {
  if (every > 1L) {
    rows <- seq.int(1L, s$n, by = every)
    s <- list(n = length(rows), x = s$x[rows, , drop = FALSE], y = s$y[rows], w = s$w[rows], off = s$off[rows])
  }
  wz <- gee_arr_irls_wz(s, family, beta, sums)
  if (!wz$ok || !sums) return(wz["ok"])
  zw <- s$x * wz$W
  list(ok = TRUE, A = crossprod(s$x, zw), b = crossprod(zw, wz$z))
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
