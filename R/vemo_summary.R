# Inference of vemo() fits: standard errors and references of the tests, confint(),
# summary() and its print.

gee_front_se <- function(object, type = "robust", V = vcov(object, type = type, complete = FALSE)) {
  se <- rep(NA_real_, length(object$coefficients))
  names(se) <- names(object$coefficients)
  d <- diag(V)
  se[rownames(V)] <- sqrt(ifelse(d >= 0, d, NA_real_))
  se
}

# The reference distribution of Wald statistics: "normal" (infinite degrees
# of freedom), "t" with K - p (clusters less estimable coefficients), t with
# a given positive number of degrees of freedom, or "satterthwaite": t with
# each coefficient's own (R/gee_df.R), a vector named by the estimable
# coefficients.  NULL follows the covariance: the normal for "robust" and
# "naive", K - p for the small-sample types (the normal when K <= p).
gee_front_ref <- function(object, df, fn, type = "robust", ...) {
  if (is.null(df))
    df <- if (type %in% c("robust", "naive") || object$n_clusters <= object$rank) "normal" else "t"
  if (is.character(df) && length(df) == 1L && !is.na(df) && df %in% c("normal", "t", "satterthwaite")) {
    if (df == "normal") return(Inf)
    if (df == "satterthwaite") {
      a <- utils::modifyList(list(b = 0.75, d = 2, r = 1), list(...)[intersect(names(list(...)), c("b", "d", "r"))])
      return(gee_df_coef(gee_df_pieces(object, type, a$b, a$d, a$r, fn)))
    }
    k <- object$n_clusters - object$rank
    if (k < 1) arg_stop(fn, "df", sprintf("\"t\" needs more clusters (%d) than coefficients (%d)",
                                          object$n_clusters, object$rank))
    return(k)
  }
  if (is.numeric(df) && length(df) == 1L && !is.na(df) && df > 0) return(as.double(df))
  arg_stop(fn, "df", "must be \"normal\", \"t\", \"satterthwaite\" or a positive number of degrees of freedom")
}

# A reference per coefficient of `nm` (NA for aliased ones under
# "satterthwaite").
gee_front_ref_of <- function(ref, nm) {
  if (length(ref) == 1L && is.null(names(ref))) return(rep(ref, length(nm)))
  unname(ref[nm])
}

# A covariance type by name, checked in the caller's name; the matrix of the
# estimable coefficients.
gee_front_vcov <- function(object, type, fn, ...) {
  type <- arg_choice(fn, "type", type, gee_vcov_types)
  V <- tryCatch(gee_vcov_with(object, type, ...),
                error = function(e) stop(sub("^vcov.vemo: ", paste0(fn, ": "), conditionMessage(e)),
                                         call. = FALSE))
  list(type = type, V = V)
}

# Words for the covariance and the reference, for print.
gee_front_ref_words <- function(type, df) {
  paste0(if (type == "robust") "robust" else gee_vcov_labels[[type]], " standard errors",
         if (length(df) > 1L || !is.null(names(df))) ", t with Satterthwaite df"
         else if (is.finite(df)) sprintf(", t with %s df", format(df)) else "")
}

confint.vemo <- function(object, parm, level = 0.95, type = "robust", df = NULL, ...) {
  arg_dots("confint.vemo", ..., used = gee_vcov_dots())
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    stop("confint.vemo: argument 'level' must be a single number between 0 and 1", call. = FALSE)
  cf <- object$coefficients
  nm <- names(cf)
  if (missing(parm)) parm <- nm
  else if (is.numeric(parm)) parm <- nm[parm]
  if (anyNA(parm) || !all(parm %in% nm))
    stop("confint.vemo: argument 'parm' names coefficients that the model does not have", call. = FALSE)
  cv <- gee_front_vcov(object, type, "confint.vemo", ...)
  ref <- gee_front_ref_of(gee_front_ref(object, df, "confint.vemo", cv$type, ...), parm)
  a <- (1 - level) / 2
  z <- stats::qt(1 - a, ref)
  se <- gee_front_se(object, V = cv$V)[parm]
  ci <- cbind(cf[parm] - z * se, cf[parm] + z * se)
  dimnames(ci) <- list(parm, paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                                          digits = 3), "%"))
  ci
}

summary.vemo <- function(object, type = "robust", df = NULL, ...) {
  arg_dots("summary.vemo", ..., used = gee_vcov_dots())
  cf <- object$coefficients
  cv <- gee_front_vcov(object, type, "summary.vemo", ...)
  ref <- gee_front_ref(object, df, "summary.vemo", cv$type, ...)
  satt <- !is.null(names(ref))
  se_n <- gee_front_se(object, "naive")
  se_r <- gee_front_se(object, V = cv$V)
  z <- cf / se_r
  tab <- if (cv$type == "robust" && !satt && !is.finite(ref))
    cbind(Estimate = cf, `Naive S.E.` = se_n, `Robust S.E.` = se_r,
          `Robust z` = z, `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  else if (satt) {
    dfs <- gee_front_ref_of(ref, names(cf))
    tab <- cbind(cf, se_n, se_r, z, dfs, 2 * stats::pt(-abs(z), dfs))
    colnames(tab) <- c("Estimate", "Naive S.E.", sprintf("S.E. (%s)", cv$type), "t value", "df", "Pr(>|t|)")
    tab
  } else {
    tab <- cbind(cf, se_n, se_r, z, if (is.finite(ref)) 2 * stats::pt(-abs(z), ref) else 2 * stats::pnorm(-abs(z)))
    colnames(tab) <- c("Estimate", "Naive S.E.", sprintf("S.E. (%s)", cv$type),
                       if (is.finite(ref)) "t value" else "z value",
                       if (is.finite(ref)) "Pr(>|t|)" else "Pr(>|z|)")
    tab
  }
  keep <- c("call", "family", "corstr", "corstr_code", "alpha", "alpha_gap", "time_unit",
            "scale", "scale.fix", "iterations", "converged", "aliased", "nobs", "n_clusters",
            "cluster_sizes", "criterion")
  out <- object[keep]
  out$alpha_held <- object$alpha_held
  out$coefficients <- tab
  # QIC() of the fit (a pass over its rows; none for a fit that keeps none,
  # nor for a failed one).  The engine's own criterion stays in $criterion,
  # unprinted.
  out$QIC <- if (is.null(object$held) && !gee_fit_failed(object)) gee_dropout_qic(object) else NA_real_
  out$time_units <- object$time_units
  out$dropout_note <- object$dropout_note
  out$vcov_type <- cv$type
  out$df <- ref
  class(out) <- "summary.vemo"
  out
}

print.summary.vemo <- function(x, digits = max(3L, getOption("digits") - 3L),
                               signif.stars = getOption("show.signif.stars"), ...) {
  arg_dots("print.summary.vemo", ...)
  digits <- arg_digits("print.summary.vemo", "digits", digits)
  signif.stars <- arg_flag("print.summary.vemo", "signif.stars", signif.stars)
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(gee_front_header(x), sep = "\n")
  type <- if (is.null(x$vcov_type)) "robust" else x$vcov_type
  ref <- if (is.null(x$df)) Inf else x$df
  satt <- !is.null(names(ref))
  if (type == "robust" && !satt && !is.finite(ref)) cat("\nCoefficients (z and p from the robust standard errors):\n")
  else cat(sprintf("\nCoefficients (%s and p from the %s):\n", if (satt || is.finite(ref)) "t" else "z",
               gee_front_ref_words(type, ref)))
  stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                      has.Pvalue = TRUE, P.values = TRUE, cs.ind = 1:3, tst.ind = 4L,
                      na.print = "NA")
  cat("\n")
  cat(c(gee_front_alpha_lines(x, digits), gee_front_scale_line(x, digits),
        gee_front_size_line(x), front_units_line(x),
        if (!is.null(x$QIC) && !is.na(x$QIC)) sprintf("QIC: %s", format(signif(x$QIC, digits))),
        gee_front_conv_line(x), gee_front_notes(x)), sep = "\n")
  cat("\n")
  invisible(x)
}
