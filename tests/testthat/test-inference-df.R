# Degrees of freedom of the tests on the sandwich covariances: Satterthwaite's
# (Bell and McCaffrey's for "kc") against clubSandwich on linear models fitted
# as independence GEE, against the N x N matrix formula on an exchangeable
# logistic fit, and through summary, confint, tidy, anova and emmeans.

skip_if_not_installed("MASS")
skip_if_not_installed("nlme")

ctl <- vemo_control(tol = 1e-12, maxit = 100L)
orth <- as.data.frame(nlme::Orthodont)
epil <- MASS::epil
epil$w <- rep(c(1, 2, 1, 3), length.out = nrow(epil))
bac <- MASS::bacteria
bac$y01 <- as.integer(bac$y == "y")
# 50 children of 2 to 5 visits
fit_bac <- vemo(y01 ~ trt + I(week > 2), data = bac, id = ID, family = binomial, corstr = "exchangeable",
                control = ctl)

# linear models on two data sets, fitted both ways.  With weights,
# clubSandwich's CR2 takes another inverse square root than Kauermann and
# Carroll's (it factors the working covariance where they factor its
# inverse; the two agree for unit weights), so the weighted case leaves
# "kc" out.
all_pairs <- list(c("kc", "CR2"), c("robust", "CR0"), c("md", "CR3"), c("df", "CR1p"))
lm_cases <- list(
  list(name = "Orthodont", lm = function() lm(distance ~ factor(age) + Sex, data = orth),
       vemo = function() vemo(distance ~ factor(age) + Sex, data = orth, id = Subject, control = ctl),
       cluster = orth$Subject, term = "factor(age)", pairs = all_pairs),
  list(name = "epil", lm = function() lm(y ~ lbase + trt + factor(period), data = epil),
       vemo = function() vemo(y ~ lbase + trt + factor(period), data = epil, id = subject, control = ctl),
       cluster = epil$subject, term = "factor(period)", pairs = all_pairs),
  list(name = "epil, weights", lm = function() lm(y ~ lbase + trt + factor(period), data = epil, weights = w),
       vemo = function() vemo(y ~ lbase + trt + factor(period), data = epil, id = subject, weights = w,
                              control = ctl),
       cluster = epil$subject, term = "factor(period)", pairs = all_pairs[-1]))

test_that("Satterthwaite df of an independence linear fit are clubSandwich's, coefficient by coefficient", {
  skip_if_not_installed("clubSandwich")
  for (cs in lm_cases) {
    l <- cs$lm()
    v <- cs$vemo()
    for (pr in cs$pairs) {
      lab <- paste(cs$name, pr[1])
      ct <- clubSandwich::coef_test(l, vcov = pr[2], cluster = cs$cluster, test = "Satterthwaite",
                                    inverse_var = TRUE)
      V <- clubSandwich::vcovCR(l, cluster = cs$cluster, type = pr[2], inverse_var = TRUE)
      expect_lt(max_rel_diff(vcov(v, type = pr[1]), as.matrix(V)), 1e-8, label = lab)
      tab <- coef(summary(v, type = pr[1], df = "satterthwaite"))
      expect_lt(max(abs(tab[, "df"] - ct$df_Satt)), 1e-6, label = lab)
      expect_equal(tab[, "Pr(>|t|)"], ct$p_Satt, tolerance = 1e-6, ignore_attr = TRUE, label = lab)
    }
  }
})

test_that("the Hotelling T^2 test of a term is clubSandwich's HTZ Wald test", {
  skip_if_not_installed("clubSandwich")
  for (cs in lm_cases) {
    l <- cs$lm()
    v <- cs$vemo()
    cols <- grep(cs$term, names(coef(l)), fixed = TRUE)
    for (pr in cs$pairs) {
      w <- clubSandwich::Wald_test(l, constraints = clubSandwich::constrain_zero(cols), vcov = pr[2],
                                   cluster = cs$cluster, test = "HTZ", inverse_var = TRUE)
      a <- anova(v, type = pr[1], test = "F", df = "satterthwaite")[cs$term, ]
      lab <- paste(cs$name, pr[1])
      expect_equal(a$Df, length(cols))
      expect_lt(abs(a$Den.Df - w$df_denom), 1e-6, label = lab)
      expect_lt(abs(a$F - w$Fstat), 1e-6 * w$Fstat, label = lab)
      expect_equal(a$`Pr(>F)`, w$p_val, tolerance = 1e-6, label = lab)
    }
  }
})

test_that("an exchangeable logistic fit's df follow the matrix formula, for every sandwich type", {
  C1 <- diag(4)
  C2 <- diag(4)[2:3, ]  # the two treatment contrasts together
  for (type in c("robust", "df", "md", "kc", "fg", "mbn")) {
    pc <- vemo:::gee_df_pieces(fit_bac, type)
    ref <- vapply(1:4, function(j) inf_satt_reference(fit_bac, type, C1[j, ]), 0)
    expect_lt(max(abs(vemo:::gee_df_coef(pc) - ref)), 1e-8, label = type)
    expect_lt(abs(vemo:::gee_df_eta(pc, C2) - inf_satt_reference(fit_bac, type, C2)), 1e-8, label = type)
  }
  # the constants b, d and r reach the approximation
  pc <- vemo:::gee_df_pieces(fit_bac, "fg", b = 0.5)
  expect_lt(abs(vemo:::gee_df_eta(pc, C1[2, ]) - inf_satt_reference(fit_bac, "fg", C1[2, ], b = 0.5)), 1e-8)
  pc <- vemo:::gee_df_pieces(fit_bac, "mbn", d = 30, r = 2)
  expect_lt(abs(vemo:::gee_df_eta(pc, C1[2, ]) - inf_satt_reference(fit_bac, "mbn", C1[2, ], d = 30, r = 2)),
            1e-8)
  expect_equal(coef(summary(fit_bac, type = "fg", df = "satterthwaite", b = 0.5))[, "df"],
               vemo:::gee_df_coef(pc <- vemo:::gee_df_pieces(fit_bac, "fg", b = 0.5)), tolerance = 1e-12)
})

test_that("summary, confint, tidy, anova and emmeans take the same degrees of freedom", {
  f <- fit_bac
  K <- f$n_clusters; p <- f$rank
  dfs <- vemo:::gee_df_coef(vemo:::gee_df_pieces(f, "kc"))
  tab <- coef(summary(f, type = "kc", df = "satterthwaite"))
  expect_identical(colnames(tab), c("Estimate", "Naive S.E.", "S.E. (kc)", "t value", "df", "Pr(>|t|)"))
  expect_equal(tab[, "df"], dfs, tolerance = 1e-12)
  expect_equal(tab[, "Pr(>|t|)"], 2 * pt(-abs(tab[, "t value"]), dfs), tolerance = 1e-12)
  out <- paste(capture.output(print(summary(f, type = "kc", df = "satterthwaite"))), collapse = "\n")
  expect_match(out, "t with Satterthwaite df", fixed = TRUE)
  se <- sqrt(diag(vcov(f, type = "kc")))
  ci <- confint(f, type = "kc", df = "satterthwaite", level = 0.9)
  expect_equal(ci[, 2], coef(f) + qt(0.95, dfs) * se, tolerance = 1e-12)
  expect_equal(confint(f, parm = 3:2, type = "kc", df = "satterthwaite", level = 0.9), ci[3:2, ])
  if (requireNamespace("generics", quietly = TRUE)) {
    t <- generics::tidy(f, type = "kc", df = "satterthwaite", conf.int = TRUE, conf.level = 0.9)
    expect_equal(t$df, unname(dfs), tolerance = 1e-12)
    expect_equal(t$p.value, unname(tab[, "Pr(>|t|)"]), tolerance = 1e-12)
    expect_equal(unname(as.matrix(t[, c("conf.low", "conf.high")])), unname(ci), tolerance = 1e-12)
    expect_false("df" %in% names(generics::tidy(f)))
    expect_equal(generics::tidy(f, type = "md")$df, rep(K - p, p))
  }
  # anova: a one-coefficient term's F is t^2 on the coefficient's df
  a <- anova(f, type = "kc", test = "F", df = "satterthwaite")
  expect_equal(a["I(week > 2)", "Den.Df"], dfs[[4]], tolerance = 1e-12)
  expect_equal(a["I(week > 2)", "F"], tab[4, "t value"]^2, tolerance = 1e-12)
  g <- update(f, . ~ I(week > 2))
  n <- anova(g, f, type = "kc", test = "F", df = "satterthwaite")
  expect_equal(n$Den.Df[2], a["trt", "Den.Df"], tolerance = 1e-12)
  expect_equal(n$F[2], a["trt", "F"], tolerance = 1e-12)
  expect_identical(anova(f, type = "md", test = "F"), anova(f, type = "md", test = "F", df = "t"))
  expect_equal(anova(f, type = "md", test = "F", df = 12)$Den.Df, rep(12, 2))
  expect_error(anova(f, df = "t"), "anova.vemo: argument 'df'")
})

test_that("the reference follows the covariance unless df is given", {
  f <- fit_bac
  K <- f$n_clusters; p <- f$rank
  expect_identical(summary(f)$df, Inf)
  expect_identical(summary(f, type = "naive")$df, Inf)
  for (type in c("df", "md", "kc", "fg", "mbn", "jackknife1")) {
    expect_identical(summary(f, type = type)$df, K - p, label = type)
    expect_identical(summary(f, type = type, df = "normal")$df, Inf, label = type)
  }
  expect_identical(confint(f, type = "md"), confint(f, type = "md", df = "t"))
  # df.residual() is the count of observations less coefficients, as for glm
  expect_identical(df.residual(f), nobs(f) - p)
  expect_error(summary(f, type = "jackknife1", df = "satterthwaite"), "summary.vemo: argument 'df'")
  expect_error(confint(f, type = "naive", df = "satterthwaite"), "confint.vemo: argument 'df'")
})

test_that("emmeans takes the df through mode, as it does for gls", {
  skip_if_not_installed("emmeans")
  f <- fit_bac
  K <- f$n_clusters; p <- f$rank
  tabs <- function(...) as.data.frame(summary(emmeans::emmeans(f, ~ trt, ...), infer = TRUE))
  e <- emmeans::emmeans(f, ~ trt, vcov.type = "kc", mode = "satterthwaite")
  L <- e@linfct
  pc <- vemo:::gee_df_pieces(f, "kc")
  s <- tabs(vcov.type = "kc", mode = "satterthwaite")
  expect_equal(s$df, apply(L, 1, function(k) inf_satt_reference(f, "kc", k)), tolerance = 1e-8)
  expect_equal(s$SE, sqrt(diag(L %*% vcov(f, type = "kc") %*% t(L))), tolerance = 1e-10)
  cp <- as.data.frame(emmeans::contrast(e, "pairwise"))
  D <- L[c(1, 1, 2), ] - L[c(2, 3, 3), ]
  expect_equal(cp$df, apply(D, 1, function(k) vemo:::gee_df_eta(pc, k)), tolerance = 1e-10)
  # the default: K - p for a small-sample covariance, the normal for the robust one
  expect_equal(tabs(vcov.type = "md")$df, rep(K - p, 3))
  expect_true(all(is.infinite(tabs()$df)))
  expect_true(all(is.infinite(tabs(vcov.type = "md", mode = "asymptotic")$df)))
  expect_equal(tabs(mode = "df.error")$df, rep(K - p, 3))
})
