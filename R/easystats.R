# Parameter and performance tables of the three fits for the parameters and
# performance packages, and the few insight generics whose default methods
# refuse classes insight does not list (statistics, degrees of freedom,
# convergence, log-likelihood).  The rest of insight (formula, data, design,
# family, covariance) works through the standard methods.  All are
# registered by NAMESPACE when those packages are loaded.  insight calls its
# generics with arguments of its own for other classes, so those methods do
# not refuse arguments they do not use; the tables' methods do (arg_dots()),
# but for the ones the packages themselves pass (`.eco_passed`).

# verbose: parameters and performance pass it; metrics and estimator:
# performance's compare_performance() passes them to model_performance().
.eco_passed <- c("verbose", "metrics", "estimator")

# The coefficients with Wald z statistics and intervals, as tidy() gives them.
.eco_coefs <- function(x, ci = 0.95) {
  if (inherits(x, "vemo")) tidy.vemo(x, conf.int = TRUE, conf.level = ci)
  else .eco_tidy_lik("model_parameters", x, "fixed", TRUE, ci)
}

get_statistic.vemo <- function(x, ...) .eco_statistic(x)
get_statistic.vemo_gaussian <- function(x, ...) .eco_statistic(x)
get_statistic.vemo_bivariate <- function(x, ...) .eco_statistic(x)
.eco_statistic <- function(x) {
  t <- .eco_coefs(x)
  data.frame(Parameter = t$term, Statistic = t$statistic, stringsAsFactors = FALSE)
}

# Normal-theory tests and intervals: infinite degrees of freedom.
get_df.vemo <- function(x, ...) Inf
get_df.vemo_gaussian <- function(x, ...) Inf
get_df.vemo_bivariate <- function(x, ...) Inf

is_converged.vemo <- function(x, ...) isTRUE(x$converged)
is_converged.vemo_gaussian <- function(x, ...) isTRUE(x$converged)
is_converged.vemo_bivariate <- function(x, ...) isTRUE(x$converged)

# (method names are the generic's and the class's, whatever their length)
get_loglikelihood.vemo_gaussian <- function(x, ...) stats::logLik(x) # nolint: object_length_linter.
get_loglikelihood.vemo_bivariate <- function(x, ...) stats::logLik(x) # nolint: object_length_linter.

# ------------------------------------------------------- model_parameters

model_parameters.vemo <- function(model, ci = 0.95, exponentiate = FALSE, ...) {
  arg_dots("model_parameters.vemo", ..., used = .eco_passed)
  .eco_parameters("model_parameters.vemo", model, ci, exponentiate)
}
model_parameters.vemo_gaussian <- function(model, ci = 0.95, exponentiate = FALSE, ...) {
  arg_dots("model_parameters.vemo_gaussian", ..., used = .eco_passed)
  .eco_parameters("model_parameters.vemo_gaussian", model, ci, exponentiate)
}
model_parameters.vemo_bivariate <- function(model, ci = 0.95, exponentiate = FALSE, # nolint: object_length_linter.
                                            ...) {
  arg_dots("model_parameters.vemo_bivariate", ..., used = .eco_passed)
  .eco_parameters("model_parameters.vemo_bivariate", model, ci, exponentiate)
}

# The table in the layout and with the attributes the parameters package
# gives its own tables (its print method reads them).  Exponentiated
# coefficients and interval ends are exp() of them, their standard errors
# exp(b) se (the delta method), as parameters gives them.
.eco_parameters <- function(fn, model, ci, exponentiate) {
  ci <- .eco_level(fn, ci, "ci")
  exponentiate <- arg_flag(fn, "exponentiate", exponentiate)
  t <- .eco_coefs(model, ci)
  out <- data.frame(Parameter = t$term, Coefficient = t$estimate, SE = t$std.error, CI = ci,
                    CI_low = t$conf.low, CI_high = t$conf.high, z = t$statistic, df_error = Inf,
                    p = t$p.value, stringsAsFactors = FALSE)
  if (exponentiate) {
    out$Coefficient <- exp(t$estimate)
    out$SE <- exp(t$estimate) * t$std.error
    out$CI_low <- exp(t$conf.low)
    out$CI_high <- exp(t$conf.high)
  }
  fam <- stats::family(model)
  structure(out, class = c("parameters_model", "see_parameters_model", "data.frame"),
            ci = ci, ci_method = "wald", df_method = "normal", exponentiate = exponentiate,
            pretty_names = stats::setNames(t$term, t$term), model_class = class(model),
            test_statistic = "z-statistic", n_obs = stats::nobs(model), title = "",
            no_caption = TRUE, linear_model = fam$link == "identity", mixed_model = FALSE,
            ordinal_model = FALSE, log_link = fam$link %in% c("log", "logit"), verbose = TRUE,
            digits = 2, ci_digits = 2, p_digits = 3, footer_digits = 3,
            model_formula = paste(deparse(stats::formula(model$terms)), collapse = " "),
            coefficient_name = "Coefficient", robust_vcov = FALSE, bootstrap = FALSE,
            show_summary = FALSE, ignore_group = TRUE, ran_pars = TRUE)
}

# ------------------------------------------------------ model_performance

# Root mean squared response residual, as performance computes it.
.eco_rmse <- function(model) sqrt(mean(model$residuals^2))

model_performance.vemo <- function(model, ...) {
  arg_dots("model_performance.vemo", ..., used = .eco_passed)
  r <- model$y - model$fitted.values
  structure(data.frame(QIC = gee_dropout_qic(model), RMSE = sqrt(mean(r^2))),
            class = c("performance_model", "data.frame"))
}

.eco_performance_lik <- function(model) {
  ll <- stats::logLik(model)
  structure(data.frame(AIC = stats::AIC(ll), BIC = stats::BIC(ll), RMSE = .eco_rmse(model)),
            class = c("performance_model", "data.frame"))
}
model_performance.vemo_gaussian <- function(model, ...) { # nolint: object_length_linter.
  arg_dots("model_performance.vemo_gaussian", ..., used = .eco_passed)
  .eco_performance_lik(model)
}
model_performance.vemo_bivariate <- function(model, ...) { # nolint: object_length_linter.
  arg_dots("model_performance.vemo_bivariate", ..., used = .eco_passed)
  .eco_performance_lik(model)
}

# ------------------------------------------------------------------- r2

# performance's r2(): the squared correlation of the response and the fitted
# mean over the rows of the fit, weighted by the prior weights of a vemo()
# fit.  Neither kind of fit has a residual variance that the usual R2 could
# divide (the working or modelled covariance is not one); this is defined
# for all of them and is free of the units of y.  0 when the fitted mean is
# constant.
r2.vemo <- function(model, ...) {
  arg_dots("r2.vemo", ..., used = .eco_passed)
  gee_need_rows(model, "r2.vemo")
  .eco_r2(model$y, model$fitted.values, model$prior.weights)
}
r2.vemo_gaussian <- function(model, ...) {
  arg_dots("r2.vemo_gaussian", ..., used = .eco_passed)
  .eco_r2(model$fitted.values + model$residuals, model$fitted.values)
}
r2.vemo_bivariate <- function(model, ...) {
  arg_dots("r2.vemo_bivariate", ..., used = .eco_passed)
  .eco_r2(model$fitted.values + model$residuals, model$fitted.values)
}

.eco_r2 <- function(y, mu, w = rep(1, length(y))) {
  w <- w / sum(w)
  dy <- y - sum(w * y)
  dm <- mu - sum(w * mu)
  syy <- sum(w * dy^2)
  smm <- sum(w * dm^2)
  r2 <- if (!(syy > 0)) NA_real_ else if (!(smm > 0)) 0 else sum(w * dy * dm)^2 / (syy * smm)
  structure(list(R2 = c(R2 = r2)), class = c("vemo_r2", "r2_generic", "list"))
}

print.vemo_r2 <- function(x, digits = 3L, ...) {
  arg_dots("print.vemo_r2", ...)
  digits <- arg_digits("print.vemo_r2", "digits", digits)
  cat(sprintf("R2 (squared correlation of the response and the fitted mean): %.*f\n", digits, x$R2[[1L]]))
  invisible(x)
}
