# Inverse-probability weights for monotone dropout (vemo(dropout = )).  The
# data hold every planned visit as a row, the response missing from the
# dropout on.  A logistic model of staying is fitted to the visits at risk
# (after the first, previous visit observed), each observed row is weighted
# by 1 / (the product of its fitted staying probabilities), and vemo() solves
# the weighted equations on the observed rows.  The robust covariance takes
# the estimation of the dropout model into account: each cluster's
# estimating function is replaced by its residual after projection on the
# dropout model's scores (U_i + E I^-1 S_i, E = d sum U / d gamma), so that
# it is the (beta, gamma) block of the stacked sandwich.

# Working correlations the weights' theory allows: with observation-level
# weights, a non-diagonal working inverse formed on the observed rows
# depends on the dropout pattern, hence on the responses, and the weighted
# equations lose their zero mean.
gee_dropout_corstr <- "independence"

# The whole fit; cl is vemo()'s match.call(), formula the checked formula.
gee_dropout_fit <- function(cl, caller, formula, dropout, code, cluster, data) {
  fn <- "vemo"
  held <- !is.null(data) && (is.function(data) || inherits(data, "vemo_shards"))
  if (!is.null(cluster) || held)
    arg_stop(fn, "dropout", "is not available with cluster = / chunked data yet")
  if (!inherits(dropout, "formula") || length(dropout) != 2L)
    arg_stop(fn, "dropout", "must be a one-sided formula of the staying model, such as ~ x + .prev")
  if (!(gee_corstr$name[code] %in% gee_dropout_corstr))
    arg_stop(fn, "corstr", sprintf(paste0("must be \"independence\" with dropout weights, not \"%s\": with ",
                                          "weights per visit, a working correlation over the observed visits ",
                                          "depends on the dropout and biases the weighted equations"),
                                   gee_corstr$name[code]))
  if (is.null(data))
    arg_stop(fn, "data", "is needed with dropout: a data frame holding every planned visit as a row")
  data <- front_data(fn, data, caller)
  if (!is.data.frame(data)) data <- as.data.frame(data)
  env <- environment(formula)
  if (!is.null(cl$subset)) {
    s <- tryCatch(eval(cl$subset, data, caller), error = function(e)
      arg_stop(fn, "subset", sprintf("could not be evaluated: %s", conditionMessage(e))))
    if (is.logical(s)) s <- s & !is.na(s)
    data <- data[s, , drop = FALSE]
    if (nrow(data) == 0L) arg_stop(fn, "subset", "leaves no rows")
  }
  n <- nrow(data)
  get <- function(arg) front_fetch(fn, cl[[arg]], arg, data, env, caller, n)
  id <- get("id")
  time <- get("time")
  w0 <- front_numeric(fn, get("weights"), "weights")
  off <- get("offset")
  if (anyNA(id)) arg_stop(fn, "id", "has missing values; with dropout every planned visit needs its cluster")
  if (!is.null(time) && anyNA(time))
    arg_stop(fn, "time", "has missing values; with dropout every planned visit needs its time")
  dd <- gee_dropout_data(fn, formula, data, env, id, time, dropout)
  gm <- gee_dropout_glm(fn, dropout, dd$frame)
  ipw <- gee_dropout_weights(gm, dd)

  # the weighted fit on the observed rows; per-row arguments travel as columns
  obs <- dd$obs
  d2 <- data[obs, , drop = FALSE]
  cl2 <- cl
  cl2[[1L]] <- vemo
  cl2$formula <- formula
  cl2$dropout <- cl2$subset <- NULL
  # the frame is kept: the call of the fit is not the weighted fit's, and
  # would not rebuild it
  cl2$model <- TRUE
  cl2$data <- d2
  put <- function(arg, v, col) {
    if (is.null(v)) return(invisible())
    cl2[[arg]] <<- as.name(col)
    cl2$data[[col]] <<- v[obs]
  }
  put("id", id, ".vemo_id")
  put("time", time, ".vemo_time")
  put("offset", off, ".vemo_offset")
  put("weights", (if (is.null(w0)) 1 else w0) * ipw$w, ".vemo_weights")
  fit <- eval(cl2, caller)
  fit$call <- cl
  rows <- which(obs)[match(rownames(fit$model), rownames(d2))]
  fit$dropout <- gm
  fit$dropout_weights <- stats::setNames(ipw$w[rows], rownames(fit$model))
  fit$na.action <- gee_dropout_na(fn, cl, caller, rows, data)
  rw <- range(fit$dropout_weights)
  fit$dropout_note <- c(sprintf(paste("Dropout weights: staying model %s on %d visits at risk (%d dropouts),",
                                      "weights %s to %s"),
                                paste(deparse(dropout, width.cutoff = 500L), collapse = " "), length(dd$risk),
                                sum(dd$stay == 0), format(signif(rw[1L], 3)), format(signif(rw[2L], 3))),
                        "(the robust covariance allows for the staying model's estimation)")
  if (!gee_fit_failed(fit)) {
    fit$vcov_known <- fit$vcov_robust
    fit$vcov_robust <- gee_dropout_vcov(fit, gm, dd, ipw, rows)
  }
  fit
}

# The dropout model's data: the rows at risk (visits after the first whose
# previous visit was observed) in order of id and time, with .prev (the
# previous visit's response) and .stay (this visit observed).
gee_dropout_data <- function(fn, formula, data, env, id, time, dropout) {
  n <- nrow(data)
  y <- tryCatch(eval(formula[[2L]], data, env),
                error = function(e) arg_stop(fn, "formula", sprintf("has a response that could not be evaluated: %s",
                                                                    conditionMessage(e))))
  obs <- if (is.matrix(y)) rowSums(is.na(y)) == 0L else !is.na(y)
  if (length(obs) != n) arg_stop(fn, "formula", "must have a response with one value per row of the data")
  key <- match(id, unique(id))
  t_num <- if (is.null(time)) seq_len(n) else as.double(front_time_numeric(fn, time))
  ord <- order(key, t_num, seq_len(n))
  k <- key[ord]
  o <- obs[ord]
  first <- c(TRUE, k[-1L] != k[-n])
  if (!is.null(time) && any(!first & t_num[ord] == c(NA, t_num[ord][-n]), na.rm = TRUE))
    arg_stop(fn, "time", "has repeated values within a cluster; dropout needs one row per planned visit")
  prev_obs <- c(FALSE, o[-n]) & !first
  late <- which(o & !first & !prev_obs)
  if (length(late))
    arg_fail(fn, paste0("the response of cluster %s is observed after a missing visit (intermittent ",
                        "missingness): dropout weights need monotone dropout, every visit after the first ",
                        "missing one missing too"), format(id[ord[late[1L]]]))
  risk <- which(prev_obs)
  stay <- as.double(o[risk])
  if (!length(risk) || all(stay == 1))
    arg_stop(fn, "dropout", "has no dropout to model: no visit is missed after an observed one")
  frame <- data[ord[risk], , drop = FALSE]
  uses_prev <- ".prev" %in% all.vars(dropout)
  if (uses_prev) {
    if (!is.null(dim(y)) && !(is.matrix(y) && ncol(y) == 1L))
      arg_stop(fn, "dropout", "uses .prev, which needs a response that is a vector")
    yv <- if (is.factor(y)) as.double(y != levels(y)[1L]) else as.double(y)
    frame$.prev <- yv[ord[risk - 1L]]
  }
  frame$.stay <- stay
  list(frame = frame, ord = ord, key = k, first = first, risk = risk, stay = stay, obs = obs,
       n_clusters = max(key), levels = unique(id))
}

# The staying model: a logistic regression on the rows at risk.
gee_dropout_glm <- function(fn, dropout, frame) {
  f <- stats::as.formula(call("~", as.name(".stay"), dropout[[2L]]), env = environment(dropout))
  gm <- tryCatch(stats::glm(f, family = stats::binomial(), data = frame, na.action = stats::na.fail),
                 error = function(e) arg_stop(fn, "dropout", sprintf("could not be fitted: %s", conditionMessage(e))))
  if (any(is.na(stats::coef(gm))))
    arg_stop(fn, "dropout", sprintf("gives a rank-deficient staying model (%s not estimable)",
                                    paste(names(which(is.na(stats::coef(gm)))), collapse = ", ")))
  if (!gm$converged) warning("vemo: the dropout model's fit did not converge", call. = FALSE)
  gm
}

# Each row's weight 1 / prod(staying probabilities up to it), and the
# derivative of its log weight in the dropout parameters, -sum (1 - pi) z
# over its visits at risk; both in the data's row order.
gee_dropout_weights <- function(gm, dd) {
  ord <- dd$ord
  n <- length(ord)
  pi <- stats::fitted(gm)
  Zd <- stats::model.matrix(gm)
  lp <- numeric(n)
  lp[dd$risk] <- log(pi)
  G <- matrix(0, n, ncol(Zd), dimnames = list(NULL, colnames(Zd)))
  stayed <- dd$stay == 1
  G[dd$risk[stayed], ] <- (1 - pi[stayed]) * Zd[stayed, , drop = FALSE]
  # sums within clusters from their first row (rows are in cluster order)
  start <- cumsum(dd$first)
  first_row <- which(dd$first)[start]
  within <- function(m) {
    m <- as.matrix(m)
    cs <- apply(m, 2L, cumsum)
    cs <- matrix(cs, nrow(m))
    cs - rbind(0, cs)[first_row, , drop = FALSE]
  }
  w <- numeric(n)
  dlw <- matrix(0, n, ncol(Zd), dimnames = list(NULL, colnames(Zd)))
  w[ord] <- exp(-within(lp)[, 1L])
  dlw[ord, ] <- -within(G)
  list(w = w, dlw = dlw, pi = pi, Z = Zd)
}

# The robust covariance with estimated weights: A^-1 sum U*_i U*_i' A^-1,
# U*_i = U_i + E I^-1 S_i, at scale 1 (the scale cancels).  rows: the fit's
# rows among the data's.
gee_dropout_vcov <- function(fit, gm, dd, ipw, rows) {
  keep <- !fit$aliased
  X <- .std_design(fit)[, keep, drop = FALSE]
  fam <- fit$family
  eta <- fit$linear.predictors
  mu <- fit$fitted.values
  me <- fam$mu.eta(eta)
  v <- fam$variance(mu)
  w <- fit$prior.weights
  u <- X * (w * me / v * (fit$y - mu))
  A <- crossprod(X * (w * me^2 / v), X)
  K <- dd$n_clusters
  # clusters of the data's rows (dd$key is in id-time order)
  key <- integer(length(dd$ord))
  key[dd$ord] <- dd$key
  by_cluster <- function(m, k) {
    out <- matrix(0, K, ncol(m))
    s <- rowsum(m, k)
    out[as.integer(rownames(s)), ] <- s
    out
  }
  U <- by_cluster(u, key[rows])
  S <- by_cluster(ipw$Z * (dd$stay - ipw$pi), dd$key[dd$risk])
  Ig <- crossprod(ipw$Z * (ipw$pi * (1 - ipw$pi)), ipw$Z)
  E <- crossprod(u, ipw$dlw[rows, , drop = FALSE])
  Us <- U + S %*% solve(Ig, t(E))
  Ai <- solve(A)
  V <- Ai %*% crossprod(Us) %*% Ai
  V <- (V + t(V)) / 2
  dimnames(V) <- dimnames(fit$vcov_robust)
  V
}

# Rows of the data left out of the fit (dropout, or the caller's
# na.action), so that fitted() and residuals() of na.exclude fits pad them.
gee_dropout_na <- function(fn, cl, caller, rows, data) {
  out <- setdiff(seq_len(nrow(data)), rows)
  if (!length(out)) return(NULL)
  f <- front_na_action(fn, if (!is.null(cl$na.action)) eval(cl$na.action, caller), caller)
  names(out) <- rownames(data)[out]
  class(out) <- if (identical(f, stats::na.exclude)) "exclude" else "omit"
  out
}

# The fit vcov.vemo() works on: with weights = "known" the weighted fit's
# own sandwich; with estimated weights the types built on the sandwich of
# the data's estimating functions are refused (their corrections and refits
# do not carry the dropout model).
gee_dropout_vcov_fit <- function(object, type, weights, fn) {
  if (is.null(object$dropout)) return(object)
  if (weights == "known") {
    if (!is.null(object$vcov_known)) object$vcov_robust <- object$vcov_known
    return(object)
  }
  if (!type %in% c("robust", "naive", "df"))
    arg_stop(fn, "type", sprintf(paste0("\"%s\" is not available with estimated dropout weights; ",
                                        "weights = \"known\" gives the weighted fit's own"), type))
  object
}

# Methods not defined with estimated dropout weights say so.
gee_dropout_refuse <- function(object, fn, what) {
  if (!is.null(object$dropout)) arg_fail(fn, "%s not defined for fits with dropout weights", what)
}

# The QIC that summary(), glance() and model_performance() show: none for
# fits with dropout weights (QIC() refuses them).
gee_dropout_qic <- function(object) if (is.null(object$dropout)) QIC.vemo(object)[["QIC"]] else NA_real_
