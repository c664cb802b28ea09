# The family and the working correlation of a vemo() fit, as the caller
# names them, resolved to the engine's codes (R/codes.R).

gee_front_corstr_code <- function(corstr) {
  tab <- gee_corstr
  if (is.numeric(corstr) && length(corstr) == 1L && !is.na(corstr)) {
    if (corstr %in% tab$code) return(as.integer(corstr))
    arg_stop("vemo", "corstr", sprintf("must be one of the codes 1 to %d, not %s", nrow(tab),
                                       format(corstr)))
  }
  if (!is.character(corstr) || length(corstr) != 1L || is.na(corstr))
    arg_stop("vemo", "corstr", "must be a single name or code of a working correlation")
  key <- tolower(corstr)
  hit <- pmatch(key, tab$name)
  if (is.na(hit))
    arg_stop("vemo", "corstr", sprintf("'%s' is not a working correlation; use one of %s (or codes 1 to %d)",
                                       corstr, paste(sprintf("\"%s\"", tab$name), collapse = ", "),
                                       nrow(tab)))
  tab$code[hit]
}

# The fixed working correlation R of vemo(..., corstr = "fixed", R = ): a
# numeric matrix, symmetric, with unit diagonal and positive definite; NULL
# for the other working correlations, which take no R.
gee_front_fixed_R <- function(R, code) {
  fixed <- code == corr_code[["fixed"]]
  if (is.null(R)) {
    if (fixed) arg_stop("vemo", "R", "is needed for corstr = \"fixed\": the working correlation matrix")
    return(NULL)
  }
  if (!fixed) arg_stop("vemo", "R", "is taken only with corstr = \"fixed\"")
  if (!is.matrix(R) || !is.numeric(R) || nrow(R) != ncol(R) || nrow(R) < 1L)
    arg_stop("vemo", "R", "must be a square numeric matrix")
  if (!arg_all_finite(R)) arg_stop("vemo", "R", "must hold finite values only")
  R <- unname(R) + 0
  storage.mode(R) <- "double"
  if (max(abs(R - t(R))) > 1e-12 * max(1, abs(R))) arg_stop("vemo", "R", "must be symmetric")
  if (any(abs(diag(R) - 1) > 1e-12)) arg_stop("vemo", "R", "must have a unit diagonal (a correlation matrix)")
  R <- (R + t(R)) / 2
  diag(R) <- 1
  ev <- eigen(R, symmetric = TRUE, only.values = TRUE)$values
  if (min(ev) <= 1e-10 * max(ev)) arg_stop("vemo", "R", "must be positive definite")
  R
}

# R against the times of the fit: one row and column per position (or
# distinct time) of the fit, in their order.
gee_front_check_R <- function(R, ord) {
  if (is.null(R)) return(NULL)
  nv <- length(ord$tinfo$values)
  if (nrow(R) != nv)
    arg_stop("vemo", "R", sprintf(paste0("must be %d x %d: one row and column per position (or distinct time) ",
                                         "of the largest cluster, not %d x %d"), nv, nv, nrow(R), ncol(R)))
  R
}

# The engine's families, given as a family object, a family function or a
# name; returns the family object, its engine code and the code of its
# variance function (gee_family_links).
gee_front_family <- function(family) {
  tab <- gee_family_links
  avail <- "use gaussian, binomial, poisson or Gamma"
  if (is.character(family) && length(family) == 1L && !is.na(family)) {
    fun <- switch(family, gaussian = gaussian, binomial = binomial, poisson = poisson,
                  Gamma = Gamma, gamma = Gamma, NULL)
    if (is.null(fun))
      arg_stop("vemo", "family", sprintf("names the family %s, which is not available; %s",
                                         family, avail))
    family <- fun
  }
  if (is.function(family)) family <- tryCatch(family(), error = function(e) NULL)
  if (!inherits(family, "family"))
    arg_stop("vemo", "family", "must be a family object such as binomial() or the name of one")
  if (!(family$family %in% tab$family))
    arg_stop("vemo", "family", sprintf("names the family %s, which is not available; %s",
                                       family$family, avail))
  code <- family_link_code(family$family, family$link)
  if (is.na(code)) {
    links <- tab$link[tab$family == family$family]
    arg_stop("vemo", "family", sprintf("has the link %s, which is not available for the %s family; use %s",
                                       family$link, family$family,
                                       paste(links, collapse = ", ")))
  }
  list(family = family, code = code, variance = tab$variance[code])
}
