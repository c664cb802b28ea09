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
  X <- stats::model.matrix(object$terms, object$model, contrasts.arg = object$contrasts)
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
       fam = list(code = family_link_code(object$family$family, object$family$link), family = object$family,
                  variance = family_code[[object$family$family]]))
}

# The pass on rebuilt arrays (unchecked: the arrays come from a fit).
gee_vcov_call <- function(a, type, b = 0.75, d = 2, r = 1, scores = FALSE) {
  n <- nrow(a$X)
  p <- ncol(a$X)
  k <- length(a$sizes)
  out <- .C("vemo_gee_vcov", n_obs = n, n_coef = p, n_alpha = length(a$alpha), n_clusters = k,
            design = a$X, response = a$y, cluster_id = as.double(a$key), obs_time = as.double(a$time),
            beta = a$beta, offset = as.double(a$off), var_mult = 1 / a$w, family_code = a$fam$code,
            corr_code = as.integer(a$code), alpha = as.double(a$alpha), scale = as.double(a$scale),
            type = gee_vcov_code[[type]], fg_bound = as.double(b), mbn_d = as.double(d),
            mbn_r = as.double(r), want_scores = as.integer(scores), vcov_out = double(p * p),
            naive_out = double(p * p), meat_out = double(p * p),
            scores_out = double(if (scores) k * p else 0), failure_out = 0L, cluster_out = -1L,
            PACKAGE = "vemo")
  nm <- colnames(a$X)
  list(vcov = matrix(out$vcov_out, p, p, dimnames = list(nm, nm)),
       naive = matrix(out$naive_out, p, p, dimnames = list(nm, nm)),
       meat = matrix(out$meat_out, p, p, dimnames = list(nm, nm)),
       scores = if (scores) matrix(out$scores_out, k, p, dimnames = list(NULL, nm)),
       failure = out$failure_out, cluster = out$cluster_out + 1L)
}

# The covariance of one type, with the refusals in words.
gee_vcov_type <- function(object, type, b = 0.75, d = 2, r = 1, fn = "vcov.vemo") {
  if (type == "robust") return(object$vcov_robust)
  if (type == "naive") return(object$vcov_naive)
  a <- gee_vcov_arrays(object)
  K <- length(a$sizes)
  p <- ncol(a$X)
  if (type %in% c("df", "mbn", "jackknife", "jackknife1") && K <= p)
    arg_stop(fn, "type", sprintf("\"%s\" needs more clusters (%d) than coefficients (%d)", type, K, p))
  if (type == "df") return(K / (K - p) * object$vcov_robust)
  if (type == "jackknife") return(gee_jackknife(object, a, fn))
  res <- gee_vcov_call(a, type, b, d, r)
  gee_vcov_check(res, a, type, fn)
  V <- res$vcov
  (V + t(V)) / 2
}

gee_vcov_check <- function(res, a, type, fn) {
  if (res$failure == 0L) return(invisible(NULL))
  who <- if (res$cluster >= 1L) sprintf("cluster %s", format(a$levels[res$cluster])) else "the fit"
  why <- switch(res$failure,
                "its working correlation matrix is not positive definite",
                paste0("I - H_i is singular (the cluster alone determines a combination of the ",
                       "coefficients, so its residuals cannot be corrected)"),
                "the eigen-decomposition of its leverage matrix did not converge",
                "the information matrix of the coefficients is singular",
                "there are too few clusters")
  arg_stop(fn, "type", sprintf("\"%s\" is undefined for this fit: %s: %s", type, who, why))
}

# Leave-one-cluster-out refits, each iterated to convergence from the full
# fit's estimates with the fit's settings.
gee_jackknife <- function(object, a, fn) {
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
  for (k in seq_len(K)) {
    out <- a$key != k
    key <- a$key[out]
    key <- key - (key > k)
    eng <- gee_front_run(Z[out, , drop = FALSE], a$y[out], key, a$time[out], a$fam, a$code, bz,
                         a$off[out], a$w[out], ctl, object$scale.fix, a$sizes[-k],
                         alpha0 = if (a$code == corr_code[["fixed"]]) a$alpha else 0)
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
