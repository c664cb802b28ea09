# Small argument checkers shared by the wrappers, the fitting functions and
# their methods.  Each takes the name of the calling function and of the
# argument, so that every refusal reads "fn: argument 'x' must ...".

arg_stop <- function(fn, arg, what) {
  stop(sprintf("%s: argument '%s' %s", fn, arg, what), call. = FALSE)
}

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
  i <- if (is.character(v) && length(v) == 1L && !is.na(v)) pmatch(v, choices) else NA
  if (is.na(i))
    arg_stop(fn, arg, sprintf("must be one of %s", paste0("\"", choices, "\"", collapse = ", ")))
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

# Degenerate numbers (a singular block or design, nothing to estimate from):
# the result as the engine gave it, marked, with a warning of class
# "vemo_degenerate" that the fitting code muffles where it handles such
# values itself.
arg_degenerate <- function(fn, value, what, check = value) {
  nums <- function(v) if (is.list(v)) unlist(lapply(v, nums)) else if (is.numeric(v)) as.double(v)
  if (all(is.finite(nums(check)))) return(value)
  msg <- sprintf("%s: %s; the result is degenerate (not finite)", fn, what)
  warning(structure(class = c("vemo_degenerate", "warning", "condition"),
                    list(message = msg, call = NULL)))
  attr(value, "degenerate") <- TRUE
  value
}

# Evaluates expr with the degenerate-result warnings muffled.
arg_quiet_degenerate <- function(expr) {
  withCallingHandlers(expr, vemo_degenerate = function(w) invokeRestart("muffleWarning"))
}
