# Degrees of freedom of the Gaussian likelihood fit's Wald tests: the
# compound-symmetry fit (the random-intercept model when rho > 0) against
# lmerTest's Satterthwaite and Kenward-Roger (through pbkrtest) on two
# unbalanced data sets; the damped exponential against N x N matrix formulas
# with numerical derivatives; and the methods that take df.

skip_if_not_installed("nlme")
skip_if_not_installed("lme4")
skip_if_not_installed("lmerTest")
skip_if_not_installed("pbkrtest")

# unbalanced, so that the df are not whole numbers and Kenward-Roger's
# adjustment is not zero
df_orth <- local({
  o <- as.data.frame(nlme::Orthodont)
  o <- o[-c(2, 7, 8, 15, 30, 41, 42, 43, 60, 77, 90, 101), ]
  o$id <- o$Subject
  o$fa <- factor(o$age)
  o
})
df_sleep <- local({
  s <- peer_data("sleepstudy", "lme4")
  set.seed(3)
  s <- s[-sample(nrow(s), 40), ]
  s$id <- s$Subject
  s$x <- sin(seq_len(nrow(s)))
  s$f <- factor(s$Days %/% 3)
  s
})
df_cases <- list(
  list(name = "Orthodont", data = df_orth, f = distance ~ fa + Sex, term = "fa"),
  list(name = "sleepstudy", data = df_sleep, f = Reaction ~ f + x, term = "f"))

lmer_of <- function(cs, reml = TRUE) {
  fl <- stats::update(cs$f, . ~ . + (1 | id))
  suppressMessages(lmerTest::lmer(fl, data = cs$data, REML = reml))
}
cs_fit <- function(cs, method = "REML")
  vemo_gaussian(cs$f, data = cs$data, id = id, correlation = "cs", method = method)

rel <- function(a, b) max(abs(a - b) / abs(b))

test_that("compound symmetry: Satterthwaite and Kenward-Roger df, standard errors and F tests are lmerTest's", {
  for (cs in df_cases) {
    m <- lmer_of(cs)
    fit <- cs_fit(cs)
    expect_gt(fit$corpar[["rho"]], 0)
    for (dd in list(c("satterthwaite", "Satterthwaite"), c("kenward-roger", "Kenward-Roger"))) {
      lab <- paste(cs$name, dd[1])
      ours <- coef(summary(fit, df = dd[1]))
      theirs <- summary(m, ddf = dd[2])$coefficients
      expect_lt(rel(ours[, "df"], theirs[, "df"]), 1e-4, label = lab)
      expect_lt(rel(ours[, "Std. Error"], theirs[, "Std. Error"]), 1e-4, label = lab)
      a <- anova(fit, df = dd[1])
      b <- anova(m, ddf = dd[2], type = 2)
      expect_gt(a[cs$term, "Df"], 1)
      expect_lt(rel(a[cs$term, "Den.Df"], b[cs$term, "DenDF"]), 1e-4, label = lab)
      expect_lt(rel(a[cs$term, "F"], b[cs$term, "F value"]), 1e-4, label = lab)
    }
    # Kenward-Roger's adjustment is there to be seen, and is pbkrtest's adjusted covariance
    expect_gt(rel(coef(summary(fit, df = "kenward-roger"))[, "Std. Error"], sqrt(diag(vcov(fit)))), 1e-5)
    vkr <- vcov(fit, type = "kenward-roger")
    expect_equal(sqrt(diag(vkr)), coef(summary(fit, df = "kenward-roger"))[, "Std. Error"], tolerance = 1e-12)
    expect_lt(max(abs(vkr - as.matrix(pbkrtest::vcovAdj(m))) / max(abs(vkr))), 1e-4, label = cs$name)
    # ML: the same Satterthwaite df (the standard errors differ: lmer takes the ML variance)
    ml <- coef(summary(cs_fit(cs, "ML"), df = "satterthwaite"))
    expect_lt(rel(ml[, "df"], summary(lmer_of(cs, FALSE), ddf = "Satterthwaite")$coefficients[, "df"]), 1e-4,
              label = paste(cs$name, "ML"))
  }
})

# The damped exponential, N x N: Sigma(theta) from its formula, Phi(theta)
# and the derivatives of both by numDeriv.
dec_reference <- function(fit, X, id, t) {
  blocks <- split(seq_along(id), id)
  Sig <- function(th) {
    S <- matrix(0, length(id), length(id))
    for (ix in blocks) {
      d <- abs(outer(t[ix], t[ix], "-"))
      S[ix, ix] <- th[1] * ifelse(d == 0, 1, th[2]^(d^th[3]))
    }
    S
  }
  dense_reference(fit, X, Sig)
}

# Any Sigma(theta) given densely, theta = (sigma2, the fit's correlation
# parameters) in the fit's parametrization; kr = FALSE skips the second
# derivatives (and Kenward-Roger).
dense_reference <- function(fit, X, Sig, kr = TRUE) {
  th0 <- c(sigma2 = fit$sigma2, fit$corpar)
  Phi <- function(th) solve(crossprod(X, solve(Sig(th), X)))
  q <- length(th0)
  p <- ncol(X)
  dPhi <- numDeriv::jacobian(function(th) c(Phi(th)), th0)
  A <- fit$vcov_all[names(th0), names(th0)]
  Ph <- Phi(th0)
  satt <- function(l, V) {
    g <- drop(crossprod(kronecker(l, l), dPhi))
    2 * sum(l * (Ph %*% l))^2 / sum(g * (V %*% g))
  }
  E <- diag(p)
  out <- list(satt = vapply(seq_len(p), function(j) satt(E[j, ], A), 0), se = sqrt(diag(Ph)))
  if (!kr) return(out)
  G1 <- numDeriv::jacobian(function(th) c(Sig(th)), th0)
  G2 <- numDeriv::jacobian(function(th) c(numDeriv::jacobian(function(u) c(Sig(u)), th)), th0)
  n <- nrow(X)
  G <- lapply(seq_len(q), function(i) matrix(G1[, i], n, n))
  GG <- lapply(seq_len(q), function(i)
    lapply(seq_len(q), function(j) matrix(G2[(j - 1) * n^2 + seq_len(n^2), i], n, n)))
  S <- Sig(th0)
  Si <- solve(S)
  Pm <- Si - Si %*% X %*% Ph %*% t(X) %*% Si
  IE <- outer(seq_len(q), seq_len(q), Vectorize(function(i, j) sum(diag(Pm %*% G[[i]] %*% Pm %*% G[[j]])) / 2))
  W <- solve(IE)
  Lam <- matrix(0, p, p)
  for (i in seq_len(q)) for (j in seq_len(q)) {
    Pi <- -t(X) %*% Si %*% G[[i]] %*% Si %*% X
    Pj <- -t(X) %*% Si %*% G[[j]] %*% Si %*% X
    Q <- t(X) %*% Si %*% G[[i]] %*% Si %*% G[[j]] %*% Si %*% X
    R <- t(X) %*% Si %*% GG[[i]][[j]] %*% Si %*% X
    Lam <- Lam + W[i, j] * (Q - Pi %*% Ph %*% Pj - R / 4)
  }
  c(out, list(
       # for one coefficient Kenward-Roger's df are Satterthwaite's with the
       # expected information
       kr = vapply(seq_len(p), function(j) satt(E[j, ], W), 0),
       kr_se = sqrt(diag(Ph + 2 * Ph %*% Lam %*% Ph))))
}

test_that("damped exponential: Satterthwaite and Kenward-Roger df and standard errors are the matrix formulas'", {
  skip_if_not_installed("numDeriv")
  fit <- vemo_gaussian(distance ~ age + Sex, data = df_orth, id = id, time = age, correlation = "dec",
                       method = "REML")
  expect_true(all(fit$corpar > 0.1 & fit$corpar < 0.9))
  X <- model.matrix(fit)
  ref <- dec_reference(fit, X, df_orth$id, df_orth$age)
  expect_lt(rel(sqrt(diag(vcov(fit))), ref$se), 1e-8)
  s <- coef(summary(fit, df = "satterthwaite"))
  k <- coef(summary(fit, df = "kenward-roger"))
  expect_lt(rel(s[, "df"], ref$satt), 1e-6)
  expect_lt(rel(k[, "df"], ref$kr), 1e-6)
  expect_lt(rel(k[, "Std. Error"], ref$kr_se), 1e-6)
  expect_gt(rel(k[, "Std. Error"], ref$se), 1e-3)
})

# The structures over visits, N x N: each cluster's block from the named
# parameters (visits 1..4 at ages 8..14; sd ratios after the first visit
# or group).
visit_sigma <- function(d, correlation, group = NULL) {
  lab <- sort(unique(d$age))
  v <- match(d$age, lab)
  blocks <- split(seq_len(nrow(d)), d$id)
  function(th) {
    R <- switch(correlation,
                ar1 = th[["rho"]]^abs(outer(1:4, 1:4, "-")),
                unstructured = outer(1:4, 1:4, Vectorize(function(i, j)
                  if (i == j) 1 else th[[sprintf("rho(%s,%s)", lab[min(i, j)], lab[max(i, j)])]])))
    sd <- if (correlation == "unstructured") c(1, th[sprintf("sd[%s]/sd[%s]", lab[-1], lab[1])])[v]
          else if (is.null(group)) rep(1, nrow(d))
          else { g <- factor(d[[group]]); c(1, th[sprintf("sd[%s]/sd[%s]", levels(g)[-1], levels(g)[1])])[g] }
    S <- matrix(0, nrow(d), nrow(d))
    for (ix in blocks) S[ix, ix] <- th[["sigma2"]] * R[v[ix], v[ix]] * outer(sd[ix], sd[ix])
    S
  }
}

test_that("structures over visits and variance groups: Satterthwaite and Kenward-Roger are the matrix formulas'", {
  skip_if_not_installed("numDeriv")
  cases <- list(list(c = "unstructured", v = NULL, g = NULL, kr = FALSE),
                list(c = "ar1", v = NULL, g = NULL, kr = TRUE),
                list(c = "ar1", v = ~ 1 | Sex, g = "Sex", kr = TRUE))
  for (k in cases) {
    fit <- vemo_gaussian(distance ~ age + Sex, data = df_orth, id = id, time = age, correlation = k$c,
                         variance = k$v, method = "REML")
    lab <- paste(k$c, !is.null(k$v))
    expect_length(fit$corpar, switch(k$c, unstructured = 9, ar1 = 1 + !is.null(k$v)))
    ref <- dense_reference(fit, model.matrix(fit), visit_sigma(df_orth, k$c, k$g), kr = k$kr)
    expect_lt(rel(sqrt(diag(vcov(fit))), ref$se), 1e-8, label = lab)
    s <- coef(summary(fit, df = "satterthwaite"))
    expect_lt(rel(s[, "df"], ref$satt), 1e-6, label = lab)
    if (k$kr) {
      r <- coef(summary(fit, df = "kenward-roger"))
      expect_lt(rel(r[, "df"], ref$kr), 1e-6, label = lab)
      expect_lt(rel(r[, "Std. Error"], ref$kr_se), 1e-6, label = lab)
      expect_gt(rel(r[, "Std. Error"], ref$se), 1e-3, label = lab)
    }
  }
})

test_that("summary, confint, tidy and emmeans take df; residual is N - p, none the normal", {
  cs <- df_cases[[1]]
  fit <- cs_fit(cs)
  se <- sqrt(diag(vcov(fit)))
  b <- coef(fit)
  sat <- coef(summary(fit, df = "satterthwaite"))
  expect_identical(colnames(sat), c("Estimate", "Std. Error", "t value", "df", "Pr(>|t|)"))
  expect_equal(sat[, "Pr(>|t|)"], 2 * pt(-abs(b / se), sat[, "df"]))
  kr <- coef(summary(fit, df = "kenward-roger"))
  res <- coef(summary(fit, df = "residual"))
  k <- nobs(fit) - length(b)
  expect_equal(res[, "Pr(>|t|)"], 2 * pt(-abs(b / se), k))
  expect_identical(coef(summary(fit, df = "none")), coef(summary(fit)))
  expect_identical(colnames(coef(summary(fit))), c("Estimate", "Std. Error", "z value", "Pr(>|z|)"))
  expect_output(print(summary(fit, df = "residual")), sprintf("t with N - p = %d df", k))
  expect_output(print(summary(fit, df = "kenward-roger")), "Kenward-Roger adjusted standard errors and df")
  # intervals on t quantiles (Kenward-Roger's on its adjusted standard errors)
  expect_equal(unname(confint(fit, df = "satterthwaite")[, 2]), unname(b + qt(0.975, sat[, "df"]) * se))
  expect_equal(unname(confint(fit, df = "kenward-roger", level = 0.9)[, 1]),
               unname(b - qt(0.95, kr[, "df"]) * kr[, "Std. Error"]))
  expect_equal(unname(confint(fit, df = "residual")[, 1]), unname(b - qt(0.975, k) * se))
  expect_equal(confint(fit, df = "none"), confint(fit))
  expect_equal(unname(confint(fit, df = 12)[, 1]), unname(b - qt(0.975, 12) * se))
  aa <- anova(fit, df = "residual")
  expect_equal(aa[, "Den.Df"], rep(k, 2))
  if (requireNamespace("broom", quietly = TRUE)) {
    td <- broom::tidy(fit, df = "kenward-roger", conf.int = TRUE)
    expect_equal(td$df, unname(kr[, "df"]))
    expect_equal(td$std.error, unname(kr[, "Std. Error"]))
    expect_false("df" %in% names(broom::tidy(fit)))
    both <- broom::tidy(fit, df = "satterthwaite", effects = c("fixed", "covariance"))
    expect_equal(both$df, c(unname(sat[, "df"]), NA, NA))
  }
  if (requireNamespace("emmeans", quietly = TRUE)) {
    m <- lmer_of(cs)
    for (md in c("kenward-roger", "satterthwaite")) {
      ours <- summary(emmeans::emmeans(fit, ~ fa, mode = md))
      theirs <- summary(emmeans::emmeans(m, ~ fa, lmer.df = md))
      expect_lt(rel(ours$df, theirs$df), 1e-4, label = md)
      expect_lt(rel(ours$SE, theirs$SE), 1e-4, label = md)
      pr <- summary(pairs(emmeans::emmeans(fit, ~ fa, mode = md)))
      expect_lt(rel(pr$df, summary(pairs(emmeans::emmeans(m, ~ fa, lmer.df = md)))$df), 1e-4, label = md)
    }
    expect_equal(summary(emmeans::emmeans(fit, ~ fa, mode = "df.error"))$df, rep(k, 4))
    expect_true(all(is.infinite(summary(emmeans::emmeans(fit, ~ fa))$df)))
  }
})

test_that("df refusals name the method, the argument and the reason", {
  cs <- df_cases[[1]]
  fit <- cs_fit(cs)
  ml <- cs_fit(cs, "ML")
  cases <- list(
    list(quote(summary(fit, df = "sat")), "summary.vemo_gaussian: argument 'df' must be \"satterthwaite\""),
    list(quote(confint(fit, df = -1)), "confint.vemo_gaussian: argument 'df' must be"),
    list(quote(summary(ml, df = "kenward-roger")), "'df' \"kenward-roger\" is defined for REML fits"),
    list(quote(summary(fit, type = "robust", df = "satterthwaite")),
         paste0("'df' \"satterthwaite\" is defined for the model-based covariance ",
                "\\(type = \"model\"\\), not type = \"robust\"")),
    list(quote(anova(fit, df = "kenward-roger", cs_fit(cs))),
         "anova.vemo_gaussian: argument 'df' sets the denominator"),
    list(quote(emmeans::emmeans(fit, ~ fa, mode = "satterthwaite", vcov.type = "robust")),
         "emm_basis.vemo_gaussian: argument 'mode' \"satterthwaite\" is defined for the model-based covariance"),
    list(quote(emmeans::emmeans(fit, ~ fa, mode = "appx")), "emm_basis.vemo_gaussian: argument 'mode'"))
  for (cc in cases) {
    if (grepl("emmeans", deparse(cc[[1]])[1]) && !requireNamespace("emmeans", quietly = TRUE)) next
    expect_error(eval(cc[[1]]), cc[[2]], label = deparse(cc[[1]])[1])
  }
  # the other covariance types take "residual" and "none"
  r <- coef(summary(fit, type = "robust", df = "residual"))
  expect_equal(r[, "Std. Error"], sqrt(diag(vcov(fit, type = "robust"))))
})

test_that("the central differences of a correlation block give the closed forms' df and Kenward-Roger covariance", {
  fit <- vemo_gaussian(distance ~ age + Sex, data = df_orth, id = id, time = age, correlation = "dec",
                       method = "REML")
  E <- diag(3)
  for (kind in c("satterthwaite", "kenward-roger")) {
    a <- vemo:::.vg_df_pieces(fit, kind, "f", "df")
    b <- vemo:::.vg_df_pieces(fit, kind, "f", "df", numeric = TRUE)
    da <- vapply(1:3, function(j) vemo:::.vl_df_contrast(a, E[j, ])[["den"]], 0)
    db <- vapply(1:3, function(j) vemo:::.vl_df_contrast(b, E[j, ])[["den"]], 0)
    expect_lt(rel(db, da), 1e-6, label = kind)
    expect_lt(rel(b$V, a$V), 1e-7, label = kind)
    expect_equal(vemo:::.vl_df_contrast(b, E[2:3, ]), vemo:::.vl_df_contrast(a, E[2:3, ]), tolerance = 1e-6)
  }
})

test_that("with the correlation held, both approximations are N - p and Kenward-Roger adjusts nothing", {
  # sigma2 alone: its REML variance 2 sigma2^2 / (N - p) makes the t exact
  fit <- vemo_gaussian(distance ~ age + Sex, data = df_orth, id = id, correlation = "cs", method = "REML",
                       fixed = c(rho = 0.5))
  k <- nobs(fit) - 3
  s <- coef(summary(fit, df = "satterthwaite"))
  r <- coef(summary(fit, df = "kenward-roger"))
  expect_equal(unname(s[, "df"]), rep(k, 3), tolerance = 1e-10)
  expect_equal(unname(r[, "df"]), rep(k, 3), tolerance = 1e-10)
  expect_equal(r[, "Std. Error"], s[, "Std. Error"], tolerance = 1e-10)
  # an aliased column is left out, as in the summary without df
  d <- df_orth
  d$age2 <- 2 * d$age
  fa <- suppressWarnings(vemo_gaussian(distance ~ age + age2 + Sex, data = d, id = id, correlation = "cs",
                                       method = "REML"))
  sa <- coef(summary(fa, df = "kenward-roger"))
  expect_identical(rownames(sa), c("(Intercept)", "age", "SexFemale"))
  expect_equal(sa[, "df"], coef(summary(cs_fit(list(data = df_orth, f = distance ~ age + Sex)),
                                        df = "kenward-roger"))[, "df"], tolerance = 1e-6)
})
