# The codes the compiled engine takes for families and working correlations,
# and the damped exponential's theta bands, each written once.  The C++ core
# names the same codes in src/gee/codes.h; the .C entry points take them as
# integers.

# Families of the estimating equations, one per variance function: name,
# engine code, the canonical link the engine has for it, and the name of the
# variance function in quasi().
gee_family_table <- data.frame(
  name = c("gaussian", "binomial", "poisson", "Gamma", "inverse.gaussian"),
  code = c(1:4, 12L),
  link = c("identity", "logit", "log", "inverse", "1/mu^2"),
  varfun = c("constant", "mu(1-mu)", "mu", "mu^2", "mu^3"),
  stringsAsFactors = FALSE)

# Working correlations: name, engine code, what print says of it, and what
# the model needs of the times: "position" (0, 1, ... within a cluster),
# "gap" (times in units of the smallest gap: the Markov models), "index"
# (the distinct times numbered: the matrix models) or "wave" (whole-number
# times as they are, else positions: ar1).  solver: alpha is the root found
# by the grid and secant steps.
gee_corstr <- data.frame(
  name = c("independence", "exchangeable", "markov", "markov-gaussian", "markov-quadratic",
           "unstructured", "equicorrelation", "equicorrelation-raw", "ar1", "fixed",
           "unstructured-correlation"),
  code = 1:11,
  label = c("independence",
            "exchangeable (moment estimate)",
            "Markov alpha^|t_j - t_k| (least-squares one-step predictions)",
            "Markov alpha^|t_j - t_k| (Gaussian pseudo-likelihood of one-step predictions)",
            "Markov alpha^|t_j - t_k| (minimum quadratic form of one-step predictions)",
            "unstructured",
            "equicorrelation (estimating equation, Pearson residuals)",
            "equicorrelation (estimating equation, raw residuals, scale 1)",
            "AR(1) alpha^|w_j - w_k| over waves (least squares on all pairs)",
            "fixed (given by R)",
            "unstructured correlation (moment estimate, unit diagonal)"),
  times = c("position", "position", "gap", "gap", "gap", "index", "position", "position", "wave",
            "index", "index"),
  solver = c(FALSE, FALSE, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE, FALSE, FALSE, FALSE),
  stringsAsFactors = FALSE)

# Every family and link the engine has, with its code: the four above, then
# further links of the same variance functions (codes 5 to 11), then the
# inverse Gaussian's two (12, 13).  variance: the code of the canonical
# family with that variance function (and that quasi-likelihood and
# response range).
gee_family_links <- data.frame(
  family = c("gaussian", "binomial", "poisson", "Gamma", "Gamma", "binomial", "binomial", "binomial",
             "poisson", "poisson", "gaussian", "inverse.gaussian", "inverse.gaussian"),
  link = c("identity", "logit", "log", "inverse", "log", "log", "probit", "cloglog", "identity",
           "sqrt", "log", "1/mu^2", "log"),
  code = 1:13,
  variance = c(1L, 2L, 3L, 4L, 4L, 2L, 2L, 2L, 3L, 3L, 1L, 12L, 12L),
  stringsAsFactors = FALSE)

# The engine code of a family and link (NA if the engine has not that pair).
family_link_code <- function(family, link) {
  tab <- gee_family_links
  tab$code[match(paste(family, link), paste(tab$family, tab$link))]
}

# Codes by name, for the code that branches on them: corr_code[["unstructured"]].
family_code <- stats::setNames(gee_family_table$code, gee_family_table$name)
corr_code <- stats::setNames(gee_corstr$code, gee_corstr$name)

corr_is_markov <- function(code) gee_corstr$times[code] == "gap"
# Models that read times as distances (Markov, ar1): without times they take positions, and say so.
gee_corr_positions <- function(code) gee_corstr$times[code] %in% c("gap", "wave")
corr_is_solver <- function(code) gee_corstr$solver[code]
# The codes whose engine alpha is a T x T matrix over the numbered times
# (src/gee/codes.h, corr_alpha_matrix).
corr_is_matrix <- function(code) gee_corstr$times[code] == "index"

# The damped exponential gamma^(d^theta) takes the exponent 1 for
# theta < zero and the distance itself for one_lo < theta < one_hi: inside
# these bands the model is exactly that of theta = 0 or theta = 1.  Mirrors
# the constants of src/gaussian/dec.h; the compiled evaluators apply the
# rule, the R code must agree with them.
dec_theta_band <- c(zero = 0.001, one_lo = 0.999, one_hi = 1.001)

# Within this distance of a band's point a theta is about to enter the band
# (the bands' width and a tenth more).
dec_theta_near <- 0.0011

# The exponent of gamma at distances d (a vector) for one theta.
dec_exponent <- function(theta, d) {
  b <- dec_theta_band
  if (theta < b[["zero"]]) 1 + 0 * d
  else if (theta > b[["one_lo"]] && theta < b[["one_hi"]]) d
  else d^theta
}

# theta moved to the point its band stands for (vectorised).
dec_snap_theta <- function(th) {
  b <- dec_theta_band
  ifelse(th < b[["zero"]], 0, ifelse(th > b[["one_lo"]] & th < b[["one_hi"]], 1, th))
}
