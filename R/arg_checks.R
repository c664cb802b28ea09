# The argument checkers of every function of the package: the wrappers of
# the entry points, the fitting functions, their control constructors and
# their methods.  Each takes the name of the calling function and of the
# argument, so that every refusal reads "fn: argument 'x' must ...".

arg_stop <- function(fn, arg, what) {
  stop(sprintf("%s: argument '%s' %s", fn, arg, what), call. = FALSE)
}

# A refusal that is not about one argument: "fn: <message>".
arg_fail <- function(fn, ...) stop(paste0(fn, ": ", sprintf(...)), call. = FALSE)

# A whole number in [lo, integer.max]; returned as integer.
arg_count <- function(fn, arg, v, lo = 1, what = "must be") {
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v != round(v) || v < lo ||
      v > .Machine$integer.max)
    arg_stop(fn, arg, sprintf("%s a whole number of at least %d", what, lo))
  as.integer(v)
}

# all(is.finite(v)) for a numeric vector or matrix without a logical copy of
# it: the smallest and the largest element are finite exactly when every
# element is (NA and NaN make them NA or NaN).
arg_all_finite <- function(v) {
  !length(v) || (is.finite(min(v)) && is.finite(max(v)))
}

arg_flag <- function(fn, arg, v) {
  if (!is.logical(v) || length(v) != 1L || is.na(v)) arg_stop(fn, arg, "must be TRUE or FALSE")
  v
}

arg_number <- function(fn, arg, v, positive = FALSE) {
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || (positive && v <= 0))
    arg_stop(fn, arg, if (positive) "must be a positive finite number" else "must be a finite number")
  as.double(v)
}

# A numeric matrix (a vector is one column) with finite values and the given
# number of rows when nrow is not NULL; returned as a double matrix.
arg_matrix <- function(fn, arg, x, nrow = NULL) {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (is.null(dim(x)) && is.numeric(x)) x <- matrix(x, ncol = 1L)
  if (!is.numeric(x) || length(dim(x)) != 2L)
    arg_stop(fn, arg, "must be a numeric matrix")
  if (!is.null(nrow) && nrow(x) != nrow)
    arg_stop(fn, arg, sprintf("must have %d rows (one per observation), not %d", nrow, nrow(x)))
  if (!arg_all_finite(x))
    arg_stop(fn, arg, "must not contain NA, NaN or infinite values")
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# A numeric vector of the given length (any length when len is NULL) with
# finite values; returned as double.  A one-column matrix is a vector.
arg_vector <- function(fn, arg, x, len = NULL) {
  if (!is.numeric(x) || !is.null(dim(x)) && length(dim(x)) > 1L && min(dim(x)) > 1L)
    arg_stop(fn, arg, "must be a numeric vector")
  if (!is.null(len) && length(x) != len)
    arg_stop(fn, arg, sprintf("must have length %d, not %d", len, length(x)))
  if (!arg_all_finite(x))
    arg_stop(fn, arg, "must not contain NA, NaN or infinite values")
  as.double(x)
}

# A plot title: NULL, character or an expression (plotmath).
arg_title <- function(fn, arg, v) {
  if (!is.null(v) && !(is.character(v) && length(v) >= 1L) && !is.expression(v) && !is.call(v))
    arg_stop(fn, arg, "must be NULL, a character string or an expression")
  v
}

# Significant digits as print() and format() take them.
arg_digits <- function(fn, arg, v) {
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v != round(v) || v < 0 || v > 22)
    arg_stop(fn, arg, "must be a whole number from 0 to 22")
  as.integer(v)
}

# match.arg() for one choice, with a message that names the argument.
arg_choice <- function(fn, arg, v, choices) {
  if (identical(v, choices)) return(choices[1L])
  one <- is.character(v) && length(v) == 1L && !is.na(v)
  i <- if (one) pmatch(v, choices) else NA
  if (is.na(i))
    arg_stop(fn, arg, sprintf("must be one of %s%s", paste0("\"", choices, "\"", collapse = ", "),
                              if (one) sprintf(", not \"%s\"", v) else ""))
  choices[i]
}

# An na.action: a function or the name of one; returned as the function.
arg_na_action <- function(fn, arg, v, env = parent.frame()) {
  f <- if (is.function(v)) v
       else if (is.character(v) && length(v) == 1L && !is.na(v))
         tryCatch(match.fun(v), error = function(e) NULL)
  if (!is.function(f)) arg_stop(fn, arg, "must be a function such as na.omit or its name")
  f
}

# A control argument: what the constructor `make` returns (checked again, as
# it may have been edited by hand) or a plain named list of its arguments.
# `fn` is the fitting function, `maker` the constructor's name.
arg_control <- function(fn, control, make, maker) {
  if (is.null(control)) control <- list()
  if (!is.list(control))
    arg_stop(fn, "control", sprintf("must be made by %s() or be a list of its arguments", maker))
  known <- names(formals(make))
  if (inherits(control, maker)) {
    extra <- setdiff(names(control), known)
    if (length(extra))
      arg_stop(fn, "control", sprintf("has entries %s() does not know (edited by hand?): %s", maker,
                                      paste(extra, collapse = ", ")))
    return(do.call(make, unclass(control)))
  }
  bad <- setdiff(names(control), known)
  if (length(control) && (is.null(names(control)) || any(!nzchar(names(control))) || length(bad)))
    arg_stop(fn, "control", sprintf("has unknown entries: %s; known: %s",
                                    paste(if (length(bad)) bad else "(unnamed)", collapse = ", "),
                                    paste(known, collapse = ", ")))
  tryCatch(do.call(make, control), error = function(e)
    arg_stop(fn, "control", sub(sprintf("^%s: argument ", maker), "entry ", conditionMessage(e))))
}

# Degenerate numbers (a singular block or design, nothing to estimate from):
# the result as the engine gave it, marked, with a warning of class
# "vemo_degenerate", which a caller can muffle by that class.
arg_degenerate <- function(fn, value, what, check = value) {
  nums <- function(v) if (is.list(v)) unlist(lapply(v, nums)) else if (is.numeric(v)) as.double(v)
  if (all(is.finite(nums(check)))) return(value)
  msg <- sprintf("%s: %s; the result is degenerate (not finite)", fn, what)
  warning(structure(class = c("vemo_degenerate", "warning", "condition"),
                    list(message = msg, call = NULL)))
  attr(value, "degenerate") <- TRUE
  value
}

# Arguments a method took through its dots and does not use: a warning that
# names them (a misspelt argument would otherwise be swallowed).  `used`
# names those the method hands on to a function that reads them, or that
# other packages pass by protocol and expect ignored.  A formal argument
# added to a method later is no longer in its dots, so needs no entry here.
arg_dots <- function(fn, ..., used = character()) {
  if (!...length()) return(invisible(NULL))
  nm <- names(substitute(list(...)))[-1L]
  if (is.null(nm)) nm <- rep("", ...length())
  bad <- unique(nm[nzchar(nm) & !nm %in% used])
  k <- sum(!nzchar(nm))
  if (!length(bad) && !k) return(invisible(NULL))
  parts <- c(if (length(bad)) sprintf("%s %s %s not used", if (length(bad) > 1L) "arguments" else "argument",
                                      paste0("'", bad, "'", collapse = ", "), if (length(bad) > 1L) "are" else "is"),
             if (k) sprintf("%d unnamed argument%s not used", k, if (k > 1L) "s are" else " is"))
  msg <- paste0(fn, ": ", paste(parts, collapse = "; "))
  warning(structure(class = c("vemo_unused_argument", "warning", "condition"),
                    list(message = msg, call = NULL)))
  invisible(NULL)
}
