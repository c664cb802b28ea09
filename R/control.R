# Settings of the fitting functions: one constructor per family of fits,
# each checking every value, so that the fits can hand them on as they are.
# A fit takes what its constructor returns or a plain list of the
# constructor's arguments (arg_control).

vemo_control <- function(tol = 1e-6, maxit = 50L, grid = NULL, secant_step = 0.01,
                         secant_tol = 1e-8, secant_maxit = 100L, standardize = TRUE,
                         verbose = FALSE, threads = getOption("vemo.threads", 1L),
                         worker_timeout = 3600, chunk_cache = TRUE) {
  fn <- "vemo_control"
  tol <- arg_number(fn, "tol", tol, positive = TRUE)
  if (tol >= 1) arg_stop(fn, "tol", "must be below 1")
  # changes of coefficients of order one are not resolved below about 1e-15
  if (tol < 1e-14) arg_stop(fn, "tol", "must be at least 1e-14 (smaller changes are rounding noise)")
  maxit <- arg_count(fn, "maxit", maxit)
  if (maxit > 1e6) arg_stop(fn, "maxit", "must be at most 1e6 (a fit that needs more passes does not converge)")
  if (!is.null(grid)) {
    if (!is.numeric(grid) || length(grid) != 3L || !all(is.finite(grid)))
      arg_stop(fn, "grid", "must be NULL or c(lower, upper, points) with finite values")
    if (!(grid[1L] < grid[2L]))
      arg_stop(fn, "grid", "must have its lower end below its upper end")
    if (grid[3L] != round(grid[3L]) || grid[3L] < 1 || grid[3L] > 1e6)
      arg_stop(fn, "grid", "must have a whole number of points from 1 to 1e6 as its third element")
    grid <- as.double(grid)
  }
  secant_step <- arg_number(fn, "secant_step", secant_step)
  if (secant_step == 0) arg_stop(fn, "secant_step", "must not be 0")
  secant_tol <- arg_number(fn, "secant_tol", secant_tol, positive = TRUE)
  secant_maxit <- arg_count(fn, "secant_maxit", secant_maxit)
  standardize <- arg_flag(fn, "standardize", standardize)
  verbose <- arg_flag(fn, "verbose", verbose)
  threads <- arg_threads(fn, threads)
  # seconds a fit on a cluster waits for a worker's reply (Inf: for ever)
  if (!is.numeric(worker_timeout) || length(worker_timeout) != 1L || is.na(worker_timeout) || worker_timeout <= 0)
    arg_stop(fn, "worker_timeout", "must be a positive number of seconds (Inf: no limit)")
  worker_timeout <- as.double(worker_timeout)
  # data in chunks: their prepared arrays kept on disk after the first pass
  chunk_cache <- arg_flag(fn, "chunk_cache", chunk_cache)
  structure(list(tol = tol, maxit = maxit, grid = grid, secant_step = secant_step,
                 secant_tol = secant_tol, secant_maxit = secant_maxit,
                 standardize = standardize, verbose = verbose, threads = threads,
                 worker_timeout = worker_timeout, chunk_cache = chunk_cache),
            class = "vemo_control")
}

# A number of threads: a whole number from 1 to 1024.  The fits' numbers do
# not depend on it.
arg_threads <- function(fn, threads) {
  if (!is.numeric(threads) || length(threads) != 1L || !is.finite(threads) ||
      threads != round(threads) || threads < 1 || threads > 1024)
    arg_stop(fn, "threads", "must be a whole number from 1 to 1024")
  as.integer(threads)
}

# The checks shared by the two likelihood fits' settings.  old: the values
# given under the deprecated dot.case names (lik_renamed), which the checks
# then name.
lik_control <- function(fn, maxit, tol, theta_max, verbose, old = list()) {
  nm <- function(new) if (is.null(old[[new]])) new else old[[new]]$name
  list(maxit = arg_count(fn, "maxit", maxit),
       tol = arg_number(fn, "tol", tol, positive = TRUE),
       theta_max = arg_number(fn, nm("theta_max"), theta_max, positive = TRUE),
       verbose = arg_flag(fn, nm("verbose"), verbose))
}

# The likelihood fits' settings once had dot.case names (rel.tol, theta.max,
# trace); they are still taken, with a warning of class
# "deprecatedWarning", as arguments and as entries of a plain list given as
# control.  given: the old names that were given, with their values; new:
# whether each one's new name was given too.  The result lists, under each
# new name, the old name and its value.
lik_renamed <- function(fn, given, new_given) {
  out <- list()
  for (old in names(given)) {
    new <- lik_old_names[[old]]
    if (new_given[[new]])
      arg_stop(fn, old, sprintf("is the deprecated name of '%s': give only '%s'", new, new))
    msg <- sprintf("%s: argument '%s' is deprecated; use '%s'", fn, old, new)
    warning(structure(class = c("deprecatedWarning", "warning", "condition"),
                      list(message = msg, call = NULL)))
    out[[new]] <- list(name = old, value = given[[old]])
  }
  out
}

# Each deprecated name with its new one.
lik_old_names <- c(rel.tol = "rel_tol", theta.max = "theta_max", trace = "verbose")

# rel.tol, theta.max, trace: deprecated names of rel_tol, theta_max, verbose.
vemo_gaussian_control <- function(maxit = 200L, tol = 1e-9, rel_tol = 1e-10, theta_max = 10,
                                  verbose = FALSE, threads = getOption("vemo.threads", 1L),
                                  rel.tol, theta.max, trace) {
  fn <- "vemo_gaussian_control"
  given <- list()
  if (!missing(rel.tol)) given$rel.tol <- rel.tol
  if (!missing(theta.max)) given$theta.max <- theta.max
  if (!missing(trace)) given$trace <- trace
  old <- lik_renamed(fn, given, list(rel_tol = !missing(rel_tol), theta_max = !missing(theta_max),
                                     verbose = !missing(verbose)))
  if (!is.null(old$rel_tol)) rel_tol <- old$rel_tol$value
  if (!is.null(old$theta_max)) theta_max <- old$theta_max$value
  if (!is.null(old$verbose)) verbose <- old$verbose$value
  out <- lik_control(fn, maxit, tol, theta_max, verbose, old)
  out$rel_tol <- arg_number(fn, if (is.null(old$rel_tol)) "rel_tol" else "rel.tol", rel_tol, positive = TRUE)
  out$threads <- arg_threads(fn, threads)
  structure(out[c("maxit", "tol", "rel_tol", "theta_max", "verbose", "threads")],
            class = c("vemo_gaussian_control", "vemo_lik_control"))
}

# incomplete: whether subjects with times at which only one series was
# observed are fitted (their observed rows and columns of the covariance)
# instead of refused.  theta.max, trace: deprecated names of theta_max,
# verbose.
vemo_bivariate_control <- function(maxit = 200L, tol = 1e-8, theta_max = 10, verbose = FALSE,
                                   incomplete = FALSE, threads = getOption("vemo.threads", 1L),
                                   theta.max, trace) {
  fn <- "vemo_bivariate_control"
  given <- list()
  if (!missing(theta.max)) given$theta.max <- theta.max
  if (!missing(trace)) given$trace <- trace
  old <- lik_renamed(fn, given, list(theta_max = !missing(theta_max), verbose = !missing(verbose)))
  if (!is.null(old$theta_max)) theta_max <- old$theta_max$value
  if (!is.null(old$verbose)) verbose <- old$verbose$value
  out <- lik_control(fn, maxit, tol, theta_max, verbose, old)
  out$incomplete <- arg_flag(fn, "incomplete", incomplete)
  out$threads <- arg_threads(fn, threads)
  structure(out, class = c("vemo_bivariate_control", "vemo_lik_control"))
}
