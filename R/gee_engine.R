# Low-level wrapper of the estimating-equations engine.  It is the first line
# of defence: every argument is checked and coerced here, so the compiled
# code only ever sees consistent lengths, codes in range and finite data.

gee_eng_stop <- function(arg, what) arg_stop("vemo_engine_fit", arg, what)

gee_eng_code <- function(v, arg, hi) {
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v != round(v) || v < 1 || v > hi)
    gee_eng_stop(arg, sprintf("must be one of the codes 1 to %d", hi))
  as.integer(v)
}


gee_eng_vector <- function(v, arg, n, default = NULL) {
  if (is.null(v)) {
    if (is.null(default)) gee_eng_stop(arg, "is missing")
    return(rep(as.double(default), n))
  }
  if (!is.numeric(v) || length(v) != n)
    gee_eng_stop(arg, sprintf("must be a numeric vector of length %d", n))
  if (!arg_all_finite(v)) gee_eng_stop(arg, "must hold finite values only")
  as.double(v)
}

vemo_engine_fit <- function(x, y, id, time = NULL, family = 1L, corstr = 1L, beta = NULL,
                            alpha = 0, offset = NULL, var_mult = NULL, maxit = 25L, tol = 1e-6,
                            solver_tol = 1e-6, solver_maxit = 50L, grid = c(0, 1, 20),
                            secant_step = 0.01, fix_scale = FALSE, verbose = FALSE) {
  if (missing(x)) gee_eng_stop("x", "is missing")
  if (missing(y)) gee_eng_stop("y", "is missing")
  if (missing(id)) gee_eng_stop("id", "is missing")
  if (!is.matrix(x) || !is.numeric(x)) gee_eng_stop("x", "must be a numeric matrix")
  n <- nrow(x)
  p <- ncol(x)
  if (n < 1L) gee_eng_stop("x", "must have at least one row")
  if (p < 1L) gee_eng_stop("x", "must have at least one column")
  if (!arg_all_finite(x)) gee_eng_stop("x", "must hold finite values only")
  y <- gee_eng_vector(y, "y", n)
  if (!is.numeric(id) || length(id) != n)
    gee_eng_stop("id", sprintf("must be a numeric vector of length %d", n))
  if (anyNA(id)) gee_eng_stop("id", "must not contain missing values")
  if (!all(is.finite(id))) gee_eng_stop("id", "must hold finite values only")
  if (any(id != round(id))) gee_eng_stop("id", "must hold whole numbers")
  id <- as.double(id)
  family <- gee_eng_code(family, "family", nrow(gee_family_links))
  corstr <- gee_eng_code(corstr, "corstr", nrow(gee_corstr))
  # by default the 0-based position of each row within its run of identifiers
  if (is.null(time)) time <- sequence(rle(id)$lengths) - 1
  time <- gee_eng_vector(time, "time", n, 0)
  beta <- gee_eng_vector(beta, "beta", p, 0)
  if (!is.numeric(alpha) || length(alpha) < 1L || !all(is.finite(alpha)))
    gee_eng_stop("alpha", "must be a non-empty numeric vector of finite values")
  offset <- gee_eng_vector(offset, "offset", n, 0)
  var_mult <- gee_eng_vector(var_mult, "var_mult", n, 1)
  if (any(var_mult <= 0)) gee_eng_stop("var_mult", "must hold positive values only")
  fn <- "vemo_engine_fit"
  maxit <- arg_count(fn, "maxit", maxit)
  tol <- arg_number(fn, "tol", tol, positive = TRUE)
  solver_tol <- arg_number(fn, "solver_tol", solver_tol, positive = TRUE)
  solver_maxit <- arg_count(fn, "solver_maxit", solver_maxit)
  if (!is.numeric(grid) || length(grid) != 3L || !all(is.finite(grid)))
    gee_eng_stop("grid", "must be c(grid_lo, grid_hi, grid_n) with finite values")
  grid_n <- arg_count(fn, "grid", grid[3L], what = "must have as its third element (grid_n)")
  secant_step <- arg_number(fn, "secant_step", secant_step)
  fix_scale <- as.integer(arg_flag(fn, "fix_scale", fix_scale))
  verbose <- as.integer(arg_flag(fn, "verbose", verbose))

  n_alpha_out <- 1L
  unstr <- corr_is_matrix(corstr)
  if (unstr) {
    what <- sprintf("for corstr %d", corstr)
    if (any(time < 0 | time != round(time)))
      gee_eng_stop("time", paste("must hold whole non-negative positions", what))
    runs <- rep(seq_along(rle(id)$lengths), rle(id)$lengths)
    if (any(diff(time)[diff(runs) == 0] < 0))
      gee_eng_stop("time", paste("must not decrease within a cluster", what))
    dim_t <- 1 + max(time)
    if (dim_t > 46340) gee_eng_stop("time", paste("must hold positions below 46340", what))
    n_alpha_out <- as.integer(dim_t * dim_t)
    # the fixed correlation is alpha itself, over positions 0 ... k - 1
    if (corstr == corr_code[["fixed"]]) {
      k <- sqrt(length(alpha))
      if (k != round(k) || k < dim_t)
        gee_eng_stop("alpha", sprintf("must hold a k x k correlation matrix with k >= %d for corstr %d",
                                      dim_t, corstr))
      n_alpha_out <- length(alpha)
    }
  }

  if (!is.double(x)) storage.mode(x) <- "double"
  res <- gee_eng_call(x, y, id, time, family, corstr, beta, as.double(alpha), offset, var_mult,
                      maxit, tol, solver_tol, solver_maxit, as.double(grid[1:2]), grid_n,
                      secant_step, fix_scale, verbose, n_alpha_out)
  arg_degenerate("vemo_engine_fit", res,
                 "the estimates are not finite (argument 'x' may be singular)",
                 check = list(res$coefficients, res$robust_var))
}

# Clusters a block of the engine's sums (gee_block_clusters in src/gee/blocks.h).
gee_block_clusters <- 16384L

# The engine's call on arguments already in its form: x a double matrix of
# finite values, y, id (whole numbers, rows of a cluster adjacent), time,
# offset and var_mult (positive) double vectors of nrow(x) finite values,
# beta of ncol(x), alpha non-empty, grid = c(lo, hi), the codes and counts
# integers in range, n_alpha_out the length of the alpha estimate, threads
# NULL or a count, block the clusters a block; show (with threads and
# verbose 3) the scale's multiplier and alpha's power of the pass lines.  The
# fitting functions check all of that themselves, once, and come here for
# every call of the engine.
gee_eng_call <- function(x, y, id, time, family, corstr, beta, alpha, offset, var_mult, maxit,
                         tol, solver_tol, solver_maxit, grid, grid_n, secant_step, fix_scale,
                         verbose, n_alpha_out = 1L, threads = NULL,
                         block = gee_block_clusters, show = NULL, root_search = 0L) {
  n <- nrow(x)
  p <- ncol(x)
  # with threads: the sums in blocks of gee_block_clusters clusters (the
  # numbers are those of one block up to that many clusters, and the same
  # on any number of threads), read where R holds the data; without: one
  # block at any size, through the documented .C entry point
  if (is.null(threads)) {
    out <- .C("vemo_engine", n_obs = n, n_coef = p, n_alpha = length(alpha),
              design = x, response = y, cluster_id = id, obs_time = time,
              beta_start = beta, beta_out = double(p), max_iter = maxit, tol = tol,
              family_code = family, corr_code = corstr, alpha_start = alpha,
              alpha_out = double(n_alpha_out), scale_out = double(1),
              naive_var_out = double(p * p), robust_var_out = double(p * p),
              aux1_out = double(1), aux2_out = double(1), aux3_out = double(1),
              solver_tol = solver_tol, solver_max_iter = solver_maxit, verbose = verbose,
              grid_lo = grid[1L], grid_hi = grid[2L], grid_n = grid_n,
              secant_step = secant_step, var_mult = var_mult, quadform_out = double(1),
              criterion_out = double(1), spare = double(1), offset = offset,
              fix_scale = fix_scale, PACKAGE = "vemo")
    out$iterations <- out$max_iter
    out$aux_out <- c(out$aux1_out, out$aux2_out, out$aux3_out)
  } else {
    out <- .Call("vemo_engine_blocks", x, y, id, time, beta, maxit, tol, family, corstr, alpha,
                 as.integer(n_alpha_out), solver_tol, solver_maxit, verbose, grid[1:2], grid_n,
                 secant_step, var_mult, if (is.null(show)) double(1) else as.double(show), offset,
                 fix_scale, as.integer(threads), as.integer(block), as.integer(root_search),
                 PACKAGE = "vemo")
  }

  nm <- colnames(x)
  coefs <- out$beta_out
  names(coefs) <- nm
  dn <- if (is.null(nm)) NULL else list(nm, nm)
  alpha_hat <- out$alpha_out
  if (corr_is_matrix(corstr)) alpha_hat <- matrix(alpha_hat, sqrt(n_alpha_out), sqrt(n_alpha_out))
  res <- list(coefficients = coefs,
              iterations = out$iterations,
              alpha = alpha_hat,
              scale = out$scale_out,
              naive_var = matrix(out$naive_var_out, p, p, dimnames = dn),
              robust_var = matrix(out$robust_var_out, p, p, dimnames = dn),
              aux = out$aux_out,
              quadform = out$quadform_out,
              criterion = out$criterion_out)
  if (!is.null(threads) && root_search == 1L) res$roots <- gee_root_report(out$roots_out, out$root_info)
  res
}

# The roots of the Markov estimating function the engine's last alpha step
# found (src/gee/root_bracket.h): at most this many are listed.
gee_root_list_max <- 8L
gee_root_status <- c("not run", "kept", "solved", "previous", "missing")

# The root search's outputs as a list: status, roots (engine units, in
# order), up (U crosses from - to +), chosen (index, NA: none), count
# (sign changes found, listed or not) and sign (of U when there is no root).
gee_root_report <- function(roots, info) {
  k <- min(info[2L], gee_root_list_max)
  list(status = gee_root_status[info[1L] + 1L], count = info[2L], roots = roots[seq_len(k)],
       up = info[4L + seq_len(k)] == 1L, chosen = if (info[3L] > 0L) info[3L] else NA_integer_,
       sign = info[4L])
}

# Z' diag(w) Z (w NULL: Z'Z) of a finite numeric matrix, in the compiled
# core: several times faster than the reference BLAS behind crossprod(), for
# the systems of the start values and the rank check of many columns.
# The front end's own routines here and in gee_front_std() are .Call
# routines that read the caller's vectors in place and check their types and
# lengths, not their values: the arrays come from the checked design,
# response, weights and offset (or from sums of them), and a scan for values
# that are not finite would be one more pass over the design a call.  None
# of them takes an index or a size from a double, so a value that did slip
# through would give a result that is not finite (the steps report it),
# never a bad access.
gee_cross_c <- function(Z, w = NULL) {
  n <- nrow(Z)
  p <- ncol(Z)
  if (!is.null(w) && length(w) != n) stop("gee_cross_c: the weights and the rows differ in number")
  # the matrix itself (as.double() would strip its attributes in a copy)
  if (!is.double(Z)) storage.mode(Z) <- "double"
  out <- .Call("vemo_front_cross", Z, if (is.null(w)) double(1) else as.double(w),
               as.integer(!is.null(w)), PACKAGE = "vemo")$cross_out
  dim(out) <- c(p, p)
  out
}

# The compiled start steps (gee_front_irls, gee_front_refine): the code of
# the family and link they cover, 0 for the others (and for a matrix product
# setting whose sums R forms otherwise), which the R steps take.
gee_steps_code <- function(family, p = 1L) {
  if (p > 64L || !(getOption("matprod", "default") %in% c("default", "blas"))) return(0L)
  fl <- paste(family$family, family$link)
  if (fl == "binomial logit") 1L else if (fl == "poisson log") 2L
  else if (fl == "gaussian identity") 3L else 0L
}

# The steps of gee_front_irls in the compiled core, for a finite design of at
# most 64 columns: the coefficients and the Cholesky factor of the last
# system, or NULL where the R steps are to decide.
gee_irls_c <- function(Z, y, w, off, code, many, cross, beta, step_tol, maxit) {
  if (!is.double(Z)) storage.mode(Z) <- "double"
  p <- ncol(Z)
  gee_steps_check("gee_irls_c", Z, y, w, off, beta)
  if (!is.null(cross) && length(cross) != p * p)
    stop("gee_irls_c: the cross-product is not p x p", call. = FALSE)
  has_off <- any(off != 0)
  out <- .Call("vemo_front_irls", Z, as.double(y), as.double(w), if (has_off) as.double(off) else double(1),
               as.integer(has_off), as.integer(code), as.integer(many),
               if (is.null(cross)) double(1) else as.double(cross), as.integer(!is.null(cross)),
               as.integer(!is.null(beta)), as.double(step_tol), as.integer(maxit),
               if (is.null(beta)) double(p) else as.double(beta), PACKAGE = "vemo")
  if (out$status_out != 0L) return(NULL)
  list(coef = out$coef, R = matrix(out$chol_out, p, p))
}

# The steps of gee_front_refine in the compiled core: the coefficients, or
# NULL where the R steps are to decide.
gee_refine_c <- function(Z, y, w, off, code, beta, R, step_tol, maxit) {
  if (!is.double(Z)) storage.mode(Z) <- "double"
  gee_steps_check("gee_refine_c", Z, y, w, off, beta)
  if (is.null(beta) || length(R) != ncol(Z)^2)
    stop("gee_refine_c: the start or the factor does not match the design's columns", call. = FALSE)
  has_off <- any(off != 0)
  out <- .Call("vemo_front_refine", Z, as.double(y), as.double(w),
               if (has_off) as.double(off) else double(1), as.integer(has_off), as.integer(code),
               as.double(R), as.double(step_tol), as.integer(maxit), as.double(beta), PACKAGE = "vemo")
  if (out$status_out != 0L) NULL else out$coef
}

# gee_front_std_start()'s call: X (n x p, 9 to 64 finite columns) centred
# and scaled (with X's column names), the cross-product of its rows `sub`
# (1-based), and the start (NULL where the compiled steps leave it to the R
# steps); y, w and off of n rows, code a family code of gee_steps_code();
# threads those of the standardization.
gee_std_start_c <- function(X, icpt, sub, y, w, off, code, chol_scale, step_tol, threads = 1L) {
  if (!is.double(X)) storage.mode(X) <- "double"
  p <- ncol(X)
  gee_steps_check("gee_std_start_c", X, y, w, off, NULL)
  if (!is.integer(sub) || length(sub) < 1L || anyNA(sub) || min(sub) < 1L || max(sub) > nrow(X))
    stop("gee_std_start_c: the part's rows must be row numbers of the design", call. = FALSE)
  has_off <- any(off != 0)
  out <- .Call("vemo_front_std_start", X, as.integer(icpt), sub, as.double(y), as.double(w),
               if (has_off) as.double(off) else double(1), as.integer(has_off),
               as.integer(has_off && any(off[sub] != 0)), as.integer(code), as.double(chol_scale),
               as.double(step_tol), as.integer(threads), PACKAGE = "vemo")
  Z <- out$design
  out$design <- NULL  # as in gee_front_std(): naming it now copies nothing
  dimnames(Z) <- list(NULL, colnames(X))
  list(Z = Z, centre = out$centre_out, scale = out$scale_out, sumsq = out$sumsq_out,
       part_cross = matrix(out$part_cross_out, p, p),
       start = if (out$status_out == 0L) out$coef_out)
}

# The arrays of a call of the compiled steps, which read as many of each as
# the design has rows (and the start as it has columns).
gee_steps_check <- function(fn, Z, y, w, off, beta) {
  n <- nrow(Z)
  if (!is.matrix(Z) || length(y) != n || length(w) != n || length(off) != n)
    stop(fn, ": the response, weights and offset must have one value per row of the design",
         call. = FALSE)
  if (!is.null(beta) && length(beta) != ncol(Z))
    stop(fn, ": the start must have one value per column of the design", call. = FALSE)
}
