# Shared by the test files (testthat sources this before them): tolerances,
# the relative difference, finite differences and data sets of the peer
# packages.

# Tolerances by kind of comparison.  A comparison that occurs in one place
# only keeps its number where it is.
tol <- list(
  rounding = 1e-12,   # the same numbers by another route: a few rounding steps
  same_fit = 1e-10,   # one result two ways: rows reordered, the engine called directly,
                      # a closed form or a definition at convergence
  glm = 1e-9,         # vemo at tol 1e-12 against glm's own iterations
  nlme = 1e-9,        # same parameters, two implementations: rounding only
  nlme_score = 1e-4,  # gls's optimum is only as exact as its optimiser
  gls_optimum = 1e-6, # our maximum against gls's, each from its own optimiser
  gee = 1e-6,         # vemo() at tol 1e-12 against gee::gee at tol 1e-12
  gee_engine = 1e-8,  # the engine at tol 1e-10 against gee::gee at tol 1e-10
  fd = 1e-6,          # central differences with step fd_step, relative
  fd_step = 1e-5
)

# Largest absolute difference relative to the largest element of b.
max_rel_diff <- function(a, b) max(abs(a - b)) / max(abs(b))

# Central differences of f at x, one coordinate at a time, with step h (times
# max(1, |x[k]|) when scaled).  For a scalar x the difference itself; else a
# vector (f scalar) or a matrix with one column per coordinate.
central <- function(f, x, h = tol$fd_step, scaled = FALSE) {
  d <- lapply(seq_along(x), function(k) {
    step <- if (scaled) h * max(1, abs(x[k])) else h
    up <- x; up[k] <- up[k] + step
    dn <- x; dn[k] <- dn[k] - step
    (f(up) - f(dn)) / (2 * step)
  })
  if (length(x) == 1L) d[[1L]] else simplify2array(d)
}

# Hessian of a scalar f at x by four-point central differences, step h[i] in
# coordinate i (h is recycled).
central_hessian <- function(f, x, h) {
  k <- length(x)
  h <- rep_len(h, k)
  H <- matrix(0, k, k)
  for (i in 1:k) for (j in 1:k) {
    ei <- numeric(k); ej <- numeric(k); ei[i] <- h[i]; ej[j] <- h[j]
    H[i, j] <- (f(x + ei + ej) - f(x + ei - ej) - f(x - ei + ej) + f(x - ei - ej)) / (4 * h[i] * h[j])
  }
  H
}

# A data set of an installed package, by name.
peer_data <- function(name, package) {
  e <- new.env()
  utils::data(list = name, package = package, envir = e)
  get(name, envir = e)
}

# nlme's Orthodont sorted by subject (in the order of the factor's levels) and
# age; id numbers the subjects 1, 2, ... in that order, pos is the visit 0..3.
orthodont_sorted <- function() {
  o <- as.data.frame(nlme::Orthodont)
  o <- o[order(o$Subject, o$age), ]
  o$id <- match(as.character(o$Subject), unique(as.character(o$Subject)))
  o$pos <- (o$age - 8) / 2
  o
}

# chunks(reset) over a list of data frames: the chunk protocol of
# vemo(data = ), one piece a call, NULL at the end.
chunk_fun <- function(pieces) {
  i <- 0L
  function(reset = FALSE) {
    if (reset) {
      i <<- 0L
      return(invisible(NULL))
    }
    if (i >= length(pieces)) return(NULL)
    i <<- i + 1L
    pieces[[i]]
  }
}
