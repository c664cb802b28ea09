# vemo(dropout = ): inverse-probability weights for monotone dropout.  The
# weights, coefficients and known-weights covariance against glm and
# sandwich; the estimated-weights covariance against a stacked sandwich of
# (beta, gamma) formed here by central differences; refusals; the methods.

# Clusters of m planned visits, the response missing from a dropout that
# depends on the previous response (MAR); rows shuffled and ids as strings,
# so that the dropout data must be built in order of id and time.
dropout_data <- function(K = 120, m = 4, binary = FALSE, seed = 1) {
  set.seed(seed)
  d <- data.frame(id = rep(sprintf("s%03d", seq_len(K)), each = m), t = rep(0:(m - 1), K),
                  x = rep(rnorm(K), each = m), pw = rep(runif(K, 0.5, 2), each = m))
  eta <- -0.3 + 0.5 * d$x + 0.2 * d$t + rep(rnorm(K, sd = 0.8), each = m)
  d$y <- if (binary) rbinom(nrow(d), 1, plogis(eta)) else eta + rnorm(nrow(d))
  for (i in seq_len(K)) {
    r <- (i - 1) * m + seq_len(m)
    for (j in 2:m) if (runif(1) > plogis(1.5 - 0.8 * d$y[r[j - 1]] + 0.3 * d$x[r[j]])) {
      d$y[r[j:m]] <- NA
      break
    }
  }
  d[sample(nrow(d)), ]
}

# The weights built by hand: the staying model on the visits at risk, and
# each observed row's 1 / cumulative product of its staying probabilities.
dropout_by_hand <- function(d) {
  s <- d[order(d$id, d$t), ]
  prev <- c(NA, s$y[-nrow(s)])
  first <- !duplicated(s$id)
  risk <- !first & !is.na(prev)
  at <- transform(s[risk, ], .prev = prev[risk], .stay = as.numeric(!is.na(y)))
  g <- glm(.stay ~ x + .prev, binomial, at)
  p <- rep(1, nrow(s))
  p[risk] <- fitted(g)
  s$ipw <- 1 / ave(p, s$id, FUN = cumprod)
  list(data = s, glm = g, risk = risk, prev = prev)
}

test_that("dropout weights: coefficients of glm with those weights, the known-weights sandwich of vcovCL", {
  for (binary in c(FALSE, TRUE)) {
    d <- dropout_data(binary = binary)
    fam <- if (binary) binomial() else gaussian()
    f <- vemo(y ~ x + t, d, id = id, time = t, family = fam, weights = pw, dropout = ~ x + .prev,
              control = vemo_control(tol = 1e-12))
    h <- dropout_by_hand(d)
    o <- h$data[!is.na(h$data$y), ]
    # (quasibinomial: the same fit, without the warning of weighted counts)
    g <- glm(y ~ x + t, if (binary) quasibinomial() else fam, o, weights = pw * ipw,
             control = glm.control(epsilon = 1e-14, maxit = 100))
    expect_s3_class(f$dropout, "glm")
    expect_equal(coef(f$dropout), coef(h$glm), tolerance = 1e-10)
    expect_equal(unname(f$dropout_weights[rownames(o)]), o$ipw, tolerance = 1e-12)
    expect_equal(unname(weights(f)[rownames(o)]), o$pw * o$ipw, tolerance = 1e-12)
    expect_equal(coef(f), coef(g), tolerance = 1e-7)
    Vk <- sandwich::vcovCL(g, cluster = o$id, type = "HC0", cadjust = FALSE)
    expect_equal(vcov(f, weights = "known"), Vk[names(coef(f)), names(coef(f))], tolerance = 1e-6)
    # the estimated weights' covariance differs from the known weights'
    expect_gt(max(abs(vcov(f) - Vk) / abs(Vk)), 1e-4)
  }
})

test_that("the estimated-weights robust covariance is the stacked (beta, gamma) sandwich", {
  for (binary in c(FALSE, TRUE)) {
    d <- dropout_data(K = 80, m = 5, binary = binary, seed = 3)
    fam <- if (binary) binomial() else gaussian()
    f <- vemo(y ~ x + t, d, id = id, time = t, family = fam, dropout = ~ x + .prev,
              control = vemo_control(tol = 1e-12))
    h <- dropout_by_hand(d)
    s <- h$data
    Z <- cbind(1, s$x, ifelse(h$risk, h$prev, 0))
    X <- cbind(1, s$x, s$t)
    obs <- !is.na(s$y)
    yy <- ifelse(obs, s$y, 0)
    K <- length(unique(s$id))
    # each cluster's (U_i, S_i) at theta = (beta, gamma)
    psi <- function(theta) {
      b <- theta[1:3]
      gam <- theta[4:6]
      p <- ifelse(h$risk, plogis(drop(Z %*% gam)), 1)
      w <- ifelse(obs, 1 / ave(p, s$id, FUN = cumprod), 0)
      eta <- drop(X %*% b)
      mu <- fam$linkinv(eta)
      u <- X * (w * fam$mu.eta(eta) / fam$variance(mu) * (yy - mu))
      sc <- Z * ifelse(h$risk, obs - p, 0)
      rowsum(cbind(u, sc), s$id)
    }
    theta <- c(coef(f), coef(f$dropout))
    B <- central(function(th) colSums(psi(th)), theta)
    M <- crossprod(psi(theta))
    Bi <- solve(B)
    V <- (Bi %*% M %*% t(Bi))[1:3, 1:3]
    expect_equal(unname(vcov(f)), V, tolerance = 1e-6)
    expect_equal(nrow(psi(theta)), K)
  }
})

test_that("dropout: refusals in words", {
  d <- dropout_data()
  # a visit observed after a missing one of the same cluster
  s <- d[order(d$id, d$t), ]
  late <- which(is.na(s$y) & c(is.na(s$y[-1L]), FALSE) & c(s$id[-1L] == s$id[-nrow(s)], FALSE))[1L]
  bad <- s
  bad$y[late + 1L] <- 0
  fake <- structure(list(), class = c("SOCKcluster", "cluster"))
  full <- d
  full$y[is.na(full$y)] <- 0
  cases <- list(
    list(quote(vemo(y ~ x + t, bad, id = id, time = t, dropout = ~ x)), "intermittent missingness"),
    list(quote(vemo(y ~ x + t, d, id = id, time = t, corstr = "exchangeable", dropout = ~ x)),
         "argument 'corstr' must be \"independence\" with dropout weights"),
    list(quote(vemo(y ~ x + t, d, id = id, time = t, cluster = fake, dropout = ~ x)),
         "vemo: argument 'dropout' is not available with cluster = / chunked data yet"),
    list(quote(vemo(y ~ x + t, function(i) NULL, id = id, dropout = ~ x)),
         "vemo: argument 'dropout' is not available with cluster = / chunked data yet"),
    list(quote(vemo(y ~ x + t, full, id = id, time = t, dropout = ~ x)), "no dropout to model"),
    list(quote(vemo(y ~ x + t, d, id = id, time = t, dropout = y ~ x)), "must be a one-sided formula"),
    list(quote(vemo(y ~ x + t, id = d$id, dropout = ~ x)), "argument 'data' is needed with dropout"))
  for (cs in cases) expect_error(eval(cs[[1L]]), cs[[2L]], fixed = TRUE)
  f <- vemo(y ~ x + t, d, id = id, time = t, dropout = ~ x + .prev)
  expect_error(QIC(f), "QIC.vemo: QIC is not defined for fits with dropout weights", fixed = TRUE)
  expect_error(vcov(f, type = "md"), "\"md\" is not available with estimated dropout weights", fixed = TRUE)
  expect_error(summary(f, df = "satterthwaite"), "Satterthwaite degrees of freedom are not defined", fixed = TRUE)
  # with the weights taken as known, the weighted fit's small-sample types are its own
  g <- vemo(y ~ x + t, d[!is.na(d$y), ], id = id, time = t, weights = f$dropout_weights)
  expect_equal(vcov(f, type = "md", weights = "known"), vcov(g, type = "md"), tolerance = 1e-10)
  expect_identical(vcov(g, weights = "known"), vcov(g))  # fits without dropout: nothing to know
})

test_that("dropout fits through print, summary, broom, anova, confint, predict, na.exclude, threads", {
  d <- dropout_data()
  f <- vemo(y ~ x + t, d, id = id, time = t, dropout = ~ x + .prev, na.action = na.exclude)
  out <- capture.output(print(f))
  expect_true(any(grepl("Dropout weights: staying model ~x + .prev", out, fixed = TRUE)))
  s <- capture.output(print(summary(f)))
  expect_true(any(grepl("allows for the staying model's estimation", s, fixed = TRUE)))
  expect_false(any(grepl("QIC", s)))
  expect_equal(summary(f)$coefficients[, 3], sqrt(diag(vcov(f))))
  td <- broom::tidy(f)
  expect_equal(td$std.error, unname(sqrt(diag(vcov(f)))))
  expect_true(is.na(broom::glance(f)$QIC))
  expect_equal(length(fitted(f)), nrow(d))
  expect_equal(is.na(fitted(f)), is.na(d$y), ignore_attr = TRUE)
  expect_equal(nrow(anova(f)), 2L)
  expect_equal(confint(f)[, 1], coef(f) - qnorm(0.975) * sqrt(diag(vcov(f))))
  ft <- update(f, control = vemo_control(threads = 2))
  expect_equal(coef(ft), coef(f), tolerance = 1e-12)
  expect_equal(vcov(ft), vcov(f), tolerance = 1e-12)
  nd <- data.frame(x = 0, t = 0:2)
  expect_length(predict(f, newdata = nd), 3L)
  skip_if_not_installed("emmeans")
  em <- summary(emmeans::emmeans(f, ~ t, at = list(t = 1)))
  expect_equal(em$SE, sqrt(drop(cbind(1, mean(f$model$x), 1) %*% vcov(f) %*% c(1, mean(f$model$x), 1))))
})
