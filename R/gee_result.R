# vemo(): the fit object, lean (per-row values on demand, the frame rebuilt from the call), and
# the warnings of the fit.

# The fit object.  Per-row vectors are kept once and without names: the
# fitted values follow from the linear predictor, unit weights and a zero
# offset are not stored (`$.vemo` gives them), and the model frame is kept
# only when asked (model = TRUE); the methods rebuild it from the call
# (gee_model_frame).  Row names the data set are kept; automatic ones are
# made again by the methods that name rows.
gee_result <- function(back, eng, eng_in, des, ord, resp, fr, fam, code, ctl, fix_scale, cl,
                       keep_frame = TRUE, caller = NULL) {
  mf <- fr$frame
  off <- resp$offset
  eta <- if (eng_in$eta_from_z) front_linear_predictor(eng_in$Z, eng$coefficients, off, ctl$threads) else {
    b0 <- back$coefficients
    b0[eng_in$aliased] <- 0
    front_linear_predictor(des$X, b0, off, ctl$threads)
  }
  names(eta) <- NULL
  mt <- fr$terms
  fit <- list(coefficients = back$coefficients, vcov_robust = back$vcov_robust,
              vcov_naive = back$vcov_naive, alpha = back$alpha, alpha_gap = back$alpha_gap,
              time_unit = ord$tinfo$unit,
              scale = eng$scale, scale.fix = fix_scale, corstr = gee_corstr$name[code],
              corstr_code = code, family = fam$user, iterations = eng$iterations,
              converged = eng$converged, aliased = eng_in$aliased, rank = eng_in$rank,
              linear.predictors = eta, y = unname(resp$y),
              prior.weights = if (!resp$unit_w) unname(resp$w), offset = if (!is.null(fr$offset)) off,
              row_names = gee_kept_row_names(mf),
              id = fr$id, time = fr$time, n_clusters = ord$n_clusters,
              cluster_sizes = ord$sizes,
              nobs = length(ord$rows), df.residual = length(ord$rows) - eng_in$rank,
              criterion = eng$criterion, quadform = eng$quadform, aux = eng$aux,
              solver = list(grid = eng$grid, restarted = eng$restarted,
                            residual_scale = eng$residual_scale),
              standardize = ctl$standardize, control = ctl,
              call = cl, caller = caller, formula = fr$formula, terms = mt, model = if (keep_frame) mf,
              xlevels = front_xlevels(mt, mf), contrasts = des$contrasts,
              na.action = fr$na.action,
              # results kept by the methods (the jackknives), shared by copies of the fit
              cache = new.env(parent = emptyenv()))
  if (!is.null(fr$time_units)) fit$time_units <- fr$time_units
  fit <- gee_add_roots(fit, back, eng)
  class(fit) <- "vemo"
  fit
}

# What the fit does not store but gives as a glm gives it: the fitted
# values (from the linear predictor), unit prior weights and a zero offset.
# Fits of held data keep no rows, and give none.
gee_lazy <- function(x, name) {
  if (!(name %in% c("fitted.values", "prior.weights", "offset"))) return(NULL)
  eta <- .subset2(x, "linear.predictors")
  if (is.null(eta)) return(NULL)
  switch(name,
         fitted.values = gee_fit_family(x)$family$linkinv(eta),
         prior.weights = rep(1, length(eta)),
         offset = rep(0, length(eta)))
}

# The frame's row names unless they are 1, 2, ..., n (a model frame makes
# the automatic ones of a data frame explicit).
gee_kept_row_names <- function(mf) {
  if (.row_names_info(mf) <= 0L) return(NULL)
  rn <- attr(mf, "row.names")
  if (is.integer(rn) && identical(rn, seq_len(length(rn)))) NULL else rn
}

# The names of the fit's rows: those the data set, else 1, 2, ... as a data
# frame's automatic row names.
gee_row_names <- function(object) {
  rn <- .subset2(object, "row_names")
  if (!is.null(rn)) return(as.character(rn))
  as.character(seq_len(length(.subset2(object, "y"))))
}

# The model frame: the one kept (model = TRUE), else rebuilt as the fit
# built it: the call's arguments in the environment the call was made in
# (kept by reference), the formula's variables in its own (as glm's
# model.frame does without its frame).
gee_model_frame <- function(object, fn = "model.frame.vemo") {
  mf <- .subset2(object, "model")
  if (!is.null(mf)) return(mf)
  gee_need_rows(object, fn)
  cl <- object$call
  env <- .subset2(object, "caller")
  if (is.null(env)) env <- environment(object$terms)
  fr <- front_frame("vemo", cl, env, object$formula, if (!is.null(cl$data)) eval(cl$data, env),
                    if (!is.null(cl$na.action)) eval(cl$na.action, env))
  if (nrow(fr$frame) != length(object$y))
    arg_fail(fn, paste0("the data of the fit's call give %d rows where the fit had %d: they have changed since ",
                        "the fit (refit, or fit with model = TRUE to keep the model frame)"),
             nrow(fr$frame), length(object$y))
  fr$frame
}

# A Markov fit's roots of U (alpha_roots), with how the last pass found its
# root (attribute "search"); a held alpha (alpha_held: the caller's value,
# per smallest gap and in the engine's terms, for refits); other fits are
# left as they are.
gee_add_roots <- function(fit, back, eng) {
  if (!is.null(eng$held)) fit$alpha_held <- eng$held
  if (is.null(back$alpha_roots)) return(fit)
  fit$alpha_roots <- back$alpha_roots
  attr(fit$alpha_roots, "search") <- eng$roots$status
  fit
}

# Warnings for degenerate fits.
gee_warn <- function(fit, eng, ord, code) {
  say <- function(...) warning(paste0("vemo: ", sprintf(...)), call. = FALSE)
  aliased <- fit$aliased
  if (any(aliased))
    say("the design is rank deficient; %s not estimable (set to NA)",
        paste(names(aliased)[aliased], collapse = ", "))
  if (ord$n_clusters == 1L)
    say("the data form a single cluster; the robust covariance is not meaningful")
  if (eng$singletons)
    say("no cluster has two observations; the working correlation cannot be estimated (fitted as independence)")
  unstr <- code == corr_code[["unstructured"]]
  nv <- length(ord$tinfo$values)
  if (unstr && !eng$singletons && ord$n_clusters * nv <= 1e7) {
    # Pair counts of the unstructured estimate: it divides each sum of
    # products by (count - number of coefficients).
    inc <- matrix(0, ord$n_clusters, nv)
    inc[cbind(ord$key, ord$tinfo$time + 1)] <- 1
    inc[ord$sizes < 2L, ] <- 0
    cnt <- crossprod(inc)
    diag(cnt) <- ord$n_clusters
    if (any(cnt > 0 & cnt <= fit$rank))
      say(paste0("some pairs of times are observed together in at most %d clusters (the number of ",
                 "coefficients); the unstructured correlation is poorly determined"),
          fit$rank)
  }
  if (unstr && eng$finite && all(is.finite(eng$alpha)) &&
      min(eigen(eng$alpha, symmetric = TRUE, only.values = TRUE)$values) <= 0)
    say("the unstructured working covariance is not positive definite")
  # the moment estimate of the unstructured correlation, with one scale for
  # every time, can lead the iterations away: no estimates then, not a
  # warning beside numbers that mean nothing
  if (code == corr_code[["unstructured-correlation"]] && !eng$singletons &&
      (!eng$finite || !all(is.finite(eng$alpha)) ||
       (!eng$converged && min(eigen(eng$alpha, symmetric = TRUE, only.values = TRUE)$values) <= 0)))
    arg_fail("vemo", paste0(
      "the unstructured-correlation fit diverged%s: its estimate of the working correlation, which divides ",
      "the products of residuals by one scale for all times, is not positive definite (as when the variances ",
      "differ from time to time); corstr = \"unstructured\" estimates a variance for each time"),
      if (eng$finite) sprintf(" (no convergence within %d iterations)", fit$control$maxit)
      else " to non-finite estimates")
  if (code == corr_code[["unstructured-correlation"]] && eng$finite && !eng$singletons && all(is.finite(eng$alpha)) &&
      min(eigen(eng$alpha, symmetric = TRUE, only.values = TRUE)$values) <= 0)
    say("the unstructured working correlation is not positive definite")
  rr <- fit$alpha_roots
  if (!is.null(rr) && nrow(rr) > 1L && eng$finite) {
    say(paste0("the \"%s\" estimating function U has %d roots in (0, 1) at the last pass (alpha per time ",
               "unit %s); the fit takes %s, where U crosses from - to + at the lowest minimum of the criterion ",
               "U is the derivative of (all roots: fit$alpha_roots)"),
        fit$corstr, nrow(rr), paste(format(signif(rr$alpha, 4)), collapse = ", "),
        format(signif(fit$alpha, 4)))
  }
  if (identical(attr(rr, "search"), "previous") && eng$finite)
    say(paste0("the \"%s\" estimating function has no root in (0, 1) at the last pass; alpha (%s) is the ",
               "root of an earlier pass, and the fit is unreliable"), fit$corstr, format(signif(fit$alpha, 4)))
  # (the Markov search finds every root in (0, 1), or keeps an earlier one, or
  # stops the fit: a failure here is not the root's)
  if (!eng$finite)
    say("the fit failed: the engine returned non-finite estimates")
  else if (!eng$valid && corr_is_markov(code))
    say(paste0("the Markov estimate of alpha per smallest gap (%s) is not a correlation in (0, 1); ",
               "the fit is unreliable"), format(signif(eng$alpha[1L], 4)))
  else if (!eng$valid)
    say("the working-correlation estimate (%s) is outside its valid range; the fit is unreliable",
        format(signif(eng$alpha[1L], 4)))
  else if (!eng$converged)
    say("the fit did not converge within %d iterations (control$maxit)", fit$control$maxit)
  invisible(fit)
}
