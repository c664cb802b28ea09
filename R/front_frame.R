# The model-frame layer of the three fitting functions: formula, data,
# subset, na.action and the per-row arguments (id, time, weights, offset,
# series), each read one way and refused with the same words.  A per-row
# argument is a column of data given bare or as a string, or an expression
# or vector with one value per row of the data.

# What a missing required argument is for, in the message that asks for it.
front_required <- c(
  id = "give the column of data that identifies the clusters",
  time = "give the column of data with the times of observation",
  series = "give the column of data that says which of the two series a row belongs to")

# The formula: a two-sided model formula, or (strings = TRUE) a string that
# parses as one.
front_formula <- function(fn, formula, caller, strings = TRUE) {
  if (strings && is.character(formula) && length(formula) == 1L)
    formula <- tryCatch(stats::as.formula(formula, env = caller), error = function(e) NULL)
  if (!inherits(formula, "formula") || length(formula) != 3L)
    arg_stop(fn, "formula", "must be a two-sided model formula such as y ~ x")
  formula
}

# The data: a data frame (a matrix or list becomes one), or an environment.
front_data <- function(fn, data, env) {
  if (is.null(data)) return(env)
  if (is.matrix(data)) {
    # a matrix of numbers serves as a data frame; one of strings is a mistake
    if (!is.numeric(data) && !is.logical(data))
      arg_stop(fn, "data", "must be a data frame (or a numeric matrix)")
    data <- as.data.frame(data)
  } else if (!is.data.frame(data) && !is.list(data) && !is.environment(data))
    arg_stop(fn, "data", "must be a data frame")
  if (is.data.frame(data) && nrow(data) == 0L) arg_stop(fn, "data", "has no rows")
  data
}

# Evaluates one per-row argument the way model.frame does: in data first,
# then the formula's environment, then the caller's frame.  A single string
# naming a column of data picks it.
front_fetch <- function(fn, expr, arg, data, env, caller, n_ref) {
  if (is.null(expr)) return(NULL)
  val <- tryCatch(eval(expr, data, env), error = function(e) {
    tryCatch(eval(expr, data, caller), error = function(e2) {
      # a bare name found nowhere is most often a misspelt column
      if (is.name(expr) && front_has_columns(data))
        arg_stop(fn, arg, sprintf("could not be evaluated: '%s' is not a column of data, nor a variable (%s)",
                                  as.character(expr), front_columns_hint(data, as.character(expr))))
      arg_stop(fn, arg, sprintf("could not be evaluated: %s", conditionMessage(e)))
    })
  })
  # a single string names a column of data (with one row it may be the value itself)
  if (is.character(val) && length(val) == 1L && !is.na(val) && n_ref != 1L) {
    if (!is.null(names(data)) && val %in% names(data)) val <- data[[val]]
    else if (front_has_columns(data))
      arg_stop(fn, arg, sprintf("is taken as the name of a column, but '%s' is not a column of data (%s)",
                                val, front_columns_hint(data, val)))
    else
      arg_stop(fn, arg, sprintf(paste0("is a single string (\"%s\"), taken as the name of a column, but no data ",
                                       "was given and no variable has that name"), val))
  }
  if (is.null(val)) return(NULL)
  if (!is.atomic(val) || !is.null(dim(val)) && length(dim(val)) > 1L && ncol(val) != 1L)
    arg_stop(fn, arg, "must be a vector (or the name of a column of data)")
  if (length(val) != n_ref)
    arg_stop(fn, arg, sprintf("must have one value per row of the data (%d), not %d",
                              n_ref, length(val)))
  if (!is.null(dim(val))) val <- drop(val)
  val
}

front_has_columns <- function(data) (is.data.frame(data) || is.list(data)) && length(names(data)) > 0L

# The columns of data for a message (the first 20 of a longer list), with
# the one that differs from `name` only in case, if any.
front_columns_hint <- function(data, name) {
  nm <- names(data)
  shown <- if (length(nm) > 20L) c(nm[1:20], sprintf("... (%d more)", length(nm) - 20L)) else nm
  txt <- paste0("data has columns: ", paste(shown, collapse = ", "))
  near <- nm[tolower(nm) == tolower(name)]
  if (length(near)) txt <- paste0(txt, sprintf("; did you mean '%s'?", near[1L]))
  txt
}

# Arguments a fitting function does not take (its `...`, unevaluated): an
# error naming the first, with the argument to use where another package's
# name for it is known (`instead`: names are theirs, values ours).
front_dots <- function(fn, dots, instead = character(0)) {
  if (!length(dots)) return(invisible())
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  known <- nm[nm %in% names(instead)]
  if (length(known))
    arg_stop(fn, known[1L], sprintf("is not an argument of %s(): give it as %s =", fn, instead[[known[1L]]]))
  if (nzchar(nm[1L])) arg_stop(fn, nm[1L], sprintf("is not an argument of %s()", fn))
  arg_fail(fn, "an argument without a name is left over after the arguments %s() takes: %s", fn,
           paste(deparse(dots[[1L]], width.cutoff = 60L)[1L], collapse = ""))
}

# Correlations whose times are the rows' positions when no time is given
# say so, each fit in the same words.
front_warn_positions <- function(fn, arg, value) {
  warning(sprintf(paste0("%s: no 'time' given: %s = \"%s\" takes the positions of the rows within each cluster, ",
                         "in the order of the data, as times"), fn, arg, value), call. = FALSE)
}

# Times as numbers, with the unit of Date (days), date-time (seconds) and
# difftime values; NULL units for plain numbers.  With factors = TRUE (the
# fits whose times are visits) a factor gives its level index, with the
# levels as an attribute.
front_time_numeric <- function(fn, v, arg = "time", factors = FALSE) {
  if (is.null(v)) return(NULL)
  if (factors && is.factor(v)) return(structure(as.double(as.integer(v)), levels = levels(v)))
  units <- NULL
  if (inherits(v, "Date")) {
    units <- "days"
    v <- as.numeric(v)
  } else if (inherits(v, "POSIXt")) {
    units <- "secs"
    v <- as.numeric(as.POSIXct(v))
  } else if (inherits(v, "difftime")) {
    units <- units(v)
    v <- as.numeric(v)
  }
  if (is.factor(v) && fn == "vemo_gaussian")
    arg_stop(fn, arg, paste0("is a factor, which only correlation = \"unstructured\" takes (its visits); ",
                             "give numeric times (or Date or date-time)"))
  if (!is.numeric(v) || is.factor(v)) arg_stop(fn, arg, "must be numeric (or Date or date-time)")
  structure(as.double(v), units = units)
}

front_numeric <- function(fn, v, arg) {
  if (is.null(v)) return(NULL)
  if (!is.numeric(v) || is.factor(v)) arg_stop(fn, arg, "must be numeric")
  as.double(v)
}

# The caller's na.action (default: the option), as a function.
front_na_action <- function(fn, na.action, caller) {
  f <- if (is.null(na.action)) getOption("na.action", "na.omit") else na.action
  if (is.character(f)) f <- tryCatch(get(f, mode = "function", envir = caller),
                                     error = function(e) NULL)
  if (!is.function(f)) arg_stop(fn, "na.action", "must be a function such as na.omit or its name")
  f
}

# The model frame of a fit.  `cl` is the fitting function's match.call(),
# whose per-row arguments are read unevaluated; `rows` names those the fit
# takes (`required` those it cannot do without).  Returns the frame (rows
# left after subset and na.action), its terms, and the per-row values in
# its rows: id, time (with its units), weights, offset (argument and
# offset() terms added) and series.  time_factor: a factor time is taken
# as its level index (time_levels the levels), for the fits over visits.
front_frame <- function(fn, cl, caller, formula, data, na.action,
                        rows = c("id", "time", "weights", "offset"), required = "id", time_factor = FALSE) {
  if (!inherits(formula, "formula")) formula <- front_formula(fn, formula, caller)
  env <- environment(formula)
  if (is.null(env)) env <- caller
  data <- front_data(fn, data, env)
  # The rows of the data: the formula's variables evaluated as they are (the
  # number of rows, and the formula's own errors before any other).
  base_rows <- function() {
    base <- tryCatch(stats::model.frame(formula, data = data, na.action = stats::na.pass),
                     error = function(e) arg_stop(fn, "formula", sprintf("cannot be evaluated: %s",
                                                                         conditionMessage(e))))
    if (nrow(base) == 0L) arg_stop(fn, "data", "has no rows")
    if (is.data.frame(data) && nrow(base) != nrow(data))
      arg_stop(fn, "formula", "refers to variables whose length differs from the rows of data")
    nrow(base)
  }
  # A data frame gives the number itself.  Then the frame below, which holds
  # the per-row values, checks the formula's variables against them, and
  # that check is made only when something fails (the same error then comes
  # first), or when no per-row value is there to be checked against.
  deferred <- is.data.frame(data)
  n_ref <- if (deferred) nrow(data) else base_rows()
  vals <- tryCatch({
    vals <- list()
    for (a in rows) {
      v <- front_fetch(fn, cl[[a]], a, data, env, caller, n_ref)
      if (is.null(v) && a %in% required)
        arg_stop(fn, a, sprintf("is NULL: %s", front_required[[a]]))
      vals[[a]] <- v
    }
    vals
  }, error = function(e) {
    if (deferred) base_rows()
    stop(e)
  })
  if (deferred && !length(vals)) {
    base_rows()
    deferred <- FALSE
  }
  if (!is.null(vals$id) && !(is.numeric(vals$id) || is.character(vals$id) ||
                              is.factor(vals$id) || is.logical(vals$id)))
    arg_stop(fn, "id", "must be a numeric, character or factor vector")
  if (!is.null(vals$series) && !(is.numeric(vals$series) || is.character(vals$series) ||
                                  is.factor(vals$series) || is.logical(vals$series)))
    arg_stop(fn, "series", "must be a numeric, character or factor vector")
  time_v <- front_time_numeric(fn, vals$time, factors = time_factor)
  time_units <- attr(time_v, "units")
  time_levels <- attr(time_v, "levels")
  if (!is.null(time_v)) attributes(time_v) <- NULL
  w_v <- front_numeric(fn, vals$weights, "weights")
  off_v <- front_numeric(fn, vals$offset, "offset")

  mfc <- cl[c(1L, match(c("formula", "data", "subset"), names(cl), 0L))]
  mfc[[1L]] <- quote(stats::model.frame)
  mfc$formula <- formula
  mfc$data <- data
  mfc$na.action <- quote(stats::na.pass)
  mfc$drop.unused.levels <- TRUE
  if (!is.null(vals$id)) mfc$id <- vals$id
  if (!is.null(time_v)) mfc$time <- time_v
  if (!is.null(w_v)) mfc$weights <- w_v
  if (!is.null(off_v)) mfc$offset <- off_v
  if (!is.null(vals$series)) mfc$series <- vals$series
  mf <- tryCatch(eval(mfc, caller), error = function(e) {
    if (deferred) base_rows()
    arg_stop(fn, if (!is.null(cl$subset)) "subset" else "formula",
             sprintf("cannot be evaluated: %s", conditionMessage(e)))
  })

  # missing values: the caller's na.action, with errors that name variables
  na_fun <- front_na_action(fn, na.action, caller)
  with_na <- names(mf)[vapply(mf, anyNA, logical(1))]
  # without missing values the usual actions return the frame as it is
  skip_na <- !length(with_na) && any(vapply(list(stats::na.omit, stats::na.exclude, stats::na.fail,
                                                 stats::na.pass),
                                            identical, logical(1), na_fun))
  if (!skip_na) mf <- tryCatch(na_fun(mf), error = function(e) {
    vars <- sub("^\\((.*)\\)$", "\\1", with_na)
    arg_stop(fn, "na.action", sprintf("refused missing values (in %s): %s",
                                      paste(vars, collapse = ", "), conditionMessage(e)))
  })
  if (!is.data.frame(mf)) arg_stop(fn, "na.action", "must return a data frame")
  n <- nrow(mf)
  if (n == 0L) arg_stop(fn, "data", "has no observations left after subset and na.action")

  id_v <- mf[["(id)"]]
  if (anyNA(id_v)) arg_stop(fn, "id", "must not contain missing values")
  series_v <- mf[["(series)"]]
  if (anyNA(series_v)) arg_stop(fn, "series", "must not contain missing values")
  time_v <- mf[["(time)"]]
  if (!is.null(time_v) && !arg_all_finite(time_v))
    arg_stop(fn, "time", "must hold finite values only")
  w <- mf[["(weights)"]]
  if (!is.null(w) && (!arg_all_finite(w) || min(w) < 0))
    arg_stop(fn, "weights", "must hold finite non-negative values only")
  off <- tryCatch(as.double(stats::model.offset(mf)), error = function(e)
    arg_stop(fn, "offset", conditionMessage(e)))
  if (length(off) && (length(off) != n || !arg_all_finite(off)))
    arg_stop(fn, "offset", "must hold finite values only")
  list(frame = mf, terms = attr(mf, "terms"), formula = formula, n = n, id = id_v,
       time = time_v, time_units = time_units, time_levels = time_levels, weights = w,
       offset = if (length(off)) off, series = series_v, na.action = attr(mf, "na.action"))
}

# model.matrix(mt, mf), built directly when every term is a plain numeric
# variable of the frame (no factors, interactions, matrices or classes):
# the same matrix, attributes and (deferred) row names included, without
# model.matrix's general machinery, which on a few thousand rows takes
# longer than the fit's own passes.
front_model_matrix <- function(mt, mf, fn = "vemo", threads = 1L) {
  labs <- attr(mt, "term.labels")
  cols <- match(labs, names(mf))
  plain <- length(labs) && !anyNA(cols) && all(attr(mt, "order") == 1L) &&
    all(vapply(cols, function(j) {
      v <- .subset2(mf, j)
      (is.double(v) || is.integer(v)) && is.null(attributes(v))
    }, logical(1)))
  if (!plain) return(tryCatch(stats::model.matrix(mt, mf), error = function(e) front_one_level(mt, mf, fn, e)))
  n <- nrow(mf)
  icpt <- attr(mt, "intercept") == 1L
  # the columns copied in the compiled core, on threads (unlist() and a
  # double of integers, by ranges of rows)
  X <- .Call("vemo_front_columns", .subset(mf, cols), icpt, as.integer(threads), PACKAGE = "vemo")
  dim(X) <- c(n, length(cols) + icpt)
  dimnames(X) <- list(as.character(attr(mf, "row.names")), c(if (icpt) "(Intercept)", labs))
  attr(X, "assign") <- c(if (icpt) 0L, seq_along(cols))
  X
}

# model.matrix's error for a factor of one level, in words: which variable,
# its one value, and what to do.  Any other error is passed on.
front_one_level <- function(mt, mf, fn, e) {
  fac <- attr(mt, "factors")
  vars <- if (length(fac)) rownames(fac)[rowSums(fac) > 0] else character()
  for (v in intersect(vars, names(mf))) {
    x <- mf[[v]]
    lev <- if (is.factor(x)) levels(x) else if (is.character(x) || is.logical(x)) unique(x[!is.na(x)]) else next
    if (length(lev) < 2L)
      arg_stop(fn, "formula", sprintf(paste0("has the factor '%s' with %s in the rows used: a factor needs ",
                                             "two or more levels; drop it from the formula"), v,
                                      if (length(lev)) sprintf("the one level \"%s\"", lev) else "no level"))
  }
  stop(e)
}

# The response of a model frame: stats::model.response() without the row
# names it attaches, whose strings (one per row, made when the vector is
# first copied) cost more than the fit's own work on many rows.  A
# one-column matrix becomes a vector, as there.
front_response <- function(mf) {
  if (!attr(attr(mf, "terms"), "response")) return(NULL)
  y <- mf[[1L]]
  if (is.matrix(y) && ncol(y) == 1L) dim(y) <- NULL
  y
}

# The offset of new data for predict(): offset() terms of the formula and
# the fit's offset argument evaluated in newdata.
front_new_offset <- function(object, mf, newdata) {
  off <- stats::model.offset(mf)
  if (is.null(off)) off <- rep(0, nrow(mf))
  expr <- object$call$offset
  if (!is.null(expr)) {
    # the offset of new rows comes from newdata: a variable of the fit's
    # frame found elsewhere would be recycled over the new rows
    if (is.character(expr) && length(expr) == 1L) expr <- as.name(expr)
    miss <- setdiff(all.vars(expr), names(newdata))
    if (length(miss))
      arg_stop(paste0("predict.", class(object)[1L]), "newdata",
               sprintf("lacks %s, which the fit's offset (%s) needs", paste(miss, collapse = ", "),
                       paste(deparse(expr), collapse = "")))
    extra <- eval(expr, newdata, environment(object$terms))
    if (length(extra) != nrow(mf))
      arg_stop(paste0("predict.", class(object)[1L]), "newdata",
               sprintf("gives an offset of %d values for %d rows", length(extra), nrow(mf)))
    off <- off + as.double(extra)
  }
  off
}

# A response that cannot be fitted: one that does not vary, or (given the QR
# decomposition of the design) one the fixed effects fit exactly, which
# leaves no residual variation to estimate a scale or a correlation from.
front_check_response <- function(fn, y, qx = NULL) {
  if (length(y) && max(y) == min(y))
    arg_stop(fn, "formula", sprintf("has a response that does not vary (every value is %s): there is nothing to fit",
                                    format(y[1L])))
  if (!is.null(qx)) front_check_exact(fn, qr.resid(qx, y), y)
}

front_check_exact <- function(fn, r, y) {
  if (arg_all_finite(r) && max(abs(r)) <= 1e-10 * max(abs(y - mean(y)))) front_exact_stop(fn)
}

front_exact_stop <- function(fn) {
  arg_stop(fn, "formula", paste0("has a response that the fixed effects fit exactly: no residual variation ",
                                 "is left to estimate the scale and the correlation from"))
}

# front_check_exact() of the residuals y - Z b - off, formed in the compiled
# core on threads without a vector of them (the same residuals and mean as
# R's, front_rows_product()).
front_check_exact_fit <- function(fn, Z, b, y, off, threads = 1L) {
  b <- as.double(b)
  if (!front_rows_product(Z, b) || !is.double(y) || !is.double(off) || !length(y))
    return(front_check_exact(fn, y - drop(Z %*% b) - off, y))
  e <- .Call("vemo_front_resid", Z, b, y, off, as.integer(threads), PACKAGE = "vemo")
  if (is.finite(e[1L]) && e[1L] <= 1e-10 * e[2L]) front_exact_stop(fn)
}

# Whether `Z %*% b` may be formed in the compiled core: a double matrix and
# coefficients, under the matrix products whose order the core takes (R's
# own loop where a value is not finite, else the reference BLAS; the start
# steps rely on the same, gee_steps_code()).
front_rows_product <- function(Z, b) {
  is.double(Z) && is.matrix(Z) && is.double(b) && length(b) == ncol(Z) &&
    getOption("matprod", "default") %in% c("default", "blas")
}

# Z %*% b + off as a vector (off NULL: none), in the compiled core where
# front_rows_product() allows.
front_linear_predictor <- function(Z, b, off = NULL, threads = 1L) {
  b <- as.double(b)
  if (!front_rows_product(Z, b) || !is.null(off) && !(is.double(off) && length(off) == nrow(Z))) {
    eta <- drop(Z %*% b)
    return(if (is.null(off)) eta else eta + off)
  }
  .Call("vemo_front_eta", Z, b, off, as.integer(threads), PACKAGE = "vemo")
}

# arg_all_finite() of a double vector or matrix in one pass on threads.
front_all_finite <- function(x, threads = 1L) {
  if (!is.double(x)) return(arg_all_finite(x))
  .Call("vemo_front_finite", x, as.integer(threads), PACKAGE = "vemo")
}

# One step of a fit: running out of memory in it (R's allocation or the
# engine's) ends the fit with an error that says so and names the step
# (class vemo_out_of_memory, which a step around it passes on as it is).
front_step <- function(fn, step, expr) {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "vemo_out_of_memory") || !front_out_of_memory(e)) stop(e)
    stop(structure(class = c("vemo_out_of_memory", "error", "condition"),
                   list(message = sprintf("%s: out of memory in the step '%s': %s", fn, step,
                                          conditionMessage(e)),
                        call = NULL)))
  })
}

front_out_of_memory <- function(e) grepl("cannot allocate|out of memory", conditionMessage(e))

# An error handler that gives `value` in place of the result (a trial step
# that fails is only a worse step), except when memory ran out: that goes on
# to the step around it.
front_fallback <- function(value) function(e) if (front_out_of_memory(e)) stop(e) else value

# The levels of the factor and character variables of the model, as
# .getXlevels() gives them, which deparses every variable of the terms
# first (a tenth of a small fit's time at 50 variables); a frame without
# factor or character columns has none to give.
front_xlevels <- function(mt, mf) {
  nv <- length(attr(mt, "variables")) - 1L - (attr(mt, "response") > 0L)
  if (nv == 0L) return(NULL)
  if (!any(vapply(mf, function(v) is.factor(v) || is.character(v), NA)))
    return(structure(list(), names = character(0)))
  stats::.getXlevels(mt, mf)
}

# The line of a printed fit that states the unit of its times, when they were
# dates, date-times or differences of them; nothing for plain numbers.
front_units_line <- function(x) {
  if (is.null(x$time_units)) return(NULL)
  sprintf("Time unit: %s", x$time_units)
}

# rep(x, each = n), by the times form of rep.int: the same vector, made
# several times faster (each = walks the result an element at a time).
rep_each <- function(x, n) rep.int(x, rep.int(n, length(x)))
