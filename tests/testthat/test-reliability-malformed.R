# Malformed calls of every exported function and method.  Each call must end
# in an R error that names the function and the argument, or, where only the
# numbers are degenerate (singular blocks or designs, nothing to estimate
# from), in a warning and a result marked as such (non-finite numbers or a
# flag).  The table runs in a child R process, so that a crash fails its row
# instead of ending the suite; under valgrind (VEMO_VALGRIND set) it runs in
# this process, where valgrind watches it.

# ---------------------------------------------------------------- fixtures
# Small valid data: four clusters of three (Gaussian, estimating equations)
# and three subjects with two series at two times (bivariate).
rel_g <- local({
  id <- rep(1:4, each = 3)
  x <- cbind(1, c(0.5, 1.2, -0.3, 0.8, 2.1, -1, 0.4, 0.9, 1.5, -0.7, 0.2, 1.1))
  list(id = id, time = rep(0:2, 4), x = x, z = cbind(x[, 2]^2),
       y = c(1, 2, 0.5, 1.5, 3, -0.5, 1, 1.2, 2.2, -0.2, 0.7, 1.9))
})
rel_b <- local({
  id <- rep(1:3, each = 4)
  X <- cbind(1, seq(-1, 1, length.out = 12))
  list(id = id, time = rep(c(0, 1, 0, 1), 3), X = X, Z = cbind(X[, 2]^2), y = sin(1:12),
       parm = c(0.3, 1, 4, 0.6, 1, 9, 0.5, 1, 2))
})

# A valid call of every wrapper, as a named argument list.
rel_good <- list(
  vemo_engine_fit = list(x = rel_g$x, y = rel_g$y, id = rel_g$id, time = rel_g$time, family = 1,
                         corstr = 2, beta = c(0, 0), alpha = 0, offset = rep(0, 12),
                         var_mult = rep(1, 12), maxit = 25, tol = 1e-6, solver_tol = 1e-6,
                         solver_maxit = 50, grid = c(0, 1, 20), secant_step = 0.01,
                         fix_scale = FALSE, verbose = FALSE),
  vemo_engine_vcov = list(x = rel_g$x, y = rel_g$y, id = rel_g$id, beta = c(1, 0.5), time = rel_g$time,
                          family = 1, corstr = 2, alpha = 0.2, scale = 1.5, offset = rep(0, 12),
                          var_mult = rep(1, 12), type = "md", b = 0.75, d = 2, r = 1),
  eval_det_bdmat_cs = list(id = rel_g$id, rho = 0.3),
  eval_det_bdmat_dec = list(id = rel_g$id, time = rel_g$time, params = c(0.5, 1)),
  eval_quadform_bdmat_cs = list(x = rel_g$x, id = rel_g$id, rho = 0.3),
  eval_quadform_bdmat_dec = list(x = rel_g$x, id = rel_g$id, time = rel_g$time,
                                 params = c(0.5, 1)),
  eval_wtd_inrprod_cs = list(x = rel_g$x, z = rel_g$z, id = rel_g$id, rho = 0.3),
  eval_wtd_inrprod_dec = list(x = rel_g$x, z = rel_g$z, id = rel_g$id, params = c(0.5, 1),
                              time = rel_g$time),
  glsbeta_sig2 = list(x = rel_g$x, y = rel_g$y, id = rel_g$id, rho = 0.3),
  mvgl = list(x = rel_g$x, y = rel_g$y, id = rel_g$id, beta = c(1, 0.5), sigma2 = 1, rho = 0.3),
  tesk_mvgl = list(x = rel_g$x, y = rel_g$y, id = rel_g$id, time = rel_g$time,
                   beta = c(1, 0.5), sigma2 = 1, params = c(0.5, 1)),
  score_mvg_cs = list(rho = 0.3, beta = c(1, 0.5), sigma2 = 1, x = rel_g$x, y = rel_g$y,
                      id = rel_g$id),
  score_mvg_dec = list(params = c(0.5, 1), beta = c(1, 0.5), sigma2 = 1, x = rel_g$x,
                       y = rel_g$y, id = rel_g$id, time = rel_g$time),
  hess_mvg_cs = list(rho = 0.3, beta = c(1, 0.5), sigma2 = 1, x = rel_g$x, y = rel_g$y,
                     id = rel_g$id),
  hess_mvg_dec = list(params = c(0.5, 1), beta = c(1, 0.5), sigma2 = 1, x = rel_g$x,
                      y = rel_g$y, id = rel_g$id, time = rel_g$time),
  abvdecmat = list(parm = rel_b$parm, time = c(0, 1, 0, 1)),
  log_det_abvdec = list(id = rel_b$id, time = rel_b$time, parm = rel_b$parm),
  quadform_abvdec = list(X = rel_b$X, id = rel_b$id, time = rel_b$time, parm = rel_b$parm),
  wtd_inrprod_abvdec = list(X = rel_b$X, Z = rel_b$Z, id = rel_b$id, time = rel_b$time,
                            parm = rel_b$parm),
  score_abvtesk = list(X = rel_b$X, y = rel_b$y, id = rel_b$id, time = rel_b$time,
                       beta = c(0, 0), parm = rel_b$parm),
  hess_abvtesk = list(X = rel_b$X, y = rel_b$y, id = rel_b$id, time = rel_b$time,
                      beta = c(0, 0), parm = rel_b$parm),
  exphess_abvtesk = list(X = rel_b$X, y = rel_b$y, id = rel_b$id, time = rel_b$time,
                         beta = c(0, 0), parm = rel_b$parm)
)

# The Gaussian wrappers code identifiers of any atomic type by first
# appearance; these take numbers only.
rel_numeric_ids <- c("vemo_engine_fit", "vemo_engine_vcov", "log_det_abvdec", "quadform_abvdec", "wtd_inrprod_abvdec",
                     "score_abvtesk", "hess_abvtesk", "exphess_abvtesk")

rel_per_obs <- c("x", "X", "z", "Z", "y", "id", "time", "offset", "var_mult")

# What each argument is; its kind picks the bad values tried on it.
rel_kind <- function(fn, arg) {
  switch(arg,
    x = , X = "matrix", z = , Z = "matrix_rows",
    y = , offset = , var_mult = "obs",
    time = if (fn == "abvdecmat") "vector" else "obs",
    id = if (fn %in% rel_numeric_ids) "id_numeric" else "id",
    rho = , secant_step = , r = "scalar", sigma2 = , tol = , solver_tol = , scale = , d = "positive",
    b = "unit_open", type = "choice",
    params = "params", parm = "parm", beta = "beta", alpha = "alpha",
    family = , corstr = "code", maxit = , solver_maxit = "count", grid = "grid",
    fix_scale = , verbose = "flag",
    stop("no kind for ", fn, "(", arg, ")"))
}

# Bad values by kind, given the argument's good value g.  NULL stands for the
# argument left out.
rel_bad <- function(kind, g) {
  n <- NROW(g)
  common <- list(chr = "a", list = list(1), fun = sum, missing = NULL)
  with_na <- function(v) { v[1] <- NA; v }
  with <- function(v, u) { v[length(v)] <- u; v }
  switch(kind,
    matrix = c(common, list(na = with_na(g), inf = with(g, Inf), nan = with(g, NaN),
                            chr_matrix = matrix("1", nrow(g), ncol(g)),
                            frame_chr = data.frame(a = letters[seq_len(nrow(g))]))),
    matrix_rows = c(common, list(na = with_na(g), inf = with(g, -Inf),
                                 short = g[-1, , drop = FALSE], long = rbind(g, g))),
    obs = c(common, list(na = with_na(g), inf = with(g, Inf), nan = with(g, NaN),
                         short = g[-1], long = c(g, g[1]), factor = factor(g),
                         logical = rep(TRUE, n), matrix = cbind(g, g))),
    vector = c(common, list(na = with_na(g), inf = with(g, Inf), factor = factor(g))),
    id = list(list = list(1), fun = sum, missing = NULL, na = with_na(g),
              inf = with(g, Inf), nan = with(g, NaN), short = g[-1], long = c(g, g[1])),
    id_numeric = list(chr = as.character(g), list = list(1), fun = sum, missing = NULL,
                      na = with_na(g), inf = with(g, Inf), nan = with(g, NaN), short = g[-1],
                      long = c(g, g[1]), factor = factor(g)),
    scalar = c(common, list(na = NA_real_, nan = NaN, inf = Inf, minf = -Inf,
                            two = c(0.1, 0.2), empty = numeric(0), logical = TRUE)),
    positive = c(common, list(na = NA_real_, inf = Inf, zero = 0, negative = -1,
                              two = c(1, 2), empty = numeric(0))),
    params = c(common, list(one = 0.5, three = c(0.5, 1, 1), na = c(0.5, NA),
                            inf = c(Inf, 1), empty = numeric(0))),
    parm = c(common, list(eight = g[-9], ten = c(g, 1), na = with_na(g), inf = with(g, Inf),
                          empty = numeric(0))),
    beta = c(common, list(short = g[-1], long = c(g, 1), na = with_na(g), inf = with(g, Inf))),
    alpha = list(chr = "a", list = list(1), na = NA_real_, inf = Inf, empty = numeric(0)),
    code = list(chr = "a", list = list(1), na = NA_real_, zero = 0, high = 99, negative = -1,
                fraction = 1.5, two = c(1, 2), inf = Inf),
    count = list(chr = "a", na = NA_real_, zero = 0, negative = -1, fraction = 2.5,
                 inf = Inf, two = c(1, 2), huge = 1e10),
    grid = list(chr = "a", short = c(0, 1), na = c(0, NA, 20), points_zero = c(0, 1, 0),
                points_fraction = c(0, 1, 2.5), inf = c(-Inf, 1, 20)),
    flag = list(chr = "yes", na = NA, number = 2, two = c(TRUE, FALSE), empty = logical(0)),
    unit_open = c(common, list(na = NA_real_, zero = 0, one = 1, two = c(0.1, 0.2))),
    choice = list(chr = "bogus", number = 1, na = NA_character_, two = c("md", "kc"), list = list("md")))
}

# ------------------------------------------------------------------- table
# Rows: fn, what (label), call, expect ("error": "fn: ..." naming 'arg';
# "degenerate": a warning and a result, or such an error; "ok": a result,
# finite where `finite`), arg (the argument an error must name; several are
# allowed for semantic rows), prefix (the names the message may start with)
# and covers (the argument of fn the row exercises).

rel_call <- function(fn, args) as.call(c(as.name(fn), args))

rel_row <- function(fn, what, args, expect, arg = NA_character_, finite = TRUE, prefix = fn,
                    call = rel_call(fn, args), covers = sub(" .*", "", what)) {
  list(fn = fn, what = what, call = call, expect = expect, arg = arg, finite = finite,
       prefix = prefix, covers = covers)
}

rel_table <- function() {
  rows <- list()
  add <- function(r) rows[[length(rows) + 1L]] <<- r
  for (fn in names(rel_good)) {
    good <- rel_good[[fn]]
    add(rel_row(fn, "valid call", good, "ok"))
    for (arg in names(good)) {
      bad <- rel_bad(rel_kind(fn, arg), good[[arg]])
      # A length that disagrees may be blamed on any per-observation
      # argument; the only one of them has no length to disagree with.
      per_obs <- intersect(names(good), rel_per_obs)
      for (b in names(bad)) {
        args <- good
        if (is.null(bad[[b]])) args[[arg]] <- NULL else args[arg] <- list(bad[[b]])
        expect <- "error"
        blame <- arg
        if (b %in% c("short", "long", "matrix") && arg %in% per_obs) {
          blame <- per_obs
          if (length(per_obs) == 1L && b != "matrix") expect <- "ok"
        }
        # Optional arguments may be left out.
        if (b == "missing" && fn %in% c("vemo_engine_fit", "vemo_engine_vcov") &&
            !arg %in% c("x", "y", "id", if (fn == "vemo_engine_vcov") "beta"))
          expect <- "ok"
        what <- paste(arg, b)
        add(rel_row(fn, what, args, expect, blame))
      }
    }
  }
  for (r in rel_semantic()) add(r)
  for (r in rel_front()) add(r)
  rows
}

# Rows about the data rather than one argument.
rel_semantic <- function() {
  g <- rel_g
  b <- rel_b
  gd <- rel_good
  mod <- function(fn, ...) utils::modifyList(gd[[fn]], list(...))
  one <- rep(1, 12)
  sing <- cbind(g$x, g$x[, 2])                       # singular design
  dup_t <- rep(c(0, 0, 1), 4)                        # a repeated time in every cluster
  x0 <- g$x[0, , drop = FALSE]
  rows <- list(
    # one cluster
    rel_row("vemo_engine_fit", "one cluster", mod("vemo_engine_fit", id = one), "ok"),
    rel_row("glsbeta_sig2", "one cluster", mod("glsbeta_sig2", id = one), "ok"),
    rel_row("hess_mvg_dec", "one cluster", mod("hess_mvg_dec", id = one, time = 0:11), "ok"),
    rel_row("score_abvtesk", "one cluster", mod("score_abvtesk", id = rep(1, 12),
                                                time = rep(0:5, 2)), "ok"),
    # identifiers that are not numbers: coded by first appearance where
    # accepted, refused by name where not
    rel_row("mvgl", "character ids", mod("mvgl", id = letters[g$id]), "ok"),
    rel_row("eval_det_bdmat_cs", "factor ids", mod("eval_det_bdmat_cs", id = factor(g$id)), "ok"),
    rel_row("score_abvtesk", "character ids", mod("score_abvtesk", id = letters[b$id]),
            "error", "id"),
    rel_row("vemo_engine_fit", "ids not whole numbers", mod("vemo_engine_fit", id = g$id + 0.5),
            "error", "id"),
    # factor responses
    rel_row("vemo_engine_fit", "factor response", mod("vemo_engine_fit", y = factor(g$y > 1)),
            "error", "y"),
    rel_row("glsbeta_sig2", "factor response", mod("glsbeta_sig2", y = factor(g$y > 1)),
            "error", "y"),
    # codes
    rel_row("vemo_engine_fit", "unstructured with negative positions",
            mod("vemo_engine_fit", corstr = 6, time = g$time - 1), "error", "time"),
    rel_row("vemo_engine_fit", "unstructured with decreasing positions",
            mod("vemo_engine_fit", corstr = 6, time = rep(2:0, 4)), "error", "time"),
    # empty data: the evaluators sum over no clusters; an estimate from no
    # data is degenerate
    rel_row("eval_det_bdmat_cs", "no observations", list(id = numeric(0), rho = 0.3), "ok"),
    rel_row("eval_quadform_bdmat_dec", "no observations",
            list(x = x0, id = numeric(0), time = numeric(0), params = c(0.5, 1)), "ok"),
    rel_row("quadform_abvdec", "no observations",
            list(X = b$X[0, , drop = FALSE], id = numeric(0), time = numeric(0), parm = b$parm),
            "ok"),
    rel_row("abvdecmat", "no times", list(parm = b$parm, time = numeric(0)), "ok"),
    rel_row("vemo_engine_fit", "no observations",
            list(x = x0, y = numeric(0), id = numeric(0)), "error", "x"),
    rel_row("glsbeta_sig2", "no observations",
            list(x = x0, y = numeric(0), id = numeric(0), rho = 0.3), "degenerate", c("x", "y")),
    # singular designs
    rel_row("glsbeta_sig2", "singular design", mod("glsbeta_sig2", x = sing), "degenerate", "x"),
    rel_row("vemo_engine_fit", "singular design", mod("vemo_engine_fit", x = sing, beta = c(0, 0, 0)),
            "degenerate", "x"),
    # singular correlation blocks
    rel_row("eval_det_bdmat_cs", "rho = 1", mod("eval_det_bdmat_cs", rho = 1), "degenerate",
            "rho"),
    rel_row("mvgl", "rho = 1", mod("mvgl", rho = 1), "degenerate", "rho"),
    rel_row("eval_quadform_bdmat_dec", "gamma = 1",
            mod("eval_quadform_bdmat_dec", params = c(1, 1)), "degenerate", "params"),
    # correlation parameters outside their range: refused by name
    rel_row("glsbeta_sig2", "rho above 1", mod("glsbeta_sig2", rho = 1.5), "error", "rho"),
    rel_row("mvgl", "rho just above 1", mod("mvgl", rho = 1.0000001), "error", "rho"),
    rel_row("eval_det_bdmat_cs", "rho 3 (indefinite blocks)", mod("eval_det_bdmat_cs", rho = 3), "error", "rho"),
    rel_row("eval_det_bdmat_dec", "gamma 1.5", mod("eval_det_bdmat_dec", params = c(1.5, 1)), "error",
            "params"),
    rel_row("log_det_abvdec", "gamma12 1.5", mod("log_det_abvdec", parm = replace(b$parm, 7, 1.5)), "error",
            "parm"),
    rel_row("score_abvtesk", "a negative variance", mod("score_abvtesk", parm = replace(b$parm, 6, -1)),
            "error", "parm"),
    # duplicated times
    rel_row("tesk_mvgl", "duplicated times", mod("tesk_mvgl", time = dup_t), "degenerate",
            "time"),
    rel_row("score_mvg_dec", "duplicated times", mod("score_mvg_dec", time = dup_t),
            "degenerate", "time"),
    rel_row("score_abvtesk", "duplicated times", mod("score_abvtesk", time = rep(0, 12)),
            "degenerate", "time"),
    # bivariate layout
    rel_row("score_abvtesk", "a cluster with an odd number of rows",
            list(X = b$X[-12, ], y = b$y[-12], id = b$id[-12], time = b$time[-12],
                 beta = c(0, 0), parm = b$parm), "error", c("id", "X", "time")),
    rel_row("log_det_abvdec", "a cluster with an odd number of rows",
            list(id = b$id[-12], time = b$time[-12], parm = b$parm), "error", c("id", "time"))
  )
  rows
}

# ------------------------------------------------------- front-end rows
# Formula calls: arguments are written as they would be typed (symbols for
# columns of data), so that the child evaluates them as a user's call would.
rel_fd <- local({
  d <- data.frame(cl = rep(1:12, each = 4), tm = rep(0:3, 12))
  d$x <- cos(seq_len(48))
  d$y <- 1 + 0.5 * d$x + sin(d$cl) + cos(3 * seq_len(48))
  d$grp <- factor(rep(c("a", "b"), 24))
  d
})
rel_bd <- local({
  d <- expand.grid(t = 0:3, series = c("a", "b"), subj = 1:15)
  i <- seq_len(nrow(d))
  d$y <- ifelse(d$series == "a", 1 + 0.5 * d$t, -1 + 0.2 * d$t) + sin(d$subj) + cos(2.3 * i)
  d$series3 <- rep(c("a", "b", "c"), length.out = nrow(d))
  d$grp <- factor(rep(c("u", "v"), length.out = nrow(d)))
  d
})

# Generated rows of a front-end function: each bad value replaces one
# argument of the good call (NULL: left out); `blame` lists the arguments an
# error may name (default: the one replaced).
rel_front_rows <- function(fn, good, bad, prefix = fn) {
  rows <- list(rel_row(fn, "valid call", good, "ok", finite = FALSE, prefix = prefix))
  for (arg in names(bad)) {
    for (b in names(bad[[arg]])) {
      v <- bad[[arg]][[b]]
      blame <- arg
      if (inherits(v, "rel_blamed")) {
        blame <- v$blame
        v <- v$v
      }
      args <- good
      if (is.null(v)) args[[arg]] <- NULL else args[arg] <- list(v)
      rows[[length(rows) + 1L]] <- rel_row(fn, paste(arg, b), args, "error", blame,
                                           prefix = prefix)
    }
  }
  rows
}

rel_blame <- function(v, ...) structure(list(v = v, blame = c(...)), class = "rel_blamed")

rel_front <- function() {
  fd <- rel_fd
  bd <- rel_bd
  fd_na <- fd
  fd_na$y[3] <- NA
  n <- nrow(fd)
  formula_bad <- function(x) list(chr = "a", number = 42, one_sided = call("~", x),
                                 unknown = quote(y ~ nosuch), factor_response = call("~", quote(grp), x),
                                 missing = NULL)
  data_bad <- function(d) list(numbers = 1:3, chr = "a", empty = d[0, ], fun = sum)
  rows <- list()
  more <- function(r) rows <<- c(rows, r)

  # vemo()
  more(rel_front_rows("vemo",
    list(formula = quote(y ~ x), data = fd, id = quote(cl), time = quote(tm),
         corstr = "exchangeable"),
    list(formula = formula_bad(quote(x)), data = data_bad(fd),
         id = list(unknown = quote(nosuch), short = 1:5, list = quote(as.list(cl)),
                   missing = NULL),
         time = list(chr = quote(as.character(tm)), inf = quote(replace(tm, 2, Inf)),
                     short = 1:3, unknown = quote(nosuch)),
         family = list(chr = "tweedie", number = 3, quasi = quote(quasi(variance = "mu^2", link = "identity")),
                       link = quote(binomial(link = "cauchit")), fun = sum,
                       binomial = rel_blame(quote(binomial), "family", "formula")),
         corstr = list(chr = "bogus", number = 12, na = NA, two = c("markov", "unstructured"),
                       fraction = 2.5),
         weights = list(negative = rep(-1, n), chr = rep("a", n), short = 1:3, zero = rep(0, n),
                        inf = rep(Inf, n)),
         offset = list(short = 1:3, chr = rep("a", n), inf = c(Inf, rep(0, n - 1))),
         subset = list(none = rel_blame(quote(x > 100), "subset", "data"), unknown = quote(nosuch),
                       chr = rel_blame("a", "subset", "data")),
         na.action = list(chr = "nosuch", number = 42),
         scale.fix = list(na = NA, chr = "yes", number = 2, two = c(TRUE, FALSE)),
         model = list(na = NA, chr = "yes", number = 2, two = c(TRUE, FALSE)),
         start = list(chr = "a", na = c(1, NA), short = 1, long = c(1, 2, 3)),
         control = list(unknown = list(foo = 1), chr = "fast", number = 42),
         R = list(not_fixed = diag(4), chr = "a"),
         cluster = list(chr = "localhost", number = 3, list = list(1, 2)),
         dropout = list(chr = "a", two_sided = quote(y ~ x), exchangeable = rel_blame(quote(~ x), "corstr")))))
  more(list(
    rel_row("vemo", "missing ids kept by na.pass",
            list(formula = quote(y ~ x), data = fd, id = quote(replace(cl, 3, NA)),
                 na.action = quote(na.pass)), "error", "id"),
    rel_row("vemo", "missing values and na.fail",
            list(formula = quote(y ~ x), data = fd_na, id = quote(cl), na.action = quote(na.fail)),
            "error", "na.action"),
    rel_row("vemo", "repeated times, Markov",
            list(formula = quote(y ~ x), data = fd, id = quote(cl), time = rep(1, n),
                 corstr = "markov"), "error", "time"),
    rel_row("vemo", "R missing for fixed",
            list(formula = quote(y ~ x), data = fd, id = quote(cl), corstr = "fixed"), "error", "R"),
    rel_row("vemo", "R not square", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                         corstr = "fixed", R = matrix(0.5, 4, 3)), "error", "R"),
    rel_row("vemo", "R not symmetric", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                            corstr = "fixed", R = rbind(c(1, 0.5), c(0.2, 1))),
            "error", "R"),
    rel_row("vemo", "R diagonal not one", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                               corstr = "fixed", R = diag(2, 4)), "error", "R"),
    rel_row("vemo", "R not positive definite", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                    corstr = "fixed", R = matrix(1, 4, 4)),
            "error", "R"),
    rel_row("vemo", "R of the wrong size", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                corstr = "fixed", R = diag(3)), "error", "R"),
    rel_row("vemo", "R with NA", list(formula = quote(y ~ x), data = fd, id = quote(cl), corstr = "fixed",
                                      R = replace(diag(4), 2, NA)), "error", "R"),
    rel_row("vemo", "R valid", list(formula = quote(y ~ x), data = fd, id = quote(cl), corstr = "fixed",
                                    R = 0.5^abs(outer(0:3, 0:3, "-"))), "ok", finite = FALSE),
    rel_row("vemo", "ar1 waves with gaps", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                time = quote(2 * tm), corstr = "ar1"), "ok", finite = FALSE),
    rel_row("vemo", "ar1 waves fractional", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                 time = quote(tm / 3), corstr = "ar1"), "ok", finite = FALSE),
    rel_row("vemo", "ar1 waves irregular", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                time = quote(tm + 0.3 * (tm == 1)), corstr = "ar1"), "error", "time"),
    rel_row("vemo", "alpha held", list(formula = quote(y ~ x), data = fd, id = quote(cl), corstr = "ar1",
                                       alpha = 0.4, fix.alpha = TRUE), "ok", finite = FALSE),
    rel_row("vemo", "alpha without fix.alpha", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                    corstr = "ar1", alpha = 0.4), "error", "alpha"),
    rel_row("vemo", "alpha held out of range", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                    corstr = "exchangeable", alpha = -0.5, fix.alpha = TRUE),
            "error", "alpha"),
    rel_row("vemo", "alpha held a string", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                corstr = "exchangeable", alpha = "a", fix.alpha = TRUE),
            "error", "alpha"),
    rel_row("vemo", "fix.alpha without alpha", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                    corstr = "ar1", fix.alpha = TRUE), "error", "fix.alpha"),
    rel_row("vemo", "fix.alpha not a flag", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                 corstr = "ar1", alpha = 0.4, fix.alpha = "yes"), "error", "fix.alpha"),
    rel_row("vemo", "fix.alpha of independence", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                                      alpha = 0.4, fix.alpha = TRUE), "error", "fix.alpha"),
    rel_row("vemo", "an edited control with an unknown entry",
            list(formula = quote(y ~ x), data = fd, id = quote(cl),
                 control = structure(c(unclass(vemo_control()), foo = 1), class = "vemo_control")),
            "error", "control"),
    rel_row("vemo", "one cluster", list(formula = quote(y ~ x), data = fd, id = rep(1, n),
                                        corstr = "exchangeable"), "ok", finite = FALSE),
    rel_row("vemo", "character ids", list(formula = quote(y ~ x), data = fd,
                                          id = quote(letters[cl])), "ok", finite = FALSE),
    rel_row("vemo", "singular design",
            list(formula = quote(y ~ x + I(2 * x)), data = fd, id = quote(cl)), "ok",
            finite = FALSE)))

  # cumulative(), the family of ordered responses
  more(rel_front_rows("cumulative", list(),
    list(link = list(other = "identity", number = 1, na = NA_character_, two = c("logit", "probit")))))

  # vemo_control()
  more(rel_front_rows("vemo_control", list(),
    list(tol = list(negative = -1, one = 2, chr = "a", na = NA, two = c(1e-6, 1e-5)),
         maxit = list(zero = 0, fraction = 2.5, chr = "a", na = NA, inf = Inf),
         grid = list(short = c(0, 1), reversed = c(1, 0, 10), points_zero = c(0, 1, 0),
                     points_fraction = c(0, 1, 2.5), chr = "a", na = c(0, NA, 10)),
         secant_step = list(zero = 0, chr = "a", na = NA, inf = Inf),
         secant_tol = list(zero = 0, negative = -1, chr = "a"),
         secant_maxit = list(zero = 0, fraction = 1.5, chr = "a"),
         standardize = list(na = NA, chr = "yes", number = 2),
         verbose = list(na = NA, chr = "yes"),
         threads = list(zero = 0, fraction = 1.5, chr = "a", na = NA, many = 1:2, huge = 1e6),
         worker_timeout = list(zero = 0, negative = -1, chr = "a", na = NA, many = c(1, 2)),
         chunk_cache = list(na = NA, chr = "yes", number = 2))))

  # the data of vemo() in chunks or on the workers
  more(rel_front_rows("vemo_chunks", list(files = "a.rds"),
    list(files = list(number = 1, na = NA_character_, empty = character(), missing = NULL),
         reader = list(chr = "readRDS", number = 1))))
  more(rel_front_rows("vemo_shards", list(cl = structure(list(1), class = "cluster"), files = "a.rds"),
    list(cl = list(number = 1, list = list(1), missing = NULL),
         files = list(number = 1, two = c("a", "b"), na = NA_character_, empty = list(character()),
                      missing = NULL),
         reader = list(chr = "readRDS"))))
  # a database table or query of vemo(); the connection is made in the call
  if (requireNamespace("RSQLite", quietly = TRUE)) {
    db <- quote(local({
      con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
      DBI::dbWriteTable(con, "t", data.frame(id = 1:2, y = 1:2))
      con
    }))
    more(rel_front_rows("vemo_dbi", list(con = db, table = "t", id = "id"),
      list(con = list(number = 1, list = list(1), chr = "t", missing = NULL),
           table = list(number = 1, two = c("t", "t"), na = NA_character_, empty = "", unknown = "nosuch",
                        missing = rel_blame(NULL, "table", "sql")),
           id = list(number = 1, two = c("id", "y"), na = NA_character_, unknown = "nosuch"),
           chunk_rows = list(zero = 0, fraction = 1.5, chr = "a", na = NA, inf = Inf, two = c(1, 2)))))
    more(rel_front_rows("vemo_dbi", list(con = db, sql = "SELECT * FROM t", id = "id"),
      list(sql = list(number = 1, two = c("a", "b"), na = NA_character_, semicolon = " ;"))))
  }

  # the likelihood fits' control constructors
  # (the deprecated dot.case names, with a warning, are checked under the
  # name given; giving both names of one setting is refused)
  lik_ctl <- list(maxit = list(zero = 0, fraction = 2.5, chr = "a", na = NA),
                  tol = list(zero = 0, negative = -1, chr = "a", two = c(1, 2)),
                  theta_max = list(zero = 0, inf = Inf, chr = "a"),
                  verbose = list(na = NA, chr = "yes", number = 2),
                  threads = list(zero = 0, fraction = 1.5, chr = "a", na = NA, many = 1:2, huge = 1e6),
                  theta.max = list(zero = 0, inf = Inf, chr = "a"),
                  trace = list(na = NA, chr = "yes", number = 2))
  more(rel_front_rows("vemo_gaussian_control", list(),
                      c(lik_ctl, list(rel_tol = list(zero = 0, chr = "a", na = NA),
                                      rel.tol = list(zero = 0, chr = "a", na = NA)))))
  more(rel_front_rows("vemo_bivariate_control", list(),
                      c(lik_ctl, list(incomplete = list(na = NA, chr = "yes", number = 2)))))
  for (f in c("vemo_gaussian_control", "vemo_bivariate_control"))
    more(list(rel_row(f, "theta.max with theta_max", list(theta_max = 3, theta.max = 3), "error", "theta.max"),
              rel_row(f, "trace with verbose", list(verbose = TRUE, trace = TRUE), "error", "trace")))
  more(list(rel_row("vemo_gaussian_control", "rel.tol with rel_tol", list(rel_tol = 1e-8, rel.tol = 1e-8),
                    "error", "rel.tol")))

  # vemo_gaussian()
  for (corr in c("cs", "dec")) {
    gd <- list(formula = quote(y ~ x), data = fd, id = quote(cl), time = quote(tm),
               correlation = corr)
    r <- rel_front_rows("vemo_gaussian", gd,
      list(formula = formula_bad(quote(x)), data = data_bad(fd),
           id = list(unknown = quote(nosuch), short = 1:5, missing = NULL,
                     matrix = quote(cbind(cl, cl))),
           time = list(chr = quote(as.character(tm)), inf = quote(replace(tm, 2, Inf)),
                       short = 1:3),
           correlation = list(chr = "bogus", number = 1, na = NA_character_),
           subset = list(none = rel_blame(quote(x > 100), "subset", "data")),
           na.action = list(chr = "nosuch"),
           start = list(chr = "a", na = NA, long = c(0.1, 0.2, 0.3), outside = 5),
           offset = list(short = 1:3, chr = rep("a", n), inf = c(Inf, rep(0, n - 1))),
           control = list(unknown = list(foo = 1), chr = "a", negative = list(maxit = -1),
                          flag = list(verbose = "yes"), old_flag = list(trace = "yes")),
           method = list(chr = "bogus", number = 1, na = NA_character_),
           fixed = list(unnamed = 0.5, unknown = c(nosuch = 0.5), sigma2 = c(sigma2 = 1), chr = "a",
                        outside = c(rho = 5, theta = -1)[if (corr == "cs") 1 else 2])))
    for (k in seq_along(r)) r[[k]]$what <- paste0(r[[k]]$what, " (", corr, ")")
    more(r)
  }
  more(list(
    rel_row("vemo_gaussian", "variance not a formula",
            list(formula = quote(y ~ x), data = fd, id = quote(cl), variance = "g"), "error", "variance"),
    rel_row("vemo_gaussian", "variance of another length",
            list(formula = quote(y ~ x), data = fd, id = quote(cl), variance = ~ 1 | 1:3), "error", "variance"),
    rel_row("vemo_gaussian", "variance with the damped exponential",
            list(formula = quote(y ~ x), data = fd, id = quote(cl), time = quote(tm), correlation = "dec",
                 variance = ~ 1 | cl), "error", "variance"),
    rel_row("vemo_gaussian", "repeated visits (toeplitz)",
            list(formula = quote(y ~ x), data = fd, id = quote(cl), time = rep(c(0, 0, 1, 2), 12),
                 correlation = "toeplitz"), "error", "time"),
    rel_row("vemo_gaussian", "repeated times (dec)",
            list(formula = quote(y ~ x), data = fd, id = quote(cl), time = rep(c(0, 0, 1, 2), 12),
                 correlation = "dec"), "error", "time"),
    rel_row("vemo_gaussian", "missing values and na.fail",
            list(formula = quote(y ~ x), data = fd_na, id = quote(cl), na.action = quote(na.fail)),
            "error", "na.action"),
    rel_row("vemo_gaussian", "one cluster", list(formula = quote(y ~ x), data = fd, id = rep(1, n)),
            "ok", finite = FALSE),
    rel_row("vemo_gaussian", "singular design",
            list(formula = quote(y ~ x + I(2 * x)), data = fd, id = quote(cl)), "ok",
            finite = FALSE)))

  # vemo_bivariate()
  bgood <- list(formula = quote(y ~ 0 + series + series:t), data = bd, id = quote(subj),
                series = quote(series), time = quote(t))
  more(rel_front_rows("vemo_bivariate", bgood,
    list(formula = formula_bad(quote(t)), data = data_bad(bd),
         id = list(unknown = quote(nosuch), short = 1:5, missing = NULL),
         series = list(three = quote(series3), unknown = quote(nosuch), missing = NULL,
                       one = quote(rep("a", length(t)))),
         time = list(chr = quote(as.character(t)), inf = quote(replace(t, 2, Inf)), short = 1:3,
                     missing = NULL),
         subset = list(none = rel_blame(quote(t > 100), "subset", "data")),
         na.action = list(chr = "nosuch"),
         start = list(chr = "a", short = c(0.5, 1)),
         offset = list(short = 1:3, chr = quote(rep("a", length(t))),
                       inf = quote(replace(t, 1, Inf))),
         control = list(unknown = list(foo = 1), chr = "a", negative = list(maxit = -1)),
         method = list(chr = "bogus", number = 1, na = NA_character_))))
  more(list(
    rel_row("vemo_bivariate", "times that differ between the series",
            utils::modifyList(bgood, list(time = quote(ifelse(series == "b", t + 0.5, t)))),
            "error", "time"),
    rel_row("vemo_bivariate", "repeated times",
            utils::modifyList(bgood, list(time = quote(pmin(t, 2)))), "error", "time")))

  # Methods, on fits made in the child.
  fit <- rel_call("vemo", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                               corstr = "exchangeable"))
  gfit <- rel_call("vemo_gaussian", list(formula = quote(y ~ x), data = fd, id = quote(cl),
                                         time = quote(tm)))
  bfit <- rel_call("vemo_bivariate", bgood)
  # A method's row names the method (prefix) and the argument it covers.
  m <- function(fn, what, args, arg, prefix, covers = arg)
    rel_row(fn, what, args, "error", arg, prefix = c(fn, prefix), covers = covers)
  more(list(
    m("confint", "level above 1", list(fit, level = 2), "level", "confint.vemo"),
    m("confint", "level not a number", list(fit, level = "a"), "level", "confint.vemo"),
    m("confint", "unknown parm", list(fit, parm = "nosuch"), "parm", "confint.vemo"),
    m("confint", "parm out of range", list(fit, parm = 99), "parm", "confint.vemo"),
    m("vcov", "unknown type", list(fit, type = "bogus"), "type", "vcov.vemo"),
    m("residuals", "unknown type", list(fit, type = "bogus"), "type", "residuals.vemo"),
    m("predict", "unknown type", list(fit, type = "bogus"), "type", "predict.vemo"),
    m("predict", "newdata without the variables", list(fit, newdata = data.frame(z = 1)),
      "newdata", "predict.vemo"),
    m("predict", "newdata not a data frame", list(fit, newdata = "a"), "newdata", "predict.vemo"),
    m("predict", "se.fit NA", list(fit, se.fit = NA), "se.fit", "predict.vemo"),
    m("anova", "a non-fit", list(fit, "a"), "~^anova.vemo: all arguments must be fits", NULL,
      covers = "..."),
    m("QIC", "a non-fit", list(fit, 1), "~^QIC.vemo: all arguments must be fits", NULL,
      covers = "..."),
    m("vcov", "complete not a flag", list(fit, complete = "a"), "complete", "vcov.vemo"),
    m("vcov", "unknown weights", list(fit, weights = "bogus"), "weights", "vcov.vemo"),
    m("vcov", "b outside (0, 1)", list(fit, type = "fg", b = 1.5), "b", "vcov.vemo"),
    m("vcov", "d not positive", list(fit, type = "mbn", d = -1), "d", "vcov.vemo"),
    m("vcov", "r not a number", list(fit, type = "mbn", r = "a"), "r", "vcov.vemo"),
    m("vcov", "type a number", list(fit, type = 2), "type",
      "vcov.vemo"),
    m("summary", "unknown type", list(fit, type = "bogus"), "type", "summary.vemo"),
    m("summary", "df not a reference", list(fit, df = "z"), "df", "summary.vemo"),
    m("confint", "unknown type", list(fit, type = "bogus"), "type", "confint.vemo"),
    m("confint", "negative df", list(fit, df = -3), "df", "confint.vemo"),
    m("anova", "unknown type", list(fit, type = "bogus"), "type", "anova.vemo"),
    m("anova", "unknown test", list(fit, test = "LRT"), "test", "anova.vemo"),
    m("drop1", "unknown type", list(fit, type = "bogus"), "type", "drop1.vemo"),
    m("drop1", "unknown test", list(fit, test = "LRT"), "test", "drop1.vemo"),
    m("drop1", "scope not a term", list(fit, scope = ~ nosuch), "scope", "drop1.vemo"),
    m("drop1", "gaussian: scope a number", list(gfit, scope = 3), "scope", "drop1.vemo_gaussian"),
    m("drop1", "gaussian: unknown test", list(gfit, test = "F"), "test", "drop1.vemo_gaussian"),
    m("drop1", "bivariate: scope not a term", list(bfit, scope = "nosuch"), "scope", "drop1.vemo_bivariate"),
    m("drop1", "bivariate: test not a string", list(bfit, test = 1), "test", "drop1.vemo_bivariate"),
    m("logLik", "estimating equations", list(fit), "~^logLik.vemo: .*QIC", NULL, covers = character(0)),
    m("anova", "df with the chi-squared test", list(fit, df = "satterthwaite"), "df", "anova.vemo"),
    m("anova", "df not a reference", list(fit, test = "F", df = "z"), "df", "anova.vemo"),
    m("summary", "Satterthwaite df of the jackknife", list(fit, type = "jackknife1", df = "satterthwaite"),
      "df", "summary.vemo"),
    m("predict", "unknown vcov.type", list(fit, se.fit = TRUE, vcov.type = "bogus"), "vcov.type",
      "predict.vemo"),
    m("print", "QIC table: digits not a number", list(call("QIC", fit, fit), digits = "a"), "digits",
      "print.vemo_qic"),
    m("predict", "unknown na.action", list(fit, newdata = fd, na.action = "nosuch"), "na.action",
      "predict.vemo"),
    m("plot", "bins not a count", list(fit, bins = -1), "bins", "plot.vemo"),
    m("plot", "n_grid not a count", list(fit, n_grid = "a"), "n_grid", "plot.vemo"),
    m("plot", "main a function", list(fit, main = quote(sum)), "main", "plot.vemo"),
    m("plot", "which out of range", list(fit, which = 5), "which", "plot.vemo"),
    # the values a lean fit makes on demand, by $ and by [[
    rel_row("$", "name of the fitted values", list(fit, quote(fitted.values)), "ok",
            prefix = c("$", "$.vemo"), covers = "name"),
    rel_row("[[", "i and exact: the prior weights", list(fit, "prior.weights", exact = FALSE), "ok",
            prefix = c("[[", "[[.vemo"), covers = c("i", "exact")),
    m("plot", "ask not a flag", list(fit, which = 1:2, ask = "yes"), "ask", "plot.vemo"),
    m("plot", "gaussian: main a function", list(gfit, main = quote(sum)), "main",
      "plot.vemo_gaussian"),
    m("plot", "bivariate: n_grid not a count", list(bfit, n_grid = "a"), "n_grid",
      "plot.vemo_bivariate"),
    m("print", "digits not a number", list(fit, digits = "a"), "digits", "print.vemo"),
    m("print", "gaussian: digits not a number", list(gfit, digits = "a"), "digits",
      "print.vemo_gaussian"),
    m("print", "bivariate: digits not a number", list(bfit, digits = "a"), "digits",
      "print.vemo_bivariate"),
    m("print", "summary: digits not a number", list(call("summary", fit), digits = "a"), "digits",
      "print.summary.vemo"),
    m("print", "summary: signif.stars not a flag", list(call("summary", fit), signif.stars = "a"),
      "signif.stars", "print.summary.vemo"),
    m("print", "gaussian summary: digits not a number", list(call("summary", gfit), digits = "a"),
      "digits", "print.summary.vemo_gaussian"),
    m("print", "bivariate summary: digits not a number", list(call("summary", bfit), digits = "a"),
      "digits", "print.summary.vemo_bivariate"),
    m("predict", "gaussian: newdata without the variables", list(gfit, newdata = data.frame(z = 1)),
      "newdata", "predict.vemo_gaussian"),
    m("predict", "gaussian: newdata not a data frame", list(gfit, newdata = "a"), "newdata",
      "predict.vemo_gaussian"),
    m("predict", "gaussian: se.fit not a flag", list(gfit, se.fit = "a"), "se.fit",
      "predict.vemo_gaussian"),
    m("plot", "gaussian: bins not a count", list(gfit, bins = -1), "bins", "plot.vemo_gaussian"),
    m("vcov", "gaussian: unknown type", list(gfit, type = "bogus"), "type", "vcov.vemo_gaussian"),
    m("residuals", "gaussian: unknown type", list(gfit, type = "bogus"), "type", "residuals.vemo_gaussian"),
    m("residuals", "bivariate: type not a string", list(bfit, type = 1), "type", "residuals.vemo_bivariate"),
    m("variogram", "gaussian: bins not a count", list(gfit, bins = 0), "bins", "variogram.vemo_gaussian"),
    m("variogram", "gaussian: breaks decreasing", list(gfit, breaks = c(2, 1)), "breaks", "variogram.vemo_gaussian"),
    m("variogram", "bivariate: bins not a count", list(bfit, bins = "a"), "bins", "variogram.vemo_bivariate"),
    m("variogram", "bivariate: breaks not numbers", list(bfit, breaks = "a"), "breaks", "variogram.vemo_bivariate"),
    m("plot", "variogram: n_grid not a count", list(call("variogram", gfit), n_grid = 0), "n_grid",
      "plot.vemo_variogram"),
    m("plot", "variogram: main a function", list(call("variogram", gfit), main = quote(sum)), "main",
      "plot.vemo_variogram"),
    rel_row("variogram", "not a fit", list("a"), "error", "~^no applicable method for 'variogram'",
            covers = "object"),
    m("predict", "gaussian: unknown type", list(gfit, type = "bogus"), "type", "predict.vemo_gaussian"),
    m("predict", "gaussian: conditional without newdata", list(gfit, type = "conditional"), "newdata",
      "predict.vemo_gaussian", covers = character(0)),
    m("predict", "bivariate: unknown type", list(bfit, type = "bogus"), "type", "predict.vemo_bivariate"),
    m("predict", "bivariate: newdata not a data frame", list(bfit, newdata = "a"), "newdata",
      "predict.vemo_bivariate"),
    m("predict", "bivariate: se.fit not a flag", list(bfit, se.fit = "a"), "se.fit", "predict.vemo_bivariate"),
    m("anova", "gaussian: a non-fit", list(gfit, "a"), "~^anova.vemo_gaussian: all arguments must be fits",
      NULL, covers = "..."),
    m("anova", "bivariate: a non-fit", list(bfit, 1), "~^anova.vemo_bivariate: all arguments must be fits",
      NULL, covers = "..."),
    m("vcov", "bivariate: unknown type", list(bfit, type = "bogus"), "type", "vcov.vemo_bivariate"),
    m("summary", "gaussian: unknown type", list(gfit, type = "bogus"), "type", "summary.vemo_gaussian"),
    m("summary", "gaussian: df not a reference", list(gfit, df = "z"), "df", "summary.vemo_gaussian"),
    m("confint", "gaussian: negative df", list(gfit, df = -1), "df", "confint.vemo_gaussian"),
    m("anova", "gaussian: df with several fits", list(gfit, gfit, df = "residual"), "df", "anova.vemo_gaussian"),
    m("summary", "bivariate: type a number", list(bfit, type = 1), "type", "summary.vemo_bivariate"),
    m("confint", "gaussian: level above 1", list(gfit, level = 2), "level", "confint.vemo_gaussian"),
    m("confint", "gaussian: unknown parm", list(gfit, parm = "nosuch"), "parm", "confint.vemo_gaussian"),
    m("confint", "gaussian: unknown type", list(gfit, type = "bogus"), "type", "confint.vemo_gaussian"),
    m("confint", "bivariate: level not a number", list(bfit, level = "a"), "level", "confint.vemo_bivariate"),
    m("confint", "bivariate: parm out of range", list(bfit, parm = 99), "parm", "confint.vemo_bivariate"),
    m("confint", "bivariate: type NA", list(bfit, type = NA_character_), "type", "confint.vemo_bivariate"),
    m("predict", "gaussian: unknown vcov.type", list(gfit, se.fit = TRUE, vcov.type = "bogus"), "vcov.type",
      "predict.vemo_gaussian"),
    m("predict", "bivariate: unknown vcov.type", list(bfit, vcov.type = "naive"), "vcov.type",
      "predict.vemo_bivariate"),
    m("model.matrix", "data not a data frame", list(fit, data = "a"), "data", "model.matrix.vemo"),
    m("model.matrix", "gaussian: data without the variables", list(gfit, data = data.frame(z = 1)), "data",
      "model.matrix.vemo_gaussian"),
    m("model.matrix", "bivariate: data not a data frame", list(bfit, data = 1), "data",
      "model.matrix.vemo_bivariate"),
    m("plot", "gaussian: n_grid not a count", list(gfit, n_grid = "a"), "n_grid",
      "plot.vemo_gaussian"),
    m("plot", "bivariate: bins not a count", list(bfit, bins = 0), "bins", "plot.vemo_bivariate"),
    rel_row("covpar", "not a fit", list("a"), "error", "~^no applicable method for 'covpar'",
            covers = "object"),
    rel_row("QIC", "not a fit", list("a"), "error", "~^no applicable method for 'QIC'",
            covers = "object")))
  # the ordinal fit (family = "cumulative")
  ofit <- rel_call("vemo", list(formula = quote(cut(y, c(-Inf, 0.7, 1.4, Inf), ordered_result = TRUE) ~ x),
                                data = fd, id = quote(cl), family = "cumulative", corstr = "exchangeable"))
  om <- function(fn, what, args, arg) m(fn, paste("ordinal:", what), args, arg, paste0(fn, ".vemo_ordinal"))
  more(list(
    om("print", "digits not a number", list(ofit, digits = "a"), "digits"),
    m("print", "ordinal summary: digits not a number", list(call("summary", ofit), digits = "a"), "digits",
      "print.summary.vemo_ordinal"),
    om("summary", "unknown type", list(ofit, type = "md"), "type"),
    om("vcov", "unknown type", list(ofit, type = "jackknife"), "type"),
    om("confint", "level above 1", list(ofit, level = 2), "level"),
    om("confint", "unknown parm", list(ofit, parm = "nosuch"), "parm"),
    om("confint", "parm out of range", list(ofit, parm = 99), "parm"),
    om("confint", "unknown type", list(ofit, type = "bogus"), "type"),
    om("predict", "newdata not a data frame", list(ofit, newdata = "a"), "newdata"),
    om("predict", "newdata without the variables", list(ofit, newdata = data.frame(z = 1)), "newdata"),
    om("predict", "unknown type", list(ofit, type = "response"), "type"),
    om("anova", "unknown type", list(ofit, type = "bogus"), "type"),
    om("drop1", "unknown type", list(ofit, type = "bogus"), "type"),
    om("drop1", "scope not a term", list(ofit, scope = "z"), "scope")))
  if (requireNamespace("generics", quietly = TRUE)) {
    ot <- function(what, args, arg)
      rel_row("tidy", paste("ordinal:", what), NULL, "error", arg, prefix = c("tidy", "tidy.vemo_ordinal"),
              call = as.call(c(str2lang("generics::tidy"), args)), covers = arg)
    more(list(ot("conf.int not a flag", list(ofit, conf.int = "a"), "conf.int"),
              ot("conf.level above 1", list(ofit, conf.level = 2), "conf.level"),
              ot("unknown type", list(ofit, type = "md"), "type"),
              ot("exponentiate not a flag", list(ofit, exponentiate = "yes"), "exponentiate")))
    oa <- function(what, args, arg)
      rel_row("augment", paste("ordinal:", what), NULL, "error", arg, prefix = c("augment", "augment.vemo_ordinal"),
              call = as.call(c(str2lang("generics::augment"), args)), covers = arg)
    more(list(oa("data not a data frame", list(ofit, data = 1), "data"),
              oa("data of other rows", list(ofit, data = data.frame(a = 1:2)), "data"),
              oa("newdata not a data frame", list(ofit, newdata = "a"), "newdata")))
  }
  if (requireNamespace("emmeans", quietly = TRUE)) {
    oe <- function(gen, what, args, arg)
      rel_row(sub(".*::", "", gen), paste("ordinal:", what), NULL, "error", arg,
              prefix = c(sub(".*::", "", gen), "emm_basis.vemo_ordinal"), call = as.call(c(str2lang(gen), args)),
              covers = arg)
    tt <- call("delete.response", call("terms", ofit))
    grid <- data.frame(x = c(0, 1))
    more(list(
      oe("emmeans::emm_basis", "trms not terms", list(ofit, trms = "a", xlev = list(), grid = grid), "trms"),
      oe("emmeans::emm_basis", "xlev not a list", list(ofit, trms = tt, xlev = 1, grid = grid), "xlev"),
      oe("emmeans::emm_basis", "grid not a data frame", list(ofit, trms = tt, xlev = list(), grid = 1), "grid"),
      oe("emmeans::ref_grid", "unknown mode", list(ofit, mode = "satterthwaite"), "mode"),
      oe("emmeans::ref_grid", "rescale with a zero scale", list(ofit, rescale = c(0, 0)), "rescale"),
      oe("emmeans::ref_grid", "unknown vcov.type", list(ofit, vcov.type = "md"), "vcov.type")))
  }
  more(rel_ecosystem(fit, gfit, bfit))
  rows
}

# Methods of other packages' generics (generics, emmeans, parameters),
# called through those packages when they are installed.
rel_ecosystem <- function(fit, gfit, bfit) {
  e <- function(gen, what, args, arg, prefix, covers = arg) {
    fn <- sub(".*::", "", gen)
    rel_row(fn, what, NULL, "error", arg, prefix = c(fn, prefix), call = as.call(c(str2lang(gen), args)),
            covers = covers)
  }
  rows <- list()
  if (requireNamespace("generics", quietly = TRUE)) {
    for (p in list(list(fit, "vemo"), list(gfit, "vemo_gaussian"), list(bfit, "vemo_bivariate"))) {
      f <- p[[1]]
      tm <- paste0("tidy.", p[[2]])
      am <- paste0("augment.", p[[2]])
      rows <- c(rows, list(
        e("generics::tidy", paste(p[[2]], "conf.int not a flag"), list(f, conf.int = "a"), "conf.int", tm),
        e("generics::tidy", paste(p[[2]], "conf.level above 1"), list(f, conf.level = 2), "conf.level", tm),
        e("generics::tidy", paste(p[[2]], "conf.level not a number"), list(f, conf.level = "a"),
          "conf.level", tm),
        e("generics::augment", paste(p[[2]], "newdata not a data frame"), list(f, newdata = "a"), "newdata", am),
        e("generics::augment", paste(p[[2]], "newdata without the variables"),
          list(f, newdata = data.frame(z = 1)), "newdata", c(am, "predict.vemo")),
        e("generics::augment", paste(p[[2]], "se_fit NA"), list(f, se_fit = NA), "se_fit", am)))
      rows <- c(rows, list(
        e("generics::tidy", paste(p[[2]], "exponentiate not a flag"), list(f, exponentiate = "yes"),
          "exponentiate", tm),
        e("generics::tidy", paste(p[[2]], "unknown effects"), list(f, effects = "random"), "effects", tm)))
      if (p[[2]] != "vemo")
        rows <- c(rows, list(
          e("generics::tidy", paste(p[[2]], "effects not a string"), list(f, effects = 1), "effects", tm),
          e("generics::tidy", paste(p[[2]], "unknown covariance type"), list(f, type = "naive"), "type", tm)))
    }
    rows <- c(rows, list(
      e("generics::tidy", "unknown covariance type", list(fit, type = "bogus"), "type", "tidy.vemo"),
      e("generics::tidy", "df not a reference", list(fit, df = 0), "df", "tidy.vemo"),
      e("generics::tidy", "gaussian: df not a reference", list(gfit, df = NA), "df", "tidy.vemo_gaussian"),
      e("generics::augment", "unknown type.predict", list(fit, type.predict = "bogus"), "type.predict",
        "augment.vemo"),
      e("generics::augment", "unknown type.residuals", list(fit, type.residuals = 1), "type.residuals",
        "augment.vemo")))
  }
  if (requireNamespace("emmeans", quietly = TRUE)) {
    for (p in list(list(fit, "vemo"), list(gfit, "vemo_gaussian"), list(bfit, "vemo_bivariate"))) {
      f <- p[[1]]
      bm <- paste0("emm_basis.", p[[2]])
      tt <- call("delete.response", call("terms", f))
      grid <- data.frame(x = c(0, 1))
      rows <- c(rows, list(
        e("emmeans::emm_basis", paste(p[[2]], "trms not terms"), list(f, trms = "a", xlev = list(), grid = grid),
          "trms", bm),
        e("emmeans::emm_basis", paste(p[[2]], "xlev not a list"), list(f, trms = tt, xlev = 1, grid = grid),
          "xlev", bm),
        e("emmeans::emm_basis", paste(p[[2]], "grid not a data frame"), list(f, trms = tt, xlev = list(), grid = 1),
          "grid", bm)))
    }
    rows <- c(rows, list(e("emmeans::ref_grid", "unknown vcov.type", list(fit, vcov.type = "bogus"),
                           "vcov.type", "emm_basis.vemo"),
                         e("emmeans::ref_grid", "unknown mode", list(fit, mode = "kenward-roger"),
                           "mode", "emm_basis.vemo"),
                         e("emmeans::ref_grid", "Satterthwaite mode of the naive covariance",
                           list(fit, vcov.type = "naive", mode = "satterthwaite"), "mode", "emm_basis.vemo"),
                         e("emmeans::ref_grid", "gaussian: unknown vcov.type", list(gfit, vcov.type = "naive"),
                           "vcov.type", "emm_basis.vemo_gaussian"),
                         e("emmeans::ref_grid", "gaussian: unknown mode", list(gfit, mode = "bogus"),
                           "mode", "emm_basis.vemo_gaussian"),
                         e("emmeans::ref_grid", "bivariate: unknown vcov.type", list(bfit, vcov.type = 2),
                           "vcov.type", "emm_basis.vemo_bivariate")))
  }
  if (requireNamespace("performance", quietly = TRUE))
    rows <- c(rows, list(e("print", "r2: digits not a number",
                           list(as.call(list(str2lang("performance::r2"), fit)), digits = "a"), "digits",
                           "print.vemo_r2")))
  if (requireNamespace("parameters", quietly = TRUE)) {
    for (p in list(list(fit, "vemo"), list(gfit, "vemo_gaussian"), list(bfit, "vemo_bivariate")))
      rows <- c(rows, list(
        e("parameters::model_parameters", paste(p[[2]], "ci above 1"), list(p[[1]], ci = 2), "ci",
          paste0("model_parameters.", p[[2]])),
        e("parameters::model_parameters", paste(p[[2]], "exponentiate not a flag"),
          list(p[[1]], exponentiate = "yes"), "exponentiate", paste0("model_parameters.", p[[2]]))))
  }
  rows
}

# --------------------------------------------------------------- running
# One call's outcome: an error message, or the warnings, whether every
# number of the result is finite and whether it is marked as degenerate.
rel_eval <- function(call) {
  warned <- character(0)
  value <- tryCatch(
    withCallingHandlers({
      out <- NULL
      utils::capture.output(out <- eval(call, globalenv()))  # print methods stay quiet
      out
    }, warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) structure(list(conditionMessage(e)), class = "rel_error"))
  if (inherits(value, "rel_error"))
    return(list(status = "error", message = value[[1]], warnings = warned))
  nums <- unlist(rapply(list(value), as.double, classes = c("numeric", "integer"),
                        how = "unlist"))
  # a degenerate result is marked by its non-finite numbers or a flag
  flag <- function(v) isTRUE(attr(v, "degenerate")) || is.list(v) && isTRUE(v[["degenerate"]])
  list(status = if (length(warned)) "warning" else "ok", message = "", warnings = warned,
       finite = all(is.finite(nums)), marked = !all(is.finite(nums)) || flag(value))
}
environment(rel_eval) <- globalenv()

rel_child_script <- '
job <- readRDS(commandArgs(TRUE)[1])
suppressPackageStartupMessages(library(vemo, lib.loc = job$lib))
grDevices::pdf(NULL)  # plot methods draw into nothing
for (i in seq.int(job$from, length(job$calls))) {
  cat(i, "\n", file = job$progress)
  saveRDS(job$eval(job$calls[[i]]), file.path(job$out, sprintf("%05d.rds", i)))
}
'

# Runs the calls in child processes; after a crash (or a hang) the row in
# flight is marked and a new child goes on with the next one.
rel_run_children <- function(calls) {
  dir <- tempfile("rel-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  writeLines(rel_child_script, script)
  out <- file.path(dir, "out")
  dir.create(out)
  res <- vector("list", length(calls))
  from <- 1L
  while (from <= length(calls)) {
    job <- file.path(dir, "job.rds")
    saveRDS(list(lib = dirname(find.package("vemo")), calls = calls, from = from, out = out,
                 progress = file.path(dir, "progress"), eval = rel_eval), job)
    log <- file.path(dir, "child.log")
    status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                       c("--vanilla", shQuote(script), shQuote(job)),
                                       stdout = log, stderr = log, env = "R_TESTS=",
                                       timeout = 600))
    done <- as.integer(sub("[.]rds$", "", list.files(out)))
    for (i in done[done >= from]) res[[i]] <- readRDS(file.path(out, sprintf("%05d.rds", i)))
    if (identical(as.integer(status), 0L) && all(seq.int(from, length(calls)) %in% done)) break
    lost <- setdiff(seq.int(from, length(calls)), done)[1]
    tail_log <- paste(utils::tail(readLines(log, warn = FALSE), 8), collapse = "\n")
    res[[lost]] <- list(status = "crash", message = sprintf("child exited with status %s:\n%s",
                                                            format(status), tail_log))
    from <- lost + 1L
  }
  res
}

rel_run <- function(calls) {
  if (!nzchar(Sys.getenv("VEMO_VALGRIND"))) return(rel_run_children(calls))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  lapply(calls, rel_eval)
}

# Whether a row's outcome is what it asks for; a reason when it is not.
rel_judge <- function(row, res) {
  # R's own message for a required argument left out names it too; an arg
  # given as "~regex" is matched against the message as it stands.
  names_arg <- function(msg) {
    any(vapply(row$arg, function(a) {
      if (startsWith(a, "~")) return(grepl(substring(a, 2), msg))
      any(startsWith(msg, paste0(row$prefix, ": "))) &&
        grepl(sprintf("'%s'", a), msg, fixed = TRUE) ||
        startsWith(msg, sprintf('argument "%s" is missing, with no default', a))
    }, NA))
  }
  st <- res$status
  if (st == "crash") return(paste("crashed:", res$message))
  switch(row$expect,
    ok = if (st == "error") paste("error:", res$message)
         else if (row$finite && !isTRUE(res$finite)) "result not finite"
         else NA_character_,
    error = if (st != "error") paste("no error, got", st)
            else if (!names_arg(res$message)) paste("error does not name", row$prefix[1], "and",
                                                   paste0("'", row$arg, "'", collapse = " or "),
                                                   ":", res$message)
            else NA_character_,
    degenerate = if (st == "warning" && isTRUE(res$marked)) NA_character_
                 else if (st == "warning") "a warning, but the result is not marked"
                 else if (st == "error" && names_arg(res$message)) NA_character_
                 else if (st == "error") paste("error does not name the argument:", res$message)
                 else "no warning")
}

# ------------------------------------------------------------------- tests

rel_rows <- rel_table()
rel_results <- rel_run(lapply(rel_rows, `[[`, "call"))

test_that("the table reaches every argument of every exported function and method", {
  fns <- getNamespaceExports("vemo")
  fns <- fns[vapply(fns, function(f) is.function(getExportedValue("vemo", f)), NA)]
  missing <- character(0)
  for (f in sort(fns)) {
    covered <- unlist(lapply(Filter(function(r) r$fn == f, rel_rows), `[[`, "covers"))
    args <- setdiff(names(formals(getExportedValue("vemo", f))), "...")
    missing <- c(missing, sprintf("%s(%s)", f, setdiff(args, covered)))
  }
  # methods: every argument after the object
  for (meth in sort(getNamespaceInfo("vemo", "S3methods")[, 3])) {
    covered <- unlist(lapply(Filter(function(r) meth %in% r$prefix, rel_rows), `[[`, "covers"))
    args <- setdiff(names(formals(get(meth, envir = asNamespace("vemo"))))[-1], "...")
    missing <- c(missing, sprintf("%s(%s)", meth, setdiff(args, covered)))
  }
  expect(length(missing) == 0L, paste("no malformed call for:", paste(missing, collapse = ", ")))
})

for (fn in unique(vapply(rel_rows, `[[`, "", "fn"))) {
  test_that(sprintf("malformed calls of %s() fail cleanly", fn), {
    for (i in which(vapply(rel_rows, `[[`, "", "fn") == fn)) {
      why <- rel_judge(rel_rows[[i]], rel_results[[i]])
      expect(is.na(why), sprintf("%s (%s): %s", fn, rel_rows[[i]]$what, why))
    }
  })
}
