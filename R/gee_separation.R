# Quasi-complete separation through a column or a factor level, found on the
# design before the fit.  A set of rows S whose indicator the design can
# move alone (a column of one sign that is zero elsewhere, or a level or
# cell of a term of factors, whose indicator lies in the column space), all
# of whose responses sit at a bound of the mean (0 or 1 for the binomial, 0
# for the Poisson), lets the fit push the means of S towards that bound
# without changing any other row: the estimates diverge where the link
# reaches the bound only at infinity, and stop at the edge of the link's
# range, where the variance is 0, where it reaches the bound at a finite
# value (the log-binomial at 1, the identity-Poisson at 0).  Either way the
# engine has no root inside the range, for any working correlation, and
# would end in non-finite estimates.  The square-root Poisson link reaches 0
# inside its range: a level of zeros has a fit there, and is not refused.

# The bounds of the mean that a link can be driven to: a named vector of
# kinds ("infinite" or "edge") by bound; empty where there is none.
gee_sep_bounds <- function(fam) {
  link <- fam$family$link
  if (fam$variance == family_code[["binomial"]])
    return(c("0" = "infinite", "1" = if (link == "log") "edge" else "infinite"))
  if (fam$variance == family_code[["poisson"]])
    return(switch(link, log = c("0" = "infinite"), identity = c("0" = "edge"), character()))
  character()
}

# Refuses a design that separates the response that way, naming the rows and
# the coefficients that diverge.  Rows evenly spread over the data (at most
# gee_sep_sample) rule out first every column and level that is not 0 on one
# of them off the bound, so that the usual design costs nothing of the
# order of its size here; what they leave is checked on all rows, and only a
# level whose every response sits at a bound takes a least-squares fit of
# its indicator on the design.
gee_sep_sample <- 4096L

gee_check_boundary <- function(des, resp, fr, fam) {
  bounds <- gee_sep_bounds(fam)
  if (!length(bounds)) return(invisible(NULL))
  X <- des$X
  y <- resp$y
  n <- length(y)
  used <- resp$used  # NULL: every row
  smp <- unique(as.integer(round(seq(1, n, length.out = min(n, gee_sep_sample)))))
  if (!is.null(used)) smp <- smp[used[smp]]
  bv <- as.double(names(bounds))
  # the rows used, formed only where a candidate needs them, and then once
  # for every bound
  delayedAssign("u", if (is.null(used)) rep(TRUE, n) else used)
  hits <- list()
  for (k in seq_along(bv)) {
    off <- smp[y[smp] != bv[k]]
    cand <- which(colSums(X[off, , drop = FALSE] != 0) == 0)
    cols <- gee_sep_columns(X, y, u, bv[k], cand)
    lev <- gee_sep_levels(X, y, u, bv[k], fr, cols, off)
    # columns a level names are given by that level
    cols <- setdiff(cols, unlist(lapply(lev, `[[`, "col")))
    found <- c(lev, lapply(cols, function(j) list(place = sprintf("the rows where %s is not 0", des$cnames[j]),
                                                  coefs = des$cnames[j])))
    if (length(found)) { hits <- found; break }
  }
  if (!length(hits)) return(invisible(NULL))
  b <- bv[k]
  places <- vapply(hits, `[[`, "", "place")
  coefs <- unique(unlist(lapply(hits, `[[`, "coefs")))
  if (length(coefs) > 10L) coefs <- c(coefs[1:10], sprintf("%d more", length(coefs) - 10L))
  if (length(places) > 3L) places <- c(places[1:3], "others")
  what <- if (bounds[[k]] == "infinite")
    sprintf("so the estimates of %s diverge and there is no finite fit", paste(coefs, collapse = ", "))
  else sprintf(paste0("so the fitted means there are driven to %g, the edge of the %s link's range, where ",
                      "the variance is 0 (the estimates of %s), and there is no fit inside it"),
               b, fam$family$link, paste(coefs, collapse = ", "))
  arg_stop("vemo", "formula", sprintf(paste0(
    "gives a %s response that the design separates (quasi-complete separation): every response is %g in %s, ",
    "%s; remove or combine those terms or levels"), fam$family$family, b,
    paste(places, collapse = ", "), what))
}

# The candidate columns that are of one sign, not zero on every row used,
# and whose responses are all b where they are not zero.
gee_sep_columns <- function(X, y, u, b, cand) {
  keep <- vapply(cand, function(j) {
    x <- X[, j]
    nz <- x != 0 & u
    any(nz) && all(y[nz] == b) && (all(x[nz] > 0) || all(x[nz] < 0))
  }, logical(1))
  cand[keep]
}

# The levels (or cells) of the model's terms of factors alone whose responses
# are all b, and whose indicator the design spans: for each, its place and
# the coefficients of that indicator on the design, which diverge (for a
# level that is the rows of a separating column found before, that column:
# element col).  At most `most` of them.  off: sampled rows off the bound,
# whose levels are ruled out before any pass over all rows.
gee_sep_levels <- function(X, y, u, b, fr, cols, off, most = 4L) {
  fac <- attr(fr$terms, "factors")
  if (!length(fac)) return(list())
  mf <- fr$frame
  col_n <- NULL
  qx <- NULL
  out <- list()
  for (tl in colnames(fac)) {
    vars <- rownames(fac)[fac[, tl] > 0]
    vals <- lapply(vars, function(v) mf[[v]])
    if (!all(vapply(vals, function(g) is.null(dim(g)) && (is.factor(g) || is.character(g) || is.logical(g)),
                    logical(1)))) next
    vals <- lapply(vals, function(g) if (is.factor(g)) g else factor(g))
    nl <- vapply(vals, nlevels, 1)
    if (prod(nl) > length(y)) next
    ncell <- as.integer(prod(nl))
    cell_of <- function(rows) {
      code <- rep(1L, length(rows))
      for (g in vals) code <- (code - 1L) * nlevels(g) + as.integer(g[rows])
      code
    }
    if (all(tabulate(cell_of(off), ncell) > 0)) next
    code <- if (length(vals) == 1L) as.integer(vals[[1L]]) else cell_of(seq_along(y))
    if (anyNA(code)) next
    tot <- tabulate(code * u, ncell)
    for (cell in which(tot > 0 & tabulate(code * (u & y != b), ncell) == 0)) {
      rows <- u & code == cell
      # a level that is the rows of a separating column takes that column
      if (is.null(col_n)) col_n <- vapply(cols, function(j) sum(X[u, j] != 0), 1)
      same <- which(vapply(seq_along(cols), function(i) col_n[i] == tot[cell] && all(X[rows, cols[i]] != 0),
                           logical(1)))
      if (length(same)) {
        coefs <- colnames(X)[cols[same[1L]]]
      } else {
        # the design must span the level's indicator: a residual of rounding only
        if (is.null(qx)) qx <- qr(X[u, , drop = FALSE])
        s <- as.double(rows[u])
        if (max(abs(qr.resid(qx, s))) > 1e-8) next
        d <- qr.coef(qx, s)
        d[is.na(d)] <- 0
        coefs <- colnames(X)[abs(d) > 1e-8 * max(abs(d))]
      }
      rest <- cell - 1L
      labs <- character(length(vals))
      for (i in rev(seq_along(vals))) {
        labs[i] <- levels(vals[[i]])[rest %% nl[i] + 1L]
        rest <- rest %/% nl[i]
      }
      out[[length(out) + 1L]] <- list(place = sprintf("level %s of %s", paste(labs, collapse = ":"), tl),
                                      coefs = coefs, col = if (length(same)) cols[same[1L]])
      if (length(out) >= most) return(out)
    }
  }
  out
}
