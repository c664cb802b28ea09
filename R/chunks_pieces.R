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
            time = as.double(time), off = pc$resp$offset[rows], w = w, vm = 1 / w, K = ord$n_clusters,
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
  for (k in c("y", "time", "off", "w", "vm"))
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
# means are valid; of every `every`-th row (1: all).
gee_arr_irls <- function(s, family, beta, sums = TRUE, every = 1L) {
  canonical <- (family$family == "binomial" && family$link == "logit") ||
    (family$family == "poisson" && family$link == "log")
  tryCatch({
    Z <- s$x; y <- s$y; w <- s$w; off <- s$off
    if (every > 1L) {
      rows <- seq.int(1L, s$n, by = every)
      Z <- Z[rows, , drop = FALSE]; y <- y[rows]; w <- w[rows]; off <- off[rows]
    }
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
