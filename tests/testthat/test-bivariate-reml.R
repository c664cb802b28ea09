# vemo_bivariate(method = "REML"): the restricted likelihood of the bivariate
# damped-exponential model.  References: the restricted likelihood written
# out with the covariance of abvdecmat() and R's dense linear algebra over
# all subjects at once (its value, its central differences, tr(P D_i P D_j)
# with D_i from differences of abvdecmat()), and nlme::gls where the model
# reduces to one gls fits (one time per subject: a 2 x 2 covariance).

reml_truth <- c(gamma1 = 0.6, theta1 = 0.8, v1 = 2, gamma2 = 0.4, theta2 = 1.5, v2 = 1,
                gamma12 = 0.5, theta12 = 0.7, theta21 = 1.3)

# Subjects at 3 to 5 of the times 0..6; drop rows removed at random (times
# then observed in one series only).
reml_sim <- function(K, seed, drop = 0) {
  set.seed(seed)
  d <- do.call(rbind, lapply(seq_len(K), function(k) {
    tt <- sort(sample(0:6, sample(3:5, 1)))
    e <- as.vector(t(chol(abvdecmat(reml_truth, c(tt, tt)))) %*% rnorm(2 * length(tt)))
    data.frame(subj = k, series = rep(c("a", "b"), each = length(tt)), t = c(tt, tt),
               y = c(1 + 0.5 * tt, -1 + 0.2 * tt) + e)
  }))
  if (drop > 0) d <- d[-sample(nrow(d), drop), ]
  d[sample(nrow(d)), ]
}

# The block-diagonal covariance of all rows of d (in d's order) at parm.
reml_sigma <- function(d, parm) {
  S <- matrix(0, nrow(d), nrow(d))
  for (k in unique(d$subj)) {
    i <- which(d$subj == k)
    u <- sort(unique(d$t[i]))
    j <- (as.integer(factor(d$series[i], levels = c("a", "b"))) - 1L) * length(u) + match(d$t[i], u)
    S[i, i] <- abvdecmat(parm, c(u, u))[j, j, drop = FALSE]
  }
  S
}

# -2 log L_R = (n - p) log(2 pi) + log det S + r' S^-1 r + log det(X' S^-1 X), r at the GLS beta; with
# beta given, the same with that beta's residuals.
reml_dense <- function(d, X, parm, beta = NULL) {
  S <- reml_sigma(d, parm)
  W <- solve(S)
  A <- crossprod(X, W %*% X)
  if (is.null(beta)) beta <- solve(A, crossprod(X, W %*% d$y))
  r <- d$y - X %*% beta
  list(m2ll = (nrow(X) - ncol(X)) * log(2 * pi) + as.numeric(determinant(S)$modulus) + sum(r * (W %*% r)) +
         as.numeric(determinant(A)$modulus),
       beta = as.vector(beta), A = A, W = W, logdet_A = as.numeric(determinant(A)$modulus))
}

reml_fit <- function(d, ..., formula = y ~ 0 + series + series:t)
  vemo_bivariate(formula, d, id = subj, series = series, time = t, control = list(incomplete = TRUE), ...)

reml_cases <- list(complete = reml_sim(40, 11), incomplete = reml_sim(40, 12, drop = 25))

# 60 subjects at one of two sets of times: patterns of more subjects than
# rows times columns, whose terms come from their sums over subjects
reml_shared <- local({
  set.seed(13)
  do.call(rbind, lapply(seq_len(60), function(k) {
    tt <- if (k %% 2) c(0, 1, 3) else c(0, 2, 5)
    e <- as.vector(t(chol(abvdecmat(reml_truth, c(tt, tt)))) %*% rnorm(2 * length(tt)))
    data.frame(subj = k, series = rep(c("a", "b"), each = length(tt)), t = c(tt, tt),
               y = c(1 + 0.5 * tt, -1 + 0.2 * tt) + e)
  }))
})

test_that("REML fits maximise the restricted likelihood written out densely", {
  for (nm in names(reml_cases)) {
    d <- reml_cases[[nm]]
    X <- model.matrix(~ 0 + series + series:t, d)
    f <- reml_fit(d)
    expect_true(f$converged, label = nm)
    expect_identical(f$method, "REML")
    ref <- reml_dense(d, X, f$parm)
    expect_equal(-2 * as.numeric(logLik(f)), ref$m2ll, tolerance = 1e-10, label = nm)
    # beta is generalized least squares at the restricted estimates (to the
    # scoring's tolerance), with its covariance
    expect_equal(unname(coef(f)), ref$beta, tolerance = 1e-5, label = nm)
    expect_equal(unname(vcov(f)), unname(solve(ref$A)), tolerance = 1e-7, label = nm)
    # a stationary point of the dense criterion (the parameters' scales are ~1)
    g <- central(function(q) reml_dense(d, X, q)$m2ll, f$parm, 1e-5)
    expect_lt(max(abs(g)), 2e-3, label = nm)
    # and not ML's: each maximises its own likelihood and not the other's
    m <- reml_fit(d, method = "ML")
    expect_gt(reml_dense(d, X, m$parm)$m2ll, ref$m2ll, label = nm)
    expect_gt(ref$m2ll - ref$logdet_A + ncol(X) * log(2 * pi), m$m2ll, label = nm)
    expect_equal(attr(logLik(f), "df"), attr(logLik(m), "df"))
  }
})

test_that("the restricted term's gradient and information are those of the dense restricted likelihood", {
  parm <- c(0.55, 0.9, 1.7, 0.45, 1.2, 1.1, 0.4, 0.6, 1.1)
  cases <- c(reml_cases, list(shared = reml_shared))
  for (nm in names(cases)) {
    d <- cases[[nm]]
    o <- order(d$subj, d$series, d$t)
    d <- d[o, ]
    X <- model.matrix(~ 0 + series + series:t, d)
    s <- as.integer(factor(d$series))
    rs <- vemo:::.vb_reml_setup(X, as.double(d$subj), d$t, s, vemo:::.vb_row_patterns(as.double(d$subj), d$t, s))
    if (nm != "incomplete")  # the patterns of complete subjects, keyed in one pass
      expect_identical(vemo:::.vb_reml_patterns(as.double(d$subj), d$t, s), rs$patterns)
    # the rows of every group, or the sums of both groups of the shared times
    expect_identical(vapply(rs$groups, function(g) is.null(g$Q), NA), rep(nm != "shared", length(rs$groups)))
    expect_equal(vemo:::.vb_reml_logdet(rs, parm), reml_dense(d, X, parm)$logdet_A, tolerance = 1e-10)
    rt <- vemo:::.vb_reml_terms(rs, parm)
    expect_equal(rt$grad, central(function(q) reml_dense(d, X, q)$logdet_A, parm, 1e-5), tolerance = 1e-7,
                 label = nm)
    # E d2 F_R = tr(P D_i P D_j): the ML part (the fit's own) plus the restricted term's
    ref <- reml_dense(d, X, parm)
    P <- ref$W - ref$W %*% X %*% solve(ref$A, crossprod(X, ref$W))
    D <- lapply(1:9, function(i) {
      h <- 1e-6; e <- replace(numeric(9), i, h)
      (reml_sigma(d, parm + e) - reml_sigma(d, parm - e)) / (2 * h)
    })
    want <- outer(1:9, 1:9, Vectorize(function(i, j) sum((P %*% D[[i]]) * t(P %*% D[[j]]))))
    expect_equal(unname(rt$E_ml + rt$E), want, tolerance = 1e-7, label = nm)
    # F's own part is the fit's expected information under ML, and the beta block 2 X' W X
    E_ml <- vemo:::.vb_r_expected(X, parm, rs$patterns)
    expect_equal(rt$E_ml, unname(E_ml[-(1:4), -(1:4)]), tolerance = 1e-10, label = nm)
    expect_equal(vemo:::.vb_reml_expected(rt)[1:4, 1:4], unname(E_ml[1:4, 1:4]), tolerance = 1e-10, label = nm)
  }
})

test_that("one time per subject: REML of the 2 x 2 covariance as gls fits it", {
  # Each subject's two series at one time: covariance v1, v2 and correlation
  # gamma12, gls's unstructured correlation with a variance per series.
  set.seed(5)
  K <- 60
  x <- round(runif(K, 0, 4), 2)
  S <- matrix(c(2, 0.9, 0.9, 1), 2)
  e <- t(t(chol(S)) %*% matrix(rnorm(2 * K), 2))
  d <- data.frame(subj = rep(seq_len(K), each = 2), series = rep(c("a", "b"), K), t = 0, x = rep(x, each = 2),
                  y = as.vector(t(cbind(1 + 0.5 * x, -1 + 0.2 * x) + e)))
  f <- suppressWarnings(vemo_bivariate(y ~ 0 + series + series:x, d, id = subj, series = series, time = t))
  expect_true(any(grepl("single time", f$notes)))
  g <- nlme::gls(y ~ 0 + series + series:x, d, correlation = nlme::corSymm(form = ~ 1 | subj),
                 weights = nlme::varIdent(form = ~ 1 | series), method = "REML")
  expect_equal(as.numeric(logLik(f)), as.numeric(logLik(g)), tolerance = 1e-7)
  expect_equal(attr(logLik(f), "nobs"), attr(logLik(g), "nobs"))  # BIC's N - p
  expect_equal(unname(coef(f)), unname(coef(g)), tolerance = 1e-5)
  expect_equal(unname(vcov(f)), unname(vcov(g)), tolerance = 1e-4)
  sd <- g$sigma * c(1, coef(g$modelStruct$varStruct, unconstrained = FALSE))
  expect_equal(unname(f$parm[c("v1", "v2")]), unname(sd^2), tolerance = 1e-5)
  expect_equal(unname(f$parm[["gamma12"]]), unname(coef(g$modelStruct$corStruct, unconstrained = FALSE)),
               tolerance = 1e-5)
})

test_that("the restricted likelihood follows the units of the response and the design", {
  # -2 log L_R moves by 2 (n - p) log c with y times c, and by 2 log |det D| with X times D
  d <- reml_cases$complete
  f <- reml_fit(d)
  f2 <- reml_fit(transform(d, y = 10 * y), formula = y ~ 0 + series + series:I(3 * t))
  n <- nrow(d); p <- 4
  expect_equal(f2$m2ll, f$m2ll + 2 * (n - p) * log(10) + 2 * 2 * log(3), tolerance = 1e-8)
  expect_equal(unname(f2$parm[c("v1", "v2")]), 100 * unname(f$parm[c("v1", "v2")]), tolerance = 1e-6)
})

test_that("the default is REML in both likelihood fits, and the printed fits name the method", {
  d <- reml_cases$complete
  expect_identical(eval(formals(vemo_bivariate)$method)[1L], "REML")
  expect_identical(eval(formals(vemo_gaussian)$method)[1L], "REML")
  expect_identical(vemo_gaussian(y ~ t, d, id = subj, correlation = "cs")$method, "REML")
  f <- reml_fit(d)
  m <- reml_fit(d, method = "ML")
  expect_error(reml_fit(d, method = "GLS"), "vemo_bivariate: argument 'method' must be one of \"REML\", \"ML\"")
  for (case in list(list(f, "restricted maximum-likelihood \\(REML\\)", "restricted log-likelihood"),
                    list(m, "maximum-likelihood \\(ML\\)", "(^|; )log-likelihood"))) {
    out <- utils::capture.output(print(case[[1]]))
    expect_match(out[1], case[[2]])
    expect_true(any(grepl(case[[3]], out)))
    sm <- utils::capture.output(print(summary(case[[1]])))
    expect_match(sm[1], case[[2]])
    expect_true(any(grepl(case[[3]], sm)))
  }
  expect_false(any(grepl("restricted", utils::capture.output(print(m)))))
})

test_that("restricted likelihoods of different fixed effects are not compared; of the same ones they are", {
  d <- reml_cases$complete
  f <- reml_fit(d)
  f0 <- vemo_bivariate(y ~ 0 + series, d, id = subj, series = series, time = t)
  expect_error(anova(f0, f), "not comparable")
  expect_error(anova(f, reml_fit(d, method = "ML")), "mix ML and REML")
  # the two series as independent damped-exponential clusters, the same
  # fixed effects: nested in the bivariate model, on the same constant
  d$cell <- paste(d$subj, d$series)
  g <- vemo_gaussian(y ~ 0 + series + series:t, d, id = cell, time = t, correlation = "dec")
  a <- anova(g, f)
  expect_equal(a$L.Ratio[2], g$m2ll - f$m2ll, tolerance = 1e-10)
  expect_gt(a$L.Ratio[2], 0)
  expect_match(attr(a, "heading")[1], "restricted")
  # drop1 of a REML fit takes Wald tests (likelihood ratios need ML refits)
  expect_error(drop1(f, test = "LRT"), "method = \"ML\"")
})

test_that("the compiled subject sums give the terms formed pattern by pattern", {
  parm <- c(0.55, 0.9, 1.7, 0.45, 1.2, 1.1, 0.4, 0.6, 1.1)
  # the shared times in runs of 30 subjects (whose sums come from the rows' outer products)
  runs <- reml_shared
  runs$subj <- match(runs$subj, c(seq(1, 60, 2), seq(2, 60, 2)))
  cases <- list(complete = reml_cases$complete, alternating = reml_shared, runs = runs)
  old <- vemo:::.vg_eng_threads(1L, 0L)
  on.exit(vemo:::.vg_eng_threads(old, 0L))
  for (nm in names(cases)) {
    d <- cases[[nm]]
    d <- d[order(d$subj, d$series, d$t), ]
    X <- model.matrix(~ 0 + series + series:t, d)
    s <- as.integer(factor(d$series))
    id <- as.double(d$subj)
    want <- vemo:::.vb_reml_terms(vemo:::.vb_reml_setup(X, id, d$t, s, vemo:::.vb_row_patterns(id, d$t, s)), parm)
    rs <- vemo:::.vb_reml_setup(X, id, d$t, s)
    expect_true(rs$engine)
    got <- vemo:::.vb_reml_terms(rs, parm)
    for (k in names(want)) expect_equal(got[[k]], unname(want[[k]]), tolerance = 1e-12, label = paste(nm, k))
    # in blocks of 7 subjects on 3 threads: the same to rounding
    vemo:::.vg_eng_threads(3L, 7L)
    blk <- vemo:::.vb_reml_terms(rs, parm)
    vemo:::.vg_eng_threads(1L, 0L)
    for (k in names(want)) expect_equal(blk[[k]], got[[k]], tolerance = 1e-12, label = paste(nm, k, "blocks"))
  }
  # a covariance that is not positive definite is an error (the scoring's bad point), as pattern by pattern
  expect_error(vemo:::.vb_reml_terms(rs, replace(parm, 7, 1 - 1e-12)), "not positive definite")
})

test_that("the restricted term's routine refuses malformed arguments in words and leaves its inputs alone", {
  d <- reml_shared[reml_shared$subj <= 4, ]
  d <- d[order(d$subj, d$series, d$t), ]
  X <- model.matrix(~ 0 + series + series:t, d)
  id <- as.double(d$subj); tm <- as.double(d$t)
  parm <- c(0.55, 0.9, 1.7, 0.45, 1.2, 1.1, 0.4, 0.6, 1.1)
  X0 <- unserialize(serialize(X, NULL))
  s <- .Call("vemo_bivariate_reml", X, id, tm, parm, PACKAGE = "vemo")
  expect_identical(lengths(s), c(a = 16L, b = 144L, c = 720L, e = 81L))
  expect_identical(X, X0)
  bad <- list(
    list(list(X, id[-1], tm, parm), "argument 'id' must have 24 values, not 23"),
    list(list(X, id, as.integer(tm), parm), "argument 'time' must be of type double, not integer"),
    list(list(as.vector(X), id, tm, parm), "argument 'x' must be a matrix"),
    list(list(X, id, tm, parm[-1]), "argument 'parm' must have 9 values, not 8"),
    list(list(X, id, tm, replace(parm, 2, NaN)), "argument 'parm' must hold finite values"),
    list(list(X, replace(id, 1, 0), tm, parm), "cluster 1 has an odd number of rows (1)"))
  for (b in bad)
    expect_error(do.call(.Call, c(list("vemo_bivariate_reml"), b[[1]], PACKAGE = "vemo")),
                 paste0("vemo_bivariate_reml: ", b[[2]]), fixed = TRUE)
})
