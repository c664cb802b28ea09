# Covariances of the estimating-equations coefficients beyond the two the
# fit keeps: the bias-corrected sandwiches and the jackknives.  Each is one
# pass over the clusters in the compiled core (vemo_gee_vcov) at the fit's
# coefficients, working correlation and scale; the arrays it needs are
# rebuilt here from what the fit keeps, in the engine's order.

gee_vcov_types <- c("robust", "naive", "df", "md", "kc", "fg", "mbn", "jackknife", "jackknife1")
gee_vcov_labels <- c(robust = "robust (sandwich)", naive = "model-based", df = "robust, K/(K - p)",
                     md = "bias-reduced (Mancl-DeRouen)", kc = "bias-reduced (Kauermann-Carroll)",
                     fg = "bias-reduced (Fay-Graubard)", mbn = "bias-reduced (Morel-Bokossa-Neerchal)",
                     jackknife = "leave-one-cluster-out jackknife",
                     jackknife1 = "one-step leave-one-cluster-out jackknife")
gee_vcov_code <- c(robust = 1L, naive = 2L, df = 3L, md = 4L, kc = 5L, fg = 6L, mbn = 7L, jackknife1 = 8L)

# The rows the fit used, in the engine's order, with the design of the
# estimable coefficients, the clusters, the working correlation's times and
# the parameters of the fit in the engine's terms.
gee_vcov_arrays <- function(object) {
  X <- .std_design(object)
  keep <- !object$aliased
  icpt <- match(0L, attr(X, "assign"), nomatch = 0L)
  X <- X[, keep, drop = FALSE]
  w <- object$prior.weights
  used <- w > 0
  id <- object$id[used]
  time <- if (is.null(object$time)) NULL else object$time[used]
  info <- front_order_sorted(id, time)
  rows <- which(used)[info$order]
  key <- info$cluster[info$order]
  sizes <- tabulate(key, length(info$levels))
  code <- object$corstr_code
  if (code != corr_code[["independence"]] && all(sizes < 2L)) code <- corr_code[["independence"]]
  ti <- gee_front_times(code, key, if (is.null(time)) NULL else time[info$order], info$levels)
  alpha <- if (code == corr_code[["independence"]]) 0
           else if (corr_is_markov(code)) object$alpha_gap
           else as.double(object$alpha)  # T x T for the matrix codes
  list(X = X[rows, , drop = FALSE], y = unname(object$y[rows]), w = unname(w[rows]),
       off = object$offset[rows], key = key, time = ti$time, code = code, alpha = alpha,
       rows = rows, levels = info$levels, sizes = sizes, icpt = match(icpt, which(keep), nomatch = 0L),
       beta = unname(object$coefficients[keep]),
       # the unstructured estimate is a covariance that carries the scale
       scale = if (code == corr_code[["unstructured"]]) 1 else object$scale,
       fam = gee_fit_family(object))
}

# The pass on rebuilt arrays (unchecked: the arrays come from a fit).
gee_vcov_call <- function(a, type, b = 0.75, d = 2, r = 1, scores = FALSE, pieces = FALSE) {
  p <- ncol(a$X)
  k <- length(a$sizes)
  out <- .Call("vemo_gee_vcov", a$X, a$y, as.double(a$key), as.double(a$time), a$beta,
               as.double(a$off), 1 / a$w, a$fam$code, as.integer(a$code), as.double(a$alpha),
               as.double(a$scale), gee_vcov_code[[type]], as.double(b), as.double(d), as.double(r),
               as.integer(scores), as.integer(pieces), k, PACKAGE = "vemo")
  nm <- colnames(a$X)
  list(vcov = matrix(out$vcov_out, p, p, dimnames = list(nm, nm)),
       naive = matrix(out$naive_out, p, p, dimnames = list(nm, nm)),
       meat = matrix(out$meat_out, p, p, dimnames = list(nm, nm)),
       scores = if (scores) matrix(out$scores_out, k, p, dimnames = list(NULL, nm)),
       pieces = if (pieces) array(out$pieces_out, c(p, p, k, 2L)),
       failure = out$failure_out, cluster = out$cluster_out + 1L)
}

# The covariance of one type, with the refusals in words.
gee_vcov_type <- function(object, type, b = 0.75, d = 2, r = 1, fn = "vcov.vemo") {
  if (type == "robust") return(object$vcov_robust)
  if (type == "naive") return(object$vcov_naive)
  gee_need_rows(object, fn)
  if (type %in% c("jackknife", "jackknife1")) return(gee_jack_kept(object, type, fn))
  a <- gee_vcov_arrays(object)
  gee_vcov_enough(a, type, fn)
  if (type == "df") return(length(a$sizes) / (length(a$sizes) - ncol(a$X)) * object$vcov_robust)
  gee_vcov_pass(a, type, b, d, r, fn)
}

# The types that need more clusters than estimable coefficients refuse fewer.
gee_vcov_enough <- function(a, type, fn) {
  K <- length(a$sizes)
  p <- ncol(a$X)
  if (type %in% c("df", "mbn", "jackknife", "jackknife1") && K <= p)
    arg_stop(fn, "type", sprintf("\"%s\" needs more clusters (%d) than coefficients (%d)", type, K, p))
}

gee_vcov_pass <- function(a, type, b, d, r, fn) {
  res <- gee_vcov_call(a, type, b, d, r)
  gee_vcov_check(res, a, type, fn)
  V <- res$vcov
  (V + t(V)) / 2
}

# The jackknives are kept in the fit's cache (an environment made with the
# fit, shared by its copies; a fit never changes, so nothing is invalidated),
# with the warnings they gave, which every later call gives again; a kept
# one needs no arrays rebuilt.  Fits without a cache (made before it
# existed) compute each time.
gee_jack_kept <- function(object, type, fn) {
  cache <- object$cache
  key <- paste0("vcov_", type)
  if (!is.environment(cache) || is.null(cache[[key]])) {
    a <- gee_vcov_arrays(object)
    gee_vcov_enough(a, type, fn)
    said <- character(0)
    V <- withCallingHandlers(
      if (type == "jackknife") gee_jackknife(object, a, fn) else gee_vcov_pass(a, type, 0.75, 2, 1, fn),
      warning = function(w) {
        said <<- c(said, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    kept <- list(V = V, said = said)
    if (is.environment(cache)) assign(key, kept, envir = cache)
  } else kept <- cache[[key]]
  for (w in kept$said) warning(w, call. = FALSE)
  kept$V
}

gee_vcov_check <- function(res, a, type, fn) {
  if (res$failure == 0L) return(invisible(NULL))
  who <- if (res$cluster >= 1L) sprintf("cluster %s", format(a$levels[res$cluster])) else "the fit"
  why <- switch(res$failure,
                "its working correlation matrix is not positive definite",
                if (type %in% c("jackknife", "jackknife1"))
                  paste0("the cluster alone determines a combination of the coefficients, which cannot ",
                         "be estimated without it")
                else paste0("I - H_i is singular (the cluster alone determines a combination of the ",
                            "coefficients, so its residuals cannot be corrected)"),
                "the eigen-decomposition of its leverage matrix did not converge",
                "the information matrix of the coefficients is singular",
                "there are too few clusters")
  arg_stop(fn, "type", sprintf("\"%s\" is undefined for this fit: %s: %s", type, who, why))
}

# Leave-one-cluster-out refits, each iterated to convergence from the full
# fit's estimates with the fit's settings.
gee_jackknife <- function(object, a, fn) {
  # without a cluster that alone determines a combination of the
  # coefficients a refit has no unique solution, though its rounded steps
  # may end at finite numbers: refused by the pass's check of md and kc
  # (on H - H_k at the full fit, which the refit's information starts from)
  lev <- gee_vcov_call(a, "jackknife1")
  if (lev$failure == 2L) gee_vcov_check(lev, a, "jackknife", fn)
  std <- gee_front_std(a$X, object$standardize, a$icpt)
  Z <- std$Z
  M <- std$M
  bz <- solve(M, a$beta)
  K <- length(a$sizes)
  p <- ncol(a$X)
  D <- matrix(NA_real_, K, p)
  ctl <- object$control
  ctl$verbose <- FALSE
  bad <- character(0)
  tick <- prog_steps(K, "jackknife refits")
  for (k in seq_len(K)) {
    tick()
    out <- a$key != k
    key <- a$key[out]
    key <- key - (key > k)
    eng <- gee_front_run(Z[out, , drop = FALSE], a$y[out], key, a$time[out], a$fam, a$code, bz,
                         a$off[out], a$w[out], ctl, object$scale.fix, a$sizes[-k],
                         alpha0 = if (a$code == corr_code[["fixed"]]) a$alpha else 0, hold = object$alpha_held)
    if (!all(is.finite(eng$coefficients)))
      arg_stop(fn, "type", sprintf("\"jackknife\" failed: the fit without cluster %s has no finite estimates",
                                   format(a$levels[k])))
    if (!(eng$valid && eng$converged)) bad <- c(bad, format(a$levels[k]))
    D[k, ] <- drop(M %*% eng$coefficients) - a$beta
  }
  if (length(bad))
    warning(sprintf("%s: the jackknife refits without cluster(s) %s did not converge", fn,
                    paste(bad, collapse = ", ")), call. = FALSE)
  V <- (K - p) / K * crossprod(D)
  dimnames(V) <- list(colnames(a$X), colnames(a$X))
  V
}

# The checked door to the pass, for callers with their own arrays: every
# argument is checked here before the compiled code sees it (the pass trusts
# its counts).  Rows of a cluster must be adjacent, as for vemo_engine_fit.
vemo_engine_vcov <- function(x, y, id, beta, time = NULL, family = 1L, corstr = 1L, alpha = 0, scale = 1,
                             offset = NULL, var_mult = NULL, type = "robust", b = 0.75, d = 2, r = 1) {
  fn <- "vemo_engine_vcov"
  stop_ <- function(arg, what) arg_stop(fn, arg, what)
  for (a in c("x", "y", "id", "beta")) if (eval(call("missing", as.name(a)))) stop_(a, "is missing")
  if (!is.matrix(x) || !is.numeric(x)) stop_("x", "must be a numeric matrix")
  n <- nrow(x)
  p <- ncol(x)
  if (n < 1L) stop_("x", "must have at least one row")
  if (p < 1L) stop_("x", "must have at least one column")
  if (!arg_all_finite(x)) stop_("x", "must hold finite values only")
  vec <- function(v, arg, len, default = NULL) {
    if (is.null(v) && !is.null(default)) return(rep(as.double(default), len))
    if (!is.numeric(v) || !is.null(dim(v)) || length(v) != len)
      stop_(arg, sprintf("must be a numeric vector of length %d", len))
    if (!arg_all_finite(v)) stop_(arg, "must hold finite values only")
    as.double(v)
  }
  y <- vec(y, "y", n)
  id <- vec(id, "id", n)
  if (any(id != round(id))) stop_("id", "must hold whole numbers")
  code <- function(v, arg, hi) {
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v != round(v) || v < 1 || v > hi)
      stop_(arg, sprintf("must be one of the codes 1 to %d", hi))
    as.integer(v)
  }
  family <- code(family, "family", nrow(gee_family_links))
  corstr <- code(corstr, "corstr", nrow(gee_corstr))
  if (is.null(time)) time <- sequence(rle(id)$lengths) - 1
  time <- vec(time, "time", n)
  beta <- vec(beta, "beta", p)
  offset <- vec(offset, "offset", n, 0)
  var_mult <- vec(var_mult, "var_mult", n, 1)
  if (any(var_mult <= 0)) stop_("var_mult", "must hold positive values only")
  if (!is.numeric(alpha) || length(alpha) < 1L || !arg_all_finite(alpha))
    stop_("alpha", "must be a non-empty numeric vector of finite values")
  if (corr_is_matrix(corstr)) {
    if (any(time < 0 | time != round(time)) || max(time) >= 46340)
      stop_("time", sprintf("must hold whole positions from 0 to 46339 for corstr %d", corstr))
    if (length(alpha) != (1 + max(time))^2)
      stop_("alpha", sprintf("must hold the %d x %d working matrix for corstr %d", 1 + max(time), 1 + max(time),
                             corstr))
  } else if (length(alpha) != 1L) stop_("alpha", sprintf("must be a single number for corstr %d", corstr))
  scale <- arg_number(fn, "scale", scale, positive = TRUE)
  type <- arg_choice(fn, "type", type, setdiff(gee_vcov_types, "jackknife"))
  b <- arg_number(fn, "b", b)
  if (b <= 0 || b >= 1) stop_("b", "must be a number inside (0, 1)")
  d <- arg_number(fn, "d", d, positive = TRUE)
  r <- arg_number(fn, "r", r)
  key <- rep(seq_along(rle(id)$lengths), rle(id)$lengths)
  if (!is.double(x)) storage.mode(x) <- "double"
  a <- list(X = x, y = y, w = 1 / var_mult, off = offset, key = key, time = time, code = corstr,
            alpha = as.double(alpha), sizes = tabulate(key), beta = beta, scale = scale,
            fam = list(code = family))
  res <- gee_vcov_call(a, type, b, d, r, scores = TRUE)
  res$failure <- c("none", "not positive definite", "leverage", "no eigen-decomposition", "singular",
                   "too few clusters")[res$failure + 1L]
  if (res$failure != "none") res$vcov[] <- res$naive[] <- res$meat[] <- NA_real_
  res
}
