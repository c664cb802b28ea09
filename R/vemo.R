# vemo(): marginal regression for clustered responses by generalized
# estimating equations, from a formula.  The work is done by the engine
# (vemo_engine_fit); this file turns a formula, a data frame and the usual
# modelling arguments into the engine's sorted, checked arrays, and the
# engine's results back into a fit in the caller's terms and row order.

gee_front_stop <- function(arg, what) {
  stop(sprintf("vemo: argument '%s' %s", arg, what), call. = FALSE)
}

# Working correlations: name, engine code, short description (print).
gee_front_corstr <- data.frame(
  name = c("independence", "exchangeable", "markov", "markov-gaussian", "markov-quadratic",
           "unstructured", "equicorrelation", "equicorrelation-raw"),
  code = 1:8,
  label = c("independence",
            "exchangeable (moment estimate)",
            "Markov alpha^|t_j - t_k| (least-squares one-step predictions)",
            "Markov alpha^|t_j - t_k| (Gaussian pseudo-likelihood of one-step predictions)",
            "Markov alpha^|t_j - t_k| (minimum quadratic form of one-step predictions)",
            "unstructured",
            "equicorrelation (estimating equation, Pearson residuals)",
            "equicorrelation (estimating equation, raw residuals, scale 1)"),
  stringsAsFactors = FALSE)

gee_front_corstr_code <- function(corstr) {
  tab <- gee_front_corstr
  if (is.numeric(corstr) && length(corstr) == 1L && !is.na(corstr)) {
    if (corstr %in% tab$code) return(as.integer(corstr))
    gee_front_stop("corstr", sprintf("must be one of the codes 1 to 8, not %s", format(corstr)))
  }
  if (!is.character(corstr) || length(corstr) != 1L || is.na(corstr))
    gee_front_stop("corstr", "must be a single name or code of a working correlation")
  key <- tolower(corstr)
  if (key == "ar1") key <- "markov"
  hit <- pmatch(key, tab$name)
  if (is.na(hit))
    gee_front_stop("corstr", sprintf("'%s' is not a working correlation; use one of %s (or codes 1 to 8)",
                                     corstr, paste(sprintf("\"%s\"", tab$name), collapse = ", ")))
  tab$code[hit]
}

# The four families of the engine, given as a family object, a family
# function or a name.
gee_front_family <- function(family) {
  if (is.character(family) && length(family) == 1L && !is.na(family)) {
    fun <- switch(family, gaussian = gaussian, binomial = binomial, poisson = poisson,
                  Gamma = Gamma, gamma = Gamma, NULL)
    if (is.null(fun))
      gee_front_stop("family", sprintf("names the family %s, which is not available; use gaussian, binomial, poisson or Gamma",
                                       family))
    family <- fun
  }
  if (is.function(family)) family <- tryCatch(family(), error = function(e) NULL)
  if (!inherits(family, "family"))
    gee_front_stop("family", "must be a family object such as binomial() or the name of one")
  links <- c(gaussian = "identity", binomial = "logit", poisson = "log", Gamma = "inverse")
  code <- match(family$family, names(links))
  if (is.na(code))
    gee_front_stop("family", sprintf("names the family %s, which is not available; use gaussian, binomial, poisson or Gamma",
                                     family$family))
  if (!identical(family$link, links[[code]]))
    gee_front_stop("family", sprintf("has the link %s, which is not available for the %s family; only %s is",
                                     family$link, family$family, links[[code]]))
  list(family = family, code = code)
}

# Evaluates one of the data-bound arguments (id, time, weights, offset) the
# way model.frame does: in data first, then the formula's environment, then
# the caller's frame.  A single string naming a column of data picks it.
gee_front_fetch <- function(expr, arg, data, env, caller, n_ref) {
  if (is.null(expr)) return(NULL)
  val <- tryCatch(eval(expr, data, env), error = function(e) {
    tryCatch(eval(expr, data, caller), error = function(e2)
      gee_front_stop(arg, sprintf("could not be evaluated: %s", conditionMessage(e))))
  })
  if (is.character(val) && length(val) == 1L && n_ref != 1L && !is.null(names(data)) &&
      val %in% names(data))
    val <- data[[val]]
  if (is.null(val)) return(NULL)
  if (!is.atomic(val) || !is.null(dim(val)) && length(dim(val)) > 1L && ncol(val) != 1L)
    gee_front_stop(arg, "must be a vector (or the name of a column of data)")
  if (length(val) != n_ref)
    gee_front_stop(arg, sprintf("must have one value per row of the data (%d), not %d",
                                n_ref, length(val)))
  if (!is.null(dim(val))) val <- drop(val)
  val
}

gee_front_numeric <- function(v, arg) {
  if (is.null(v)) return(NULL)
  if (inherits(v, c("Date", "POSIXt", "difftime"))) v <- as.numeric(v)
  if (!is.numeric(v) || is.factor(v)) gee_front_stop(arg, "must be numeric")
  as.double(v)
}

# Centring and scaling of the design: Z = X M with M invertible, so the fit
# on Z is the same model.  With an intercept column every other non-constant
# column is centred and scaled; without one columns are only scaled
# (centring would change the model).  beta = M beta_z and
# cov(beta) = M cov(beta_z) M'.  Z is formed as (x - centre) / scale, the
# most accurate way to compute X M, a whole matrix at a time (column by
# column, every column read and written would cost a copy and an index
# vector of the data's length).  Also returns Z'Z, which the rank check
# takes.  icpt: the intercept column, if known (0: looked for).
gee_front_std <- function(X, on = TRUE, icpt = 0L) {
  p <- ncol(X)
  n <- nrow(X)
  ctr <- rep(0, p)
  scl <- rep(1, p)
  if (!icpt) {
    # the first element settles most columns without a pass over them
    ones <- which(vapply(seq_len(p), function(j) X[1L, j] == 1 && all(X[, j] == 1), logical(1)))
    icpt <- if (length(ones)) ones[1L] else 0L
  }
  cn <- colnames(X)
  if (on) {
    cols <- setdiff(seq_len(p), icpt)
    if (icpt) ctr[cols] <- .colSums(X, n, p)[cols] / n
    Z <- X - rep(ctr, each = n)
    cc <- crossprod(Z)
    s <- sqrt(diag(cc) / n)
    ok <- seq_len(p) %in% cols & is.finite(s) & s > 0
    ctr[!ok] <- 0
    scl[ok] <- s[ok]
    if (any(!ok & seq_len(p) %in% cols)) {  # constant or unscalable columns stay as they are
      Z <- X - rep(ctr, each = n)
      cc <- crossprod(Z)
    }
    Z <- Z / rep(scl, each = n)
    zz <- cc / outer(scl, scl)
  } else {
    Z <- X
    zz <- crossprod(X)
  }
  # the engine's copy, without row names: every further copy of the design
  # would copy them too, at a cost above that of the numbers
  dimnames(Z) <- list(NULL, cn)
  M <- diag(1 / scl, p)
  if (icpt) M[icpt, ] <- M[icpt, ] - ctr / scl
  if (icpt) M[icpt, icpt] <- 1
  list(Z = Z, M = M, zz = zz)
}

# Columns of the standardized design Z kept for the fit: those of a QR
# decomposition with tolerance 1e-7.  When Z'Z is well conditioned that
# decomposition keeps every column, so the p x p cross-product, much cheaper
# than the QR of all rows, settles the common case.
gee_front_rank <- function(Z, zz = crossprod(Z)) {
  p <- ncol(Z)
  ev <- tryCatch(eigen(zz, symmetric = TRUE, only.values = TRUE)$values,
                 error = function(e) NA_real_)
  if (all(is.finite(ev)) && min(ev) > 1e-6 * max(ev)) return(seq_len(p))
  qrz <- qr(Z, tol = 1e-7)
  sort(qrz$pivot[seq_len(qrz$rank)])
}

# Start values: steps of the independence fit, iteratively reweighted least
# squares started as glm.fit starts (the family's initialize) or from `beta`,
# with the weighted normal equations solved by Cholesky, far cheaper than a
# QR of every row.  The engine iterates to its own tolerance from there, so
# the start need only be close: the steps stop once they move the
# standardized coefficients (on the scale of the linear predictor) by at most
# `step_tol`, which leaves an error of about its square; `steps` caps them.
# Returns NULL on anything unusual (an invalid mean, a singular system, no
# settling).
gee_front_irls <- function(Z, y, w, off, family, beta = NULL, step_tol = 0.1, maxit = 25L) {
  exact <- family$family == "gaussian" && family$link == "identity"
  # Each step makes several vectors of the data's length; these spare a few.
  # The four families' validmu conditions are ranges (finite, above 0,
  # below 1), which hold for every mean when they hold for the smallest and
  # the largest; and their d mu / d eta keep one sign, so a zero is the
  # smallest or the largest.
  valid_mu <- function(mu) family$validmu(c(min(mu), max(mu)))
  has_off <- any(off != 0)
  # With the canonical logit and log links d mu / d eta is V(mu), so the
  # working weights w (d mu / d eta)^2 / V(mu) are w d mu / d eta (up to
  # rounding, which a start can carry).
  logit <- family$family == "binomial" && family$link == "logit"
  canonical <- logit || (family$family == "poisson" && family$link == "log")
  # The logit's inverse keeps every mean strictly inside (0, 1) and the
  # identity accepts any: the last step's means need not be formed to be
  # checked.
  any_eta_valid <- logit || exact
  tryCatch({
    if (is.null(beta)) {
      nobs <- length(y); weights <- w; etastart <- NULL; mustart <- NULL; n <- NULL
      eval(family$initialize)
      eta <- family$linkfun(mustart)
    } else {
      eta <- drop(Z %*% beta)
      if (has_off) eta <- eta + off
    }
    mu <- family$linkinv(eta)
    if (!family$valideta(eta) || !valid_mu(mu)) stop("invalid start")
    for (it in seq_len(maxit)) {
      me <- family$mu.eta(eta)
      if (min(me) == 0 || max(me) == 0) stop("zero derivative")
      z <- (if (has_off) eta - off else eta) + (y - mu) / me
      zw <- Z * (if (canonical) w * me else w * me^2 / family$variance(mu))
      R <- chol(crossprod(Z, zw))
      b_new <- drop(backsolve(R, forwardsolve(R, crossprod(zw, z), upper.tri = TRUE,
                                              transpose = TRUE)))
      if (!all(is.finite(b_new))) stop("invalid step")
      done <- exact || (!is.null(beta) && max(abs(b_new - beta)) <= step_tol)
      beta <- b_new
      if (done && any_eta_valid) break
      eta <- drop(Z %*% b_new)
      if (has_off) eta <- eta + off
      mu <- family$linkinv(eta)
      if (!family$valideta(eta) || !valid_mu(mu)) stop("invalid step")
      if (done) break
      if (it == maxit) stop("no settling")
    }
    unname(beta)
  }, error = function(e) NULL, warning = function(e) NULL)
}

# On many rows the steps start from the fit to an evenly spread tenth of
# them (at least 10^4 rows), which is close enough that one step on all
# rows settles.  With coarse = TRUE that fit itself is returned: for the
# working correlations whose passes are cheap, one more pass of the engine
# costs less than the step on all rows.  Failing that, the steps on all
# rows, then glm.fit itself, which halves steps and handles what the lean
# steps refuse.  The result records whether it is the coarse start.
gee_front_start <- function(Z, y, w, off, family, coarse = FALSE) {
  n <- length(y)
  b_sub <- NULL
  if (n >= 1e5) {
    sub <- seq.int(1L, n, by = 10L)
    b_sub <- gee_front_irls(Z[sub, , drop = FALSE], y[sub], w[sub], off[sub], family,
                            step_tol = 1e-2)
    if (coarse && !is.null(b_sub)) return(structure(b_sub, coarse = TRUE))
  }
  b <- if (!is.null(b_sub)) gee_front_irls(Z, y, w, off, family, beta = b_sub)
  if (is.null(b)) b <- gee_front_irls(Z, y, w, off, family)
  if (!is.null(b)) return(b)
  gf <- tryCatch(suppressWarnings(stats::glm.fit(Z, y, weights = w, offset = off,
                                                 family = family)),
                 error = function(e) NULL)
  if (is.null(gf)) NULL else unname(gf$coefficients)
}

# Rows of each cluster made adjacent (clusters in the order of the sorted
# identifiers, or of the levels of a factor), ordered by time within a
# cluster when times are given, ties and no times keeping the caller's order.
gee_front_order <- function(id, time) {
  n <- length(id)
  if (is.integer(id) && !is.object(id) && n > 1L && !is.unsorted(id) && id[1L] > -.Machine$integer.max &&
      as.double(id[n]) - id[1L] < 2 * n) {
    # sorted integers over a range of the order of n (the usual case): the
    # counts of every value give the clusters, in order, without a pass that
    # compares neighbours (which would make several vectors of length n)
    lo <- id[1L] - 1L
    cnt <- tabulate(id - lo, id[n] - lo)
    has <- cnt > 0L
    lev <- which(has) + lo
    key <- rep.int(seq_along(lev), cnt[has])
    ord <- if (is.null(time)) seq_len(n) else order(key, time, seq_len(n))
    return(list(order = ord, cluster = key, levels = lev, identity = is.null(time)))
  }
  if (is.numeric(id) && n > 1L && !is.unsorted(id)) {
    # identifiers already in order: the runs are the clusters, and the first
    # of each run is its level
    starts <- c(TRUE, id[seq.int(2L, n)] != id[seq_len(n - 1L)])
    key <- cumsum(starts)
    lev <- id[starts]
    ord <- if (is.null(time)) seq_len(n) else order(key, time, seq_len(n))
    return(list(order = ord, cluster = key, levels = lev, identity = is.null(time)))
  }
  lev <- if (is.factor(id)) levels(droplevels(id)) else sort(unique(id))
  key <- match(if (is.factor(id)) as.character(id) else id, lev)
  # rows already grouped in order (the usual case) keep their order
  identity <- is.null(time) && !is.unsorted(key)
  ord <- if (identity) seq_along(key)
         else if (is.null(time)) order(key, seq_along(key))
         else order(key, time, seq_along(key))
  # identity: ord is known to be 1, 2, ..., n (comparing would expand it)
  list(order = ord, cluster = key, levels = lev, identity = identity)
}

# Times handed to the engine, per model.  `key` and `time` are in engine row
# order; returns the engine's time vector and, for Markov models, the unit.
gee_front_times <- function(code, key, time, levels) {
  n <- length(key)
  pos <- sequence(tabulate(key, length(levels))) - 1
  if (code %in% c(1L, 2L, 7L, 8L)) return(list(time = pos, unit = NA_real_))
  starts <- c(TRUE, key[-1L] != key[-n])
  t <- if (is.null(time)) pos else time
  gap <- c(NA, diff(t))
  gap[starts] <- NA
  if (any(gap == 0, na.rm = TRUE)) {
    k <- levels[key[which(gap == 0)[1L]]]
    gee_front_stop("time", sprintf("has repeated values within a cluster (id %s); the %s working correlation cannot take them",
                                   format(k), gee_front_corstr$name[code]))
  }
  if (code == 6L) {
    vals <- sort(unique(t))
    if (length(vals) > 46340L)
      gee_front_stop("time", sprintf("has %d distinct values; the unstructured working correlation takes at most 46340",
                                     length(vals)))
    return(list(time = match(t, vals) - 1, unit = NA_real_, values = vals))
  }
  # Markov: time in units of the smallest within-cluster gap, measured from
  # the cluster's first time so that differences are formed exactly.
  unit <- if (any(!is.na(gap))) min(gap, na.rm = TRUE) else 1
  first <- t[starts][cumsum(starts)]
  list(time = (t - first) / unit, unit = unit)
}

vemo <- function(formula, data, id, time = NULL, family = gaussian, corstr = "independence",
                 weights = NULL, offset = NULL, subset, na.action, scale.fix = FALSE,
                 start = NULL, control = vemo_control()) {
  cl <- match.call()
  caller <- parent.frame()

  # --- arguments that need no data -------------------------------------
  if (missing(formula)) gee_front_stop("formula", "is missing")
  if (is.character(formula) && length(formula) == 1L)
    formula <- tryCatch(stats::as.formula(formula, env = caller), error = function(e) NULL)
  if (!inherits(formula, "formula") || length(formula) != 3L)
    gee_front_stop("formula", "must be a two-sided model formula such as y ~ x")
  fam <- gee_front_family(family)
  code <- gee_front_corstr_code(corstr)
  if (!is.logical(scale.fix) || length(scale.fix) != 1L || is.na(scale.fix))
    gee_front_stop("scale.fix", "must be TRUE or FALSE")
  ctl <- gee_front_control(control)
  if (missing(id)) gee_front_stop("id", "is missing: give the column of data that identifies the clusters")

  # --- data and the model frame ----------------------------------------
  env <- environment(formula)
  if (is.null(env)) env <- caller
  if (missing(data)) {
    data <- env
  } else if (is.matrix(data)) {
    data <- as.data.frame(data)
  } else if (!is.data.frame(data) && !is.list(data) && !is.environment(data)) {
    gee_front_stop("data", "must be a data frame")
  }
  if (is.data.frame(data) && nrow(data) == 0L) gee_front_stop("data", "has no rows")
  base <- tryCatch(stats::model.frame(formula, data = data, na.action = stats::na.pass),
                   error = function(e) gee_front_stop("formula", sprintf("cannot be evaluated: %s",
                                                                        conditionMessage(e))))
  n_ref <- nrow(base)
  if (n_ref == 0L) gee_front_stop("data", "has no rows")
  if (is.data.frame(data) && n_ref != nrow(data))
    gee_front_stop("formula", "refers to variables whose length differs from the rows of data")
  fetch <- function(a) gee_front_fetch(cl[[a]], a, data, env, caller, n_ref)
  id_v <- fetch("id")
  if (is.null(id_v)) gee_front_stop("id", "is NULL: give the column of data that identifies the clusters")
  if (!(is.numeric(id_v) || is.character(id_v) || is.factor(id_v) || is.logical(id_v)))
    gee_front_stop("id", "must be a numeric, character or factor vector")
  time_v <- gee_front_numeric(fetch("time"), "time")
  w_v <- gee_front_numeric(fetch("weights"), "weights")
  off_v <- gee_front_numeric(fetch("offset"), "offset")

  mfc <- cl[c(1L, match(c("formula", "data", "subset"), names(cl), 0L))]
  mfc[[1L]] <- quote(stats::model.frame)
  mfc$formula <- formula
  mfc$data <- data
  mfc$na.action <- quote(stats::na.pass)
  mfc$drop.unused.levels <- TRUE
  mfc$id <- id_v
  if (!is.null(time_v)) mfc$time <- time_v
  if (!is.null(w_v)) mfc$weights <- w_v
  if (!is.null(off_v)) mfc$offset <- off_v
  mf <- tryCatch(eval(mfc, caller), error = function(e)
    gee_front_stop(if (!is.null(cl$subset)) "subset" else "formula",
                   sprintf("cannot be evaluated: %s", conditionMessage(e))))

  # missing values: the caller's na.action, with errors that name variables
  na_fun <- if (missing(na.action)) getOption("na.action", "na.omit") else na.action
  if (is.character(na_fun)) na_fun <- tryCatch(get(na_fun, mode = "function", envir = caller),
                                               error = function(e) NULL)
  if (!is.function(na_fun)) gee_front_stop("na.action", "must be a function such as na.omit or its name")
  with_na <- names(mf)[vapply(mf, anyNA, logical(1))]
  # without missing values the usual actions return the frame as it is
  skip_na <- !length(with_na) && any(vapply(list(stats::na.omit, stats::na.exclude, stats::na.fail,
                                                 stats::na.pass),
                                            identical, logical(1), na_fun))
  if (!skip_na) mf <- tryCatch(na_fun(mf), error = function(e) {
    vars <- sub("^\\((.*)\\)$", "\\1", with_na)
    gee_front_stop("na.action", sprintf("refused missing values (in %s): %s",
                                        paste(vars, collapse = ", "), conditionMessage(e)))
  })
  if (!is.data.frame(mf)) gee_front_stop("na.action", "must return a data frame")
  n <- nrow(mf)
  if (n == 0L) gee_front_stop("data", "has no observations left after subset and na.action")
  mt <- attr(mf, "terms")

  id_v <- mf[["(id)"]]
  if (anyNA(id_v)) gee_front_stop("id", "must not contain missing values")
  time_v <- mf[["(time)"]]
  if (!is.null(time_v) && !arg_all_finite(time_v))
    gee_front_stop("time", "must hold finite values only")
  w <- mf[["(weights)"]]
  unit_w <- is.null(w)  # no weights: every row is used, with weight 1
  if (unit_w) w <- rep(1, n)
  else if (!arg_all_finite(w) || min(w) < 0) gee_front_stop("weights", "must hold finite non-negative values only")
  off <- tryCatch(as.double(stats::model.offset(mf)), error = function(e)
    gee_front_stop("offset", conditionMessage(e)))
  if (!length(off)) off <- rep(0, n)
  else if (length(off) != n || !arg_all_finite(off)) gee_front_stop("offset", "must hold finite values only")

  # --- response ---------------------------------------------------------
  y <- stats::model.response(mf, "any")
  if (fam$code == 2L) {
    if (is.factor(y)) y <- as.double(y != levels(y)[1L])
    else if (is.logical(y)) y <- as.double(y)
    if (is.matrix(y) && ncol(y) == 2L && is.numeric(y)) {
      tot <- y[, 1L] + y[, 2L]
      if (any(y < 0, na.rm = TRUE))
        gee_front_stop("formula", "has a two-column binomial response with negative counts")
      y <- ifelse(tot > 0, y[, 1L] / tot, 0)
      w <- w * tot
      unit_w <- FALSE
    }
  }
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  if (is.logical(y)) y <- as.double(y)
  if (!is.numeric(y) || !is.null(dim(y)))
    gee_front_stop("formula", "must have a numeric response (a vector) on its left side")
  y <- as.double(y)
  if (!arg_all_finite(y)) gee_front_stop("formula", "has a response with non-finite values")
  bad_y <- switch(fam$code, FALSE, min(y) < 0 || max(y) > 1, min(y) < 0, min(y) <= 0)
  if (bad_y)
    gee_front_stop("formula", switch(fam$code, "", "must have a binomial response in [0, 1] (or a factor, or cbind(successes, failures))",
                                     "must have a non-negative response for the poisson family",
                                     "must have a positive response for the Gamma family"))

  # --- design -------------------------------------------------------------
  X <- stats::model.matrix(mt, mf)
  if (ncol(X) == 0L) gee_front_stop("formula", "gives a model without coefficients")
  if (!arg_all_finite(X)) gee_front_stop("formula", "gives a design with non-finite values")
  cnames <- colnames(X)
  p <- ncol(X)
  # X keeps its row names: setting attributes on the design model.matrix
  # returns (still referenced) would make R copy all of it at the next
  # access.  The standardized copy drops them (see gee_front_std).

  used <- if (!unit_w) w > 0
  if (!unit_w && !any(used)) gee_front_stop("weights", "are all zero")

  # --- clusters, order, times ---------------------------------------------
  ordinfo <- if (unit_w) gee_front_order(id_v, time_v) else gee_front_order(id_v[used], time_v[used])
  # engine row r is caller row rows[r]; in_order: the engine's rows are the
  # caller's, the usual case, where nothing needs to be reordered
  rows <- if (unit_w) ordinfo$order else which(used)[ordinfo$order]
  in_order <- if (ordinfo$identity) unit_w || all(used) else identical(rows, seq_len(n))
  key <- if (in_order) ordinfo$cluster else ordinfo$cluster[ordinfo$order]
  n_clusters <- length(ordinfo$levels)
  tinfo <- gee_front_times(code, key, if (is.null(time_v)) NULL else time_v[rows],
                           ordinfo$levels)

  # --- aliased columns and standardization ------------------------------
  Xu <- if (in_order) X else X[rows, , drop = FALSE]
  # the model's intercept column, known from the design (0: none, or a
  # column of ones the formula made some other way, which is looked for)
  icpt <- match(0L, attr(X, "assign"), nomatch = 0L)
  std1 <- gee_front_std(Xu, icpt = icpt)
  keep <- gee_front_rank(std1$Z, std1$zz)
  rank <- length(keep)
  aliased <- setNames(!(seq_len(p) %in% keep), cnames)
  std <- if (rank == p && ctl$standardize) std1
         else gee_front_std(Xu[, keep, drop = FALSE], ctl$standardize,
                            match(icpt, keep, nomatch = 0L))
  Z <- std$Z
  M <- std$M
  contrasts <- attr(X, "contrasts")
  # In the usual case (rows in order, full rank) the fitted values are
  # formed from Z, and the design, the largest array after Z, is let go
  # before the fit.
  eta_from_z <- in_order && rank == p
  if (eta_from_z) rm(X, Xu)
  rm(std1)

  # --- start values -------------------------------------------------------
  if (in_order) {
    yu <- y; wu <- w; offu <- off
  } else {
    yu <- y[rows]; wu <- w[rows]; offu <- off[rows]
  }
  if (!is.null(start)) {
    if (!is.numeric(start) || length(start) != p || !all(is.finite(start)))
      gee_front_stop("start", sprintf("must be a numeric vector of %d finite values (one per coefficient)", p))
    beta_z <- solve(M, as.double(start)[keep])
  } else {
    beta_z <- gee_front_start(Z, yu, wu, offu, fam$family, coarse = code %in% 1:2)
    if (is.null(beta_z) || !all(is.finite(beta_z)))
      gee_front_stop("start", "is needed: no start values could be found by an independence fit")
  }

  # --- the engine ------------------------------------------------------------
  fix_scale <- isTRUE(scale.fix)
  sizes <- tabulate(key, n_clusters)
  # With clusters of one observation only, every working correlation is the
  # identity and alpha has no data: fit as independence.
  singletons <- code != 1L && all(sizes < 2L)
  run <- function(b) gee_front_run(Z, yu, key, tinfo$time, fam, if (singletons) 1L else code,
                                   as.double(b), offu, wu, ctl, fix_scale, sizes)
  eng <- run(beta_z)
  if (isTRUE(attr(beta_z, "coarse")) && !(eng$valid && eng$converged)) {
    # the start from part of the rows did not serve: the full start
    beta_z <- gee_front_start(Z, yu, wu, offu, fam$family)
    if (!is.null(beta_z) && all(is.finite(beta_z))) eng <- run(beta_z)
  }
  if (singletons) eng$alpha <- if (code == 6L) matrix(NA_real_, length(tinfo$values),
                                                        length(tinfo$values)) else NA_real_
  finite <- eng$finite
  converged <- eng$converged

  # --- back to the caller's parametrisation ------------------------------
  b_k <- drop(M %*% eng$coefficients)
  Vr_k <- M %*% eng$robust_var %*% t(M)
  naive <- eng$naive_var
  # The unstructured estimate is a covariance of Pearson residuals that
  # already carries the scale; the model-based covariance is taken with it
  # as the working covariance, not multiplied by the scale a second time.
  if (code == 6L && !singletons && eng$scale > 0) naive <- naive / eng$scale
  Vn_k <- M %*% naive %*% t(M)
  Vr_k <- (Vr_k + t(Vr_k)) / 2
  Vn_k <- (Vn_k + t(Vn_k)) / 2
  kn <- cnames[keep]
  dimnames(Vr_k) <- dimnames(Vn_k) <- list(kn, kn)
  coefs <- setNames(rep(NA_real_, p), cnames)
  coefs[keep] <- b_k

  alpha <- eng$alpha
  alpha_gap <- NULL
  if (code %in% 3:5) {
    alpha_gap <- alpha
    alpha <- if (tinfo$unit == 1) alpha
             else if (is.finite(alpha) && alpha >= 0) alpha^(1 / tinfo$unit) else NA_real_
  } else if (code == 6L) {
    dimnames(alpha) <- list(as.character(tinfo$values), as.character(tinfo$values))
  }

  # --- fitted values in the caller's row order ---------------------------
  eta <- if (eta_from_z) drop(Z %*% eng$coefficients) + off else {
    b0 <- coefs; b0[aliased] <- 0
    drop(X %*% b0) + off
  }
  mu <- fam$family$linkinv(eta)
  names(eta) <- names(mu) <- rownames(mf)

  fit <- list(coefficients = coefs, vcov_robust = Vr_k, vcov_naive = Vn_k,
              alpha = alpha, alpha_gap = alpha_gap, time_unit = tinfo$unit,
              scale = eng$scale, scale.fix = fix_scale, corstr = gee_front_corstr$name[code],
              corstr_code = code, family = fam$family, iterations = eng$iterations,
              converged = converged, aliased = aliased, rank = rank,
              fitted.values = mu, linear.predictors = eta, y = setNames(y, rownames(mf)),
              prior.weights = setNames(w, rownames(mf)), offset = off,
              id = id_v, time = time_v, n_clusters = n_clusters, cluster_sizes = sizes,
              nobs = length(rows), df.residual = length(rows) - rank,
              criterion = eng$criterion, quadform = eng$quadform, aux = eng$aux,
              solver = list(grid = eng$grid, restarted = eng$restarted,
                            residual_scale = eng$residual_scale),
              standardize = ctl$standardize, control = ctl,
              call = cl, formula = formula, terms = mt, model = mf,
              xlevels = stats::.getXlevels(mt, mf), contrasts = contrasts,
              na.action = attr(mf, "na.action"))
  class(fit) <- "vemo"

  # --- warnings for degenerate fits ---------------------------------------
  if (any(aliased))
    warning(sprintf("vemo: the design is rank deficient; %s not estimable (set to NA)",
                    paste(cnames[aliased], collapse = ", ")), call. = FALSE)
  if (n_clusters == 1L)
    warning("vemo: the data form a single cluster; the robust covariance is not meaningful",
            call. = FALSE)
  if (singletons)
    warning("vemo: no cluster has two observations; the working correlation cannot be estimated (fitted as independence)",
            call. = FALSE)
  if (code == 6L && !singletons && n_clusters * length(tinfo$values) <= 1e7) {
    # Pair counts of the unstructured estimate: it divides each sum of
    # products by (count - number of coefficients).
    inc <- matrix(0, n_clusters, length(tinfo$values))
    inc[cbind(key, tinfo$time + 1)] <- 1
    inc[sizes < 2L, ] <- 0
    cnt <- crossprod(inc)
    diag(cnt) <- n_clusters
    if (any(cnt > 0 & cnt <= rank))
      warning(sprintf("vemo: some pairs of times are observed together in at most %d clusters (the number of coefficients); the unstructured correlation is poorly determined",
                      rank), call. = FALSE)
  }
  if (code == 6L && finite && all(is.finite(eng$alpha)) &&
      min(eigen(eng$alpha, symmetric = TRUE, only.values = TRUE)$values) <= 0)
    warning("vemo: the unstructured working covariance is not positive definite", call. = FALSE)
  if (!finite)
    warning("vemo: the fit failed: the engine returned non-finite estimates", call. = FALSE)
  else if (!eng$valid)
    warning(sprintf("vemo: the working-correlation estimate (%s) is outside its valid range; the fit is unreliable",
                    format(signif(eng$alpha[1L], 4))), call. = FALSE)
  else if (!converged)
    warning(sprintf("vemo: the fit did not converge within %d iterations (control$maxit)", ctl$maxit),
            call. = FALSE)
  fit
}
