# Prediction from the likelihood fits conditional on a subject's observed
# responses: the best linear predictor at rows whose response is missing,
#   mu_P + V_PO V_OO^-1 (y_O - mu_O),
# from the same subject's rows that have a response, and its prediction
# standard error from
#   V_PP - V_PO V_OO^-1 V_OP + L Var(beta) L',  L = X_P - V_PO V_OO^-1 X_O,
# whose last term carries the estimation of beta (the covariance
# parameters are taken as known).

# The design (estimable columns) and marginal mean of newdata under a
# likelihood fit, offsets added.
.vl_new_mean <- function(object, newdata, fn) {
  if (!is.data.frame(newdata)) arg_stop(fn, "newdata", "must be a data frame")
  tt <- stats::delete.response(object$terms)
  mf <- tryCatch(stats::model.frame(tt, newdata, xlev = object$xlevels, na.action = stats::na.pass),
                 error = function(e) arg_stop(fn, "newdata", sprintf("does not fit the model: %s",
                                                                     conditionMessage(e))))
  X <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)[, !object$aliased, drop = FALSE]
  mu <- as.vector(X %*% object$coefficients[!object$aliased])
  if (!is.null(object$offset) || !is.null(stats::model.offset(mf))) mu <- mu + front_new_offset(object, mf, newdata)
  list(X = X, mu = mu)
}

# The design, marginal mean and response of newdata, with one of the fit's
# per-row variables (id, time, series) read from it.
.vl_new_rows <- function(object, newdata, fn, vars) {
  nm <- .vl_new_mean(object, newdata, fn)
  X <- nm$X
  mu <- nm$mu
  env <- environment(object$terms)
  y <- tryCatch(eval(object$terms[[2L]], newdata, env), error = function(e)
    arg_stop(fn, "newdata", paste0("must hold the response (NA where it is to be predicted) for ",
                                   "type = \"conditional\"")))
  if (!is.numeric(y) || length(y) != nrow(newdata))
    arg_stop(fn, "newdata", "must hold a numeric response with one value per row")
  if (any(is.infinite(y)))
    arg_stop(fn, "newdata", sprintf(paste0("has an infinite response (row %d): give NA where a response is to ",
                                           "be predicted"), which(is.infinite(y))[1L]))
  out <- list(X = X, mu = mu, y = as.double(y))
  for (a in vars) {
    v <- tryCatch(front_fetch(fn, object$call[[a]], a, newdata, env, parent.frame(2L), nrow(newdata)),
                  error = function(e) arg_stop(fn, "newdata", sprintf("must hold the fit's %s variable (%s)", a,
                                                                      conditionMessage(e))))
    tlev <- object$visits$time_levels
    # a fit on a factor time: the new rows' visits by level name
    if (a == "time") v <- if (!is.null(tlev) && (is.factor(v) || is.character(v)))
      as.double(match(as.character(v), tlev)) else front_time_numeric(fn, v, "newdata")
    out[[a]] <- v
  }
  if (is.null(out$id)) arg_stop(fn, "newdata", "must hold the fit's id variable")
  out
}

# Two rows of one subject (and series) at the same time have correlation 1
# under the damped exponential: refuse them by name before any solve.
.vl_new_repeats <- function(nd, fn, series = NULL) {
  ok <- !is.na(nd$id) & is.finite(nd$time)
  if (!is.null(series)) ok <- ok & !is.na(series)
  ix <- which(ok)
  key <- list(nd$id[ix], nd$time[ix])
  if (!is.null(series)) key <- c(key, list(series[ix]))
  dup <- duplicated(as.data.frame(key, col.names = seq_along(key)))
  if (any(dup))
    arg_stop(fn, "newdata", sprintf(paste0("repeats time %s for subject %s%s (row %d): each subject's rows ",
                                           "need distinct times for type = \"conditional\""),
                                    format(nd$time[ix][dup][1L]), format(nd$id[ix][dup][1L]),
                                    if (is.null(series)) "" else paste0(" in series ", series[ix][dup][1L]),
                                    ix[dup][1L]))
}

# The best linear predictor and its standard error, subject by subject;
# cov_of(ix) gives the covariance of the rows ix of one subject.  Rows with
# a response keep it (standard error 0); rows whose covariates or
# identifier are missing are NA.
.vl_blp <- function(nd, Vb, cov_of) {
  n <- length(nd$y)
  pred <- nd$y; se <- numeric(n)
  ok <- stats::complete.cases(nd$X) & !is.na(nd$id)
  if (!is.null(nd$time)) ok <- ok & is.finite(nd$time)
  pred[!ok] <- NA; se[!ok] <- NA
  se[ok & !is.finite(nd$y)] <- NA
  for (ix in split(which(ok), nd$id[ok])) {
    P <- ix[!is.finite(nd$y[ix])]
    if (!length(P)) next
    O <- ix[is.finite(nd$y[ix])]
    V <- cov_of(c(O, P))
    io <- seq_along(O); ip <- length(O) + seq_along(P)
    XP <- nd$X[P, , drop = FALSE]
    if (length(O)) {
      W <- solve(V[io, io, drop = FALSE],
                 cbind(V[io, ip, drop = FALSE], nd$y[O] - nd$mu[O], nd$X[O, , drop = FALSE]))
      K <- t(V[io, ip, drop = FALSE])
      pred[P] <- nd$mu[P] + as.vector(K %*% W[, length(P) + 1L])
      C <- V[ip, ip, drop = FALSE] - K %*% W[, seq_along(P), drop = FALSE]
      L <- XP - K %*% W[, length(P) + 1L + seq_len(ncol(XP)), drop = FALSE]
    } else {
      pred[P] <- nd$mu[P]
      C <- V[ip, ip, drop = FALSE]; L <- XP
    }
    se[P] <- sqrt(pmax(diag(C) + rowSums((L %*% Vb) * L), 0))
  }
  list(fit = pred, se.fit = se)
}

.vg_predict_conditional <- function(object, newdata, se.fit, fn, Vb = stats::vcov(object)) {
  nd <- .vl_new_rows(object, newdata, fn, c("id", if (object$time_given) "time"))
  if (is.null(nd$time)) {
    nd$time <- stats::ave(seq_along(nd$y), nd$id, FUN = seq_along)
  } else if (object$correlation == "dec") {
    .vl_new_repeats(nd, fn)
  }
  cov_of <- function(ix) object$sigma2 * .vg_corr_block(object$correlation, object$corpar, nd$time[ix])
  if (!is.null(object$visits)) cov_of <- .vg_visit_cov_of(object, nd, newdata, fn)
  r <- .vl_blp(nd, Vb, cov_of)
  names(r$fit) <- names(r$se.fit) <- rownames(newdata)
  if (se.fit) r else r$fit
}

# One subject's bivariate covariance at rows of series s (1, 2) and times t,
# in any order and with either series possibly absent at a time: the rows
# and columns of the full covariance at the subject's distinct times.
.vb_rows_sigma <- function(parm, s, t) {
  u <- sort(unique(t))
  S <- .vb_eng_sigma(parm, c(u, u))
  ix <- (s - 1L) * length(u) + match(t, u)
  S[ix, ix, drop = FALSE]
}

.vb_predict_conditional <- function(object, newdata, se.fit, fn, Vb = stats::vcov(object)) {
  nd <- .vl_new_rows(object, newdata, fn, c("id", "series", "time"))
  s <- match(as.character(nd$series), object$series_levels)
  if (anyNA(s[!is.na(nd$series)]))
    arg_stop(fn, "newdata", sprintf("has series values that are not the fit's (%s)",
                                    paste(object$series_levels, collapse = ", ")))
  nd$id[is.na(s)] <- NA
  .vl_new_repeats(nd, fn, object$series_levels[s])
  cov_of <- function(ix) .vb_rows_sigma(object$parm, s[ix], nd$time[ix])
  r <- .vl_blp(nd, Vb, cov_of)
  names(r$fit) <- names(r$se.fit) <- rownames(newdata)
  if (se.fit) r else r$fit
}
