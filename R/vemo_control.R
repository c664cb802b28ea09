# Settings of a vemo() fit.  Every value is checked here, so vemo() can hand
# them to the engine as they are.

gee_front_ctl_stop <- function(arg, what) {
  stop(sprintf("vemo_control: argument '%s' %s", arg, what), call. = FALSE)
}

gee_front_ctl_num <- function(v, arg, positive = TRUE) {
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || (positive && v <= 0))
    gee_front_ctl_stop(arg, if (positive) "must be a single positive number"
                            else "must be a single finite number")
  as.double(v)
}

gee_front_ctl_count <- function(v, arg) {
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v != round(v) || v < 1 ||
      v > .Machine$integer.max)
    gee_front_ctl_stop(arg, "must be a single whole number of at least 1")
  as.integer(v)
}

gee_front_ctl_flag <- function(v, arg) {
  if (!is.logical(v) || length(v) != 1L || is.na(v))
    gee_front_ctl_stop(arg, "must be TRUE or FALSE")
  v
}

vemo_control <- function(tol = 1e-6, maxit = 50L, grid = NULL, secant_step = 0.01,
                         secant_tol = 1e-8, secant_maxit = 100L, standardize = TRUE,
                         verbose = FALSE) {
  tol <- gee_front_ctl_num(tol, "tol")
  if (tol >= 1) gee_front_ctl_stop("tol", "must be below 1")
  maxit <- gee_front_ctl_count(maxit, "maxit")
  if (!is.null(grid)) {
    if (!is.numeric(grid) || length(grid) != 3L || !all(is.finite(grid)))
      gee_front_ctl_stop("grid", "must be NULL or c(lower, upper, points) with finite values")
    if (!(grid[1L] < grid[2L]))
      gee_front_ctl_stop("grid", "must have its lower end below its upper end")
    if (grid[3L] != round(grid[3L]) || grid[3L] < 1 || grid[3L] > 1e6)
      gee_front_ctl_stop("grid", "must have a whole number of points from 1 to 1e6 as its third element")
    grid <- as.double(grid)
  }
  secant_step <- gee_front_ctl_num(secant_step, "secant_step", positive = FALSE)
  if (secant_step == 0) gee_front_ctl_stop("secant_step", "must not be 0")
  secant_tol <- gee_front_ctl_num(secant_tol, "secant_tol")
  secant_maxit <- gee_front_ctl_count(secant_maxit, "secant_maxit")
  standardize <- gee_front_ctl_flag(standardize, "standardize")
  verbose <- gee_front_ctl_flag(verbose, "verbose")
  structure(list(tol = tol, maxit = maxit, grid = grid, secant_step = secant_step,
                 secant_tol = secant_tol, secant_maxit = secant_maxit,
                 standardize = standardize, verbose = verbose),
            class = "vemo_control")
}

# Accepts what vemo_control() returns or a plain named list of its arguments.
gee_front_control <- function(control) {
  # a vemo_control object is checked again: it may have been edited by hand
  if (inherits(control, "vemo_control")) return(do.call(vemo_control, unclass(control)))
  if (!is.list(control))
    stop("vemo: argument 'control' must be made by vemo_control() or be a list of its arguments",
         call. = FALSE)
  known <- names(formals(vemo_control))
  bad <- setdiff(names(control), known)
  if (length(control) && (is.null(names(control)) || any(!nzchar(names(control))) || length(bad)))
    stop(sprintf("vemo: argument 'control' has unknown entries: %s",
                 paste(if (length(bad)) bad else "(unnamed)", collapse = ", ")), call. = FALSE)
  do.call(vemo_control, control)
}
