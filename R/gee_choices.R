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
# name.  quasipoisson and quasibinomial are the poisson and binomial fits
# (the scale is estimated in every fit), and quasi(variance =, link =) the
# fit of the family whose variance function and link those are.  Returns
# the family of the fit's arithmetic (family: a family object of
# gee_family_links, the one the start values, checks and methods compute
# with), the caller's family object (user: what the fit keeps and prints),
# the engine code and the code of the variance function.
gee_front_family <- function(family) {
  tab <- gee_family_links
  avail <- paste0("use gaussian, binomial, poisson, Gamma or inverse.gaussian, or quasipoisson, ",
                  "quasibinomial or quasi(variance =, link =); \"cumulative\" for an ordered response")
  if (is.character(family) && length(family) == 1L && !is.na(family)) {
    fun <- switch(family, gaussian = gaussian, binomial = binomial, poisson = poisson,
                  Gamma = Gamma, gamma = Gamma, inverse.gaussian = stats::inverse.gaussian,
                  quasipoisson = stats::quasipoisson, quasibinomial = stats::quasibinomial, quasi = stats::quasi,
                  NULL)
    if (is.null(fun))
      arg_stop("vemo", "family", sprintf("names the family %s, which is not available; %s",
                                         family, avail))
    family <- fun
  }
  if (is.function(family)) family <- tryCatch(family(), error = function(e) NULL)
  if (!inherits(family, "family") || !is.character(family$family) || !is.character(family$link))
    arg_stop("vemo", "family", "must be a family object such as binomial() or the name of one")
  name <- switch(family$family, quasipoisson = "poisson", quasibinomial = "binomial",
                 quasi = gee_quasi_family(family), family$family)
  if (!(name %in% tab$family))
    arg_stop("vemo", "family", sprintf("names the family %s, which is not available; %s",
                                       family$family, avail))
  code <- family_link_code(name, family$link)
  if (is.na(code)) {
    if (family$family == "quasi") gee_quasi_refuse(family)
    links <- tab$link[tab$family == name]
    arg_stop("vemo", "family", sprintf("has the link %s, which is not available for the %s family; use %s",
                                       family$link, family$family,
                                       paste(links, collapse = ", ")))
  }
  own <- family$family == name
  list(family = if (own) family else gee_family_fun(name)(link = family$link), user = family,
       code = code, variance = tab$variance[code])
}

gee_family_fun <- function(name)
  switch(name, gaussian = stats::gaussian, binomial = stats::binomial, poisson = stats::poisson,
         Gamma = stats::Gamma, inverse.gaussian = stats::inverse.gaussian)

# The family of a quasi() family object by its variance function (NA for a
# variance function the engine has not).
gee_quasi_family <- function(family) {
  ft <- gee_family_table
  v <- if (is.character(family$varfun) && length(family$varfun) == 1L) family$varfun else ""
  name <- ft$name[match(v, ft$varfun)]
  if (is.na(name)) gee_quasi_refuse(family)
  name
}

gee_quasi_refuse <- function(family) {
  ft <- gee_family_table
  tab <- gee_family_links
  pairs <- vapply(seq_len(nrow(ft)), function(k)
    sprintf("\"%s\" with %s", ft$varfun[k], paste(tab$link[tab$variance == ft$code[k]], collapse = ", ")), "")
  v <- if (is.character(family$varfun) && length(family$varfun) == 1L) family$varfun else "given"
  arg_stop("vemo", "family", sprintf(paste0("is quasi(variance = \"%s\", link = \"%s\"), a pair that is not ",
                                            "available; the variance functions and their links are %s"),
                                     v, family$link, paste(pairs, collapse = "; ")))
}

# The engine's family of a fit (gee_front_family of the family it keeps).
gee_fit_family <- function(object) gee_front_family(object$family)

# The response outside the range of the family's variance function
# (whatever the link): the words of the refusal, or NULL.
gee_family_range <- function(fam, y) {
  v <- fam$variance
  name <- fam$user$family
  cc <- family_code
  if (v == cc[["binomial"]] && (min(y) < 0 || max(y) > 1))
    paste0("must have a binomial response in [0, 1] (or a factor, or cbind(successes, failures))")
  else if (v == cc[["poisson"]] && min(y) < 0) sprintf("must have a non-negative response for the %s family", name)
  else if (v %in% cc[c("Gamma", "inverse.gaussian")] && min(y) <= 0)
    sprintf("must have a positive response for the %s family", name)
}
