# vemo_bivariate(): the bivariate damped-exponential model fitted by Fisher
# scoring.  References: data simulated from the model, the log-likelihood
# written out with the covariance of abvdecmat() and R's own linear algebra,
# and central differences of the expected objective.

truth <- c(gamma1 = 0.6, theta1 = 0.8, v1 = 2, gamma2 = 0.4, theta2 = 1.5, v2 = 1,
           gamma12 = 0.5, theta12 = 0.7, theta21 = 1.3)
beta_true <- c(seriesa = 1, seriesb = -1, `seriesa:t` = 0.5, `seriesb:t` = 0.2)

# Subjects observed at 3 to 6 of the times 0..7, both series at the same
# times, rows shuffled.
sim_bivariate <- function(K, seed, parm = truth) {
  set.seed(seed)
  rows <- vector("list", K)
  for (k in seq_len(K)) {
    tt <- sort(sample(0:7, sample(3:6, 1)))
    S <- abvdecmat(parm, c(tt, tt))
    e <- as.vector(t(chol(S)) %*% rnorm(2 * length(tt)))
    rows[[k]] <- data.frame(subj = k, series = rep(c("a", "b"), each = length(tt)), t = c(tt, tt),
                            y = c(1 + 0.5 * tt, -1 + 0.2 * tt) + e)
  }
  d <- do.call(rbind, rows)
  d[sample(nrow(d)), ]
}

# -2 log-likelihood, subject by subject, from abvdecmat() and base R.
m2ll_direct <- function(d, beta, parm, X) {
  out <- 0
  for (k in unique(d$subj)) {
    i <- which(d$subj == k)
    i <- i[order(d$series[i], d$t[i])]
    tt <- d$t[i][d$series[i] == d$series[i][1]]
    S <- abvdecmat(parm, c(tt, tt))
    r <- d$y[i] - X[i, , drop = FALSE] %*% beta
    out <- out + length(i) * log(2 * pi) + as.numeric(determinant(S)$modulus) + sum(r * solve(S, r))
  }
  out
}

sim <- sim_bivariate(150, 20240601)
fit <- vemo_bivariate(y ~ 0 + series + series:t, sim, id = subj, series = series, time = t, method = "ML")

test_that("the parameters of data simulated from the model are recovered within their standard errors", {
  expect_true(fit$converged)
  cp <- covpar(fit)
  expect_identical(rownames(cp), names(truth))
  expect_identical(colnames(cp), c("Estimate", "Std. Error"))
  z <- (cp[, "Estimate"] - truth) / cp[, "Std. Error"]
  expect_true(all(abs(z) < 3.5), info = paste(names(z), round(z, 2), collapse = " "))
  zb <- (coef(fit)[names(beta_true)] - beta_true) / sqrt(diag(vcov(fit)))[names(beta_true)]
  expect_true(all(abs(zb) < 3.5))
  # A maximum: no worse than the truth (with beta at its GLS value there).
  X <- model.matrix(~ 0 + series + series:t, sim)
  expect_lte(fit$m2ll, m2ll_direct(sim, beta_true, truth, X))
})

test_that("logLik is the Gaussian log-likelihood of the stacked subjects", {
  X <- model.matrix(~ 0 + series + series:t, sim)
  expect_equal(-2 * as.numeric(logLik(fit)), m2ll_direct(sim, coef(fit), fit$parm, X), tolerance = 1e-10)
  expect_equal(attr(logLik(fit), "df"), 4L + 9L)
  expect_equal(nobs(fit), nrow(sim))
  expect_equal(unname(residuals(fit)), unname(sim$y - as.vector(X %*% coef(fit))), tolerance = tol$rounding)
})

test_that("pearson and normalized residuals take each subject's covariance", {
  # each subject's rows stacked series a, then b, each in time order, its
  # covariance from abvdecmat(): r / sqrt(diag(S)), and solve(t(chol(S)), r)
  r <- residuals(fit)
  pe <- residuals(fit, type = "pearson")
  no <- residuals(fit, type = "normalized")
  want_pe <- want_no <- r
  for (k in unique(sim$subj)) {
    i <- which(sim$subj == k)
    i <- i[order(sim$series[i], sim$t[i])]
    S <- abvdecmat(fit$parm, c(sim$t[i][sim$series[i] == "a"], sim$t[i][sim$series[i] == "a"]))
    want_pe[i] <- r[i] / sqrt(diag(S))
    want_no[i] <- solve(t(chol(S)), r[i])
  }
  expect_equal(unname(pe), unname(want_pe), tolerance = tol$rounding)
  expect_equal(unname(no), unname(want_no), tolerance = tol$rounding)
})

test_that("the expected information is complete: it is the Hessian of the expected objective", {
  # E F(parm') = sum log det Sigma(parm') + tr(Sigma(parm')^-1 Sigma(parm)),
  # whose Hessian in parm' at parm is the expected Hessian of F.  Central
  # differences of it check every pair, including those the engine omits.
  pats <- structure(list(c(0, 1, 3, 4), c(0, 2), c(0, 0.5, 5)), count = c(2L, 1L, 3L))
  parm <- c(0.6, 0.8, 2, 0.4, 1.5, 1, 0.5, 0.7, 1.3)
  G <- function(q) {
    s <- 0
    for (k in seq_along(pats)) {
      tt <- pats[[k]]
      S <- abvdecmat(parm, c(tt, tt)); Sq <- abvdecmat(q, c(tt, tt))
      s <- s + attr(pats, "count")[k] * (as.numeric(determinant(Sq)$modulus) + sum(diag(solve(Sq, S))))
    }
    s
  }
  H <- central_hessian(G, parm, 1e-4)
  E <- vemo:::.vb_expected_cc(parm, pats, all = TRUE)
  expect_equal(E, H, tolerance = 1e-6)
  # On the pairs the engine fills, the two agree to rounding.
  tl <- rep(pats, attr(pats, "count"))
  id <- rep(seq_along(tl), 2 * lengths(tl))
  tt <- unlist(lapply(tl, function(t) c(t, t)))
  Ee <- exphess_abvtesk(matrix(1, length(id), 1), rep(0, length(id)), id, tt, 0, parm)[-1, -1]
  P <- vemo:::.vb_engine_pairs
  expect_equal(unname(E[P]), unname(Ee[P]), tolerance = tol$rounding)
  expect_true(all(Ee[!P] == 0))
  # The fit asks for the pairs the engine omits alone: the same numbers there.
  Eo <- vemo:::.vb_expected_cc(parm, pats)
  expect_identical(Eo[!P], E[!P])
  expect_true(all(Eo[P] == 0))
})

test_that("rows in any order give the same fit", {
  d2 <- sim[order(sim$subj, sim$series, sim$t), ]
  g <- vemo_bivariate(y ~ 0 + series + series:t, d2, id = subj, series = series, time = t, method = "ML")
  expect_equal(coef(g), coef(fit), tolerance = 1e-8)
  expect_equal(covpar(g), covpar(fit), tolerance = 1e-6)
  expect_equal(as.numeric(logLik(g)), as.numeric(logLik(fit)), tolerance = tol$same_fit)
  m <- match(paste(d2$subj, d2$series, d2$t), paste(sim$subj, sim$series, sim$t))
  expect_equal(unname(residuals(g)), unname(residuals(fit)[m]), tolerance = 1e-8)
  # The first level of 'series' is series 1: relevelling swaps the series.
  d3 <- sim
  d3$series <- factor(d3$series, levels = c("b", "a"))
  h <- vemo_bivariate(y ~ 0 + series + series:t, d3, id = subj, series = series, time = t, method = "ML")
  expect_equal(unname(covpar(h)[c("gamma1", "theta1", "v1"), 1]),
               unname(covpar(fit)[c("gamma2", "theta2", "v2"), 1]), tolerance = 1e-3)
  expect_equal(unname(covpar(h)[c("theta12", "theta21"), 1]),
               unname(covpar(fit)[c("theta21", "theta12"), 1]), tolerance = 1e-3)
})

test_that("malformed calls stop with an error naming the argument or the subjects", {
  small <- sim_bivariate(6, 3)
  cases <- list(
    list(quote(vemo_bivariate(y ~ t, small, series = series, time = t, method = "ML")), "'id'"),
    list(quote(vemo_bivariate(y ~ t, small, id = subj, time = t, method = "ML")), "'series'"),
    list(quote(vemo_bivariate(y ~ t, small, id = subj, series = series, method = "ML")), "'time'"),
    list(quote(vemo_bivariate(y ~ t, small, id = subj, series = rep(1:3, length.out = nrow(small)), time = t,
                              method = "ML")), "'series'"),
    list(quote(vemo_bivariate(y ~ t, small, id = subj, series = rep("a", nrow(small)), time = t,
                              method = "ML")), "'series'"),
    list(quote(vemo_bivariate(y ~ t, small, id = subj, series = series, time = t, start = 1:9,
                              method = "ML")), "'start'"),
    list(quote(vemo_bivariate(y ~ t, small, id = subj, series = series, time = t, start = truth[1:8],
                              method = "ML")), "'start'"),
    list(quote(vemo_bivariate(y ~ t, small, id = subj, series = series, time = t, control = list(tol = 0),
                              method = "ML")), "'control'"),
    list(quote(vemo_bivariate(y ~ t, small[0, ], id = subj, series = series, time = t, method = "ML")), "'data'")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), paste0("^vemo_bivariate: .*", cs[[2]]), label = deparse(cs[[1]]))

  # Series observed at different times: the offending subjects are named.
  drop <- c(which(small$subj == 2 & small$series == "b")[1], which(small$subj == 5 & small$series == "b")[1])
  expect_error(vemo_bivariate(y ~ t, small[-drop, ], id = subj, series = series, time = t),
               "not observed at the same times for 2 subject\\(s\\): 2, 5")
  # A time repeated within a subject and series.
  dup <- small
  i <- which(dup$subj == 4 & dup$series == "a")
  dup$t[i[2]] <- dup$t[i[1]]
  expect_error(vemo_bivariate(y ~ t, dup, id = subj, series = series, time = t), "'time' repeats .* subject 4")
})

test_that("degenerate data give a warning and a result that says so", {
  # One time per subject: only v1, v2 and gamma12 are identified.
  d1 <- do.call(rbind, lapply(split(sim, sim$subj), function(s) s[s$t == min(s$t), ]))
  expect_warning(f <- vemo_bivariate(y ~ 0 + series, d1, id = subj, series = series, time = t,
                                     method = "ML"), "single time")
  cp <- covpar(f)
  expect_true(all(is.na(cp[c("gamma1", "theta1", "gamma2", "theta2", "theta12", "theta21"), 2])))
  expect_true(all(is.finite(cp[c("v1", "v2", "gamma12"), 2])))
  expect_equal(attr(logLik(f), "df"), 2L + 3L)
  # Against the bivariate normal written out: v1, v2 and the correlation
  # gamma12 at the ML values of the two means.
  a <- d1$y[d1$series == "a"][order(d1$subj[d1$series == "a"])]
  b <- d1$y[d1$series == "b"][order(d1$subj[d1$series == "b"])]
  S <- crossprod(cbind(a - mean(a), b - mean(b))) / length(a)
  expect_equal(unname(cp[c("v1", "v2"), 1]), diag(S), tolerance = 1e-5)
  expect_equal(cp["gamma12", 1], S[1, 2] / sqrt(S[1, 1] * S[2, 2]), tolerance = 1e-5)
  expect_output(print(f), "Note: every subject is observed at a single time")

  # A single subject.
  one <- sim[sim$subj == sim$subj[1], ]
  expect_warning(vemo_bivariate(y ~ 1, one, id = subj, series = series, time = t, method = "ML"), "only one subject")
})

test_that("print, summary and plot", {
  expect_output(print(fit), "series 1 = \"a\", series 2 = \"b\"")
  s <- summary(fit)
  expect_output(print(s), "Fisher-scoring iterations")
  expect_equal(s$coefficients[, "Std. Error"], sqrt(diag(vcov(fit))))
  png(tf <- tempfile(fileext = ".png"), width = 900, height = 350)
  r <- plot(fit)
  dev.off()
  expect_gt(file.size(tf), 0)
  expect_named(r, c("series1", "series2", "cross"))
  lag0 <- which.min(abs(r$cross$fitted$lag))
  expect_equal(r$cross$fitted$corr[lag0], covpar(fit)["gamma12", 1])
})
