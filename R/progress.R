# Progress and verbose output of the fits.
#
# Progress of long work goes through progressr when it is loaded: silent
# unless the user asks for it (progressr::handlers(), with_progress(); in a
# batch session progressr also wants options(progressr.enable = TRUE)).
# prog_steps(n) gives the function to call once per step.  Whatever n is, at
# most about prog_max_signals conditions are signalled, so that a loop of
# many cheap steps costs next to nothing while a handler listens, and
# nothing at all while progressr is disabled (its void progressor).
#
# Verbose output: one line per pass, labelled with the fit, in the units of
# the caller's data (prog_line).  The settings read it through
# prog_verbose(), under either of the names the controls have used for it.

prog_max_signals <- 100L

prog_none <- function(message = NULL) invisible(NULL)

# envir: the frame whose exit ends the progress (the caller's).
prog_steps <- function(n, label = NULL, envir = parent.frame()) {
  # a handler needs progressr loaded: until the user loads it, nothing is loaded here either
  if (!isTRUE(n >= 1) || !isNamespaceLoaded("progressr")) return(prog_none)
  # the label is the first message (the conditions carry no label)
  p <- progressr::progressor(steps = n, envir = envir, label = if (is.null(label)) NA_character_ else label,
                             message = if (is.null(label)) character(0) else label)
  every <- max(1, ceiling(n / prog_max_signals))
  done <- 0
  sent <- 0
  function(message = NULL) {
    done <<- done + 1
    if (done - sent >= every || done >= n) {
      p(message = if (is.null(message)) character(0) else message, amount = done - sent)
      sent <<- done
    }
    invisible(NULL)
  }
}

# Whether a fit's settings ask for verbose output.
prog_verbose <- function(ctrl) {
  v <- if (!is.null(ctrl$verbose)) ctrl$verbose else ctrl$trace
  isTRUE(as.logical(v))
}

# Seconds since t0 (a value of prog_clock()).
prog_clock <- function() proc.time()[["elapsed"]]

# One line of a pass: "fn: [label: ]pass k: secs s, <change> (<tol>), <values>".
# change and tol are named numbers (one each); values a named vector of the
# estimates to show, NA ones left out, with `digits` significant digits (one
# number, or one per value).
prog_line <- function(fn, what, k, t0, change, tol, values = NULL, label = NULL, digits = 6L) {
  keep <- !is.na(values)
  vals <- values[keep]
  num <- function(v) sprintf("%.*g", as.integer(rep_len(digits, length(values))[keep]), v)
  cat(sprintf("%s: %s%s %d: %.3f s, %s %s (%s %s)%s\n", fn, if (is.null(label)) "" else paste0(label, ": "),
              what, as.integer(k), prog_clock() - t0, names(change),
              if (is.finite(change)) sprintf("%.3g", change) else "-", names(tol), sprintf("%.3g", tol),
              if (length(vals)) paste0(", ", paste(names(vals), num(vals), collapse = ", ")) else ""))
  invisible(NULL)
}

# The Gaussian likelihood fit's verbose lines: one per iterate of the
# optimiser and per Newton step of the polish, with -2 log-likelihood, the
# correlation parameters and sigma2 in y's units (the fit sees y divided by
# ctrl$y_scale, which vemo_gaussian() sets).  Returns function(what, k, par,
# change, tol) that prints the line at par.
prog_lik_tracer <- function(pb, fn = "vemo_gaussian") {
  s2 <- (if (is.null(pb$ctrl$y_scale)) 1 else pb$ctrl$y_scale)^2
  shift <- (length(pb$y) - if (identical(pb$method, "REML")) ncol(pb$X) else 0) * log(s2)
  t0 <- prog_clock()
  function(what, k, par, change, tol) {
    pr <- pb$eval_at(par)
    vals <- c(`-2 log-likelihood` = 2 * pb$obj(par) + shift, stats::setNames(par, pb$cnames),
              sigma2 = if (is.null(pr)) NA_real_ else pr$sigma2 * s2)
    prog_line(fn, what, k, t0, change, tol, vals, digits = c(10L, rep(6L, length(vals) - 1L)))
  }
}

# The optimiser's gradient with a verbose line at each new iterate (the
# optimiser asks for the gradient once an iterate is taken).
prog_lik_traced_grad <- function(pb, full, grad, tracer) {
  force(grad)
  k <- -1L
  f_prev <- NA_real_
  function(z) {
    par <- full(z)
    f <- pb$obj(par)
    k <<- k + 1L
    tracer("iteration", k, par, c(`relative change` = abs(f_prev - f) / max(abs(f), 1e-300)),
           c(rel_tol = pb$ctrl$rel_tol))
    f_prev <<- f
    grad(z)
  }
}

# The units of vemo()'s pass lines (gee_front_run): the engine works on y
# divided by y_scale and on Pearson residuals divided by sqrt(c_res), and a
# Markov model's alpha per smallest gap of the times (ctl$time_unit of the
# caller's units).  units: the engine's multiplier of the scale (0 when the
# caller holds it at 1) and power of alpha; report(k, t0, change, alpha,
# scale) prints the line of a pass run in R (gee_par_fit) from the engine's
# numbers, as the engine prints its own under verbose 3.
prog_gee_units <- function(code, c_res, y_scale, ctl, fix_scale) {
  unit <- ctl$time_unit
  power <- if (corr_is_markov(code) && isTRUE(is.finite(unit) && unit > 0)) 1 / unit else 1
  mult <- if (fix_scale) 0 else c_res * y_scale^2
  shown <- code != corr_code[["independence"]] && !corr_is_matrix(code)
  report <- function(k, t0, change, alpha, scale) {
    a <- if (!shown) NA_real_ else if (power == 1) alpha else if (alpha >= 0) alpha^power else NaN
    prog_line("vemo", "pass", k, t0, c(`largest change` = change), c(tol = ctl$tol),
              c(alpha = a, scale = if (mult == 0) NA_real_ else scale * mult))
  }
  list(units = c(mult, power), report = report)
}
