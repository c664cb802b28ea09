# The fitting functions' results on real and simulated data, saved to an
# .rds file: run it against two builds and compare the files with
# identical(), as for bench/gee_results.R.  What is saved is every number of
# each fit and its printed summary (not the call, the terms or the cache, which carry
# environments).
#   R_LIBS=<lib> Rscript bench/front_results.R out.rds
#   Rscript -e 'stopifnot(identical(readRDS("a.rds"), readRDS("b.rds")))'
args <- commandArgs(TRUE)
out <- if (length(args)) args[1L] else "front_results.rds"
suppressPackageStartupMessages(library(vemo))

keep <- function(fit) {
  drop <- c("call", "terms", "formula", "model", "family", "control", "cache")
  num <- fit[setdiff(names(fit), drop)]
  num$family <- if (!is.null(fit$family)) c(fit$family$family, fit$family$link)
  num$printed <- utils::capture.output(print(fit), print(summary(fit)))
  if (inherits(fit, "vemo")) {
    # the per-row values as the fit gives them, whether stored or made on
    # demand, named or not; where the call was made is not a result
    for (k in c("fitted.values", "linear.predictors", "y", "prior.weights", "offset")) num[[k]] <- unname(fit[[k]])
    num$caller <- num$row_names <- NULL
    num <- num[sort(names(num))]
  }
  num
}
run <- function(expr) tryCatch(suppressWarnings(keep(expr)), error = function(e) conditionMessage(e))

orth <- as.data.frame(nlme::Orthodont)
epil <- MASS::epil
bw <- as.data.frame(nlme::BodyWeight)
ohio <- geepack::ohio
px <- as.data.frame(nlme::Pixel)
set.seed(3)
shuf <- orth[sample(nrow(orth)), ]
px_shuf <- px[sample(nrow(px)), ]

res <- list(
  gee_orth_ind = run(vemo(distance ~ age + Sex, data = orth, id = Subject)),
  gee_orth_exch = run(vemo(distance ~ age + Sex, data = shuf, id = Subject, corstr = "exchangeable")),
  gee_orth_ar = run(vemo(distance ~ age + Sex, data = shuf, id = Subject, time = age, corstr = "markov")),
  gee_orth_mg = run(vemo(distance ~ age, data = orth, id = Subject, time = age, corstr = "markov-gaussian")),
  gee_orth_mq = run(vemo(distance ~ age, data = orth, id = Subject, time = age, corstr = "markov-quadratic")),
  gee_orth_un = run(vemo(distance ~ age + Sex, data = orth, id = Subject, time = age, corstr = "unstructured")),
  gee_orth_eq = run(vemo(distance ~ age + Sex, data = orth, id = Subject, corstr = "equicorrelation")),
  gee_orth_eqr = run(vemo(distance ~ age + Sex, data = orth, id = Subject, corstr = "equicorrelation-raw")),
  gee_epil_pois = run(vemo(y ~ lbase + trt + lage + V4, data = epil, id = subject, family = poisson,
                           corstr = "exchangeable")),
  gee_epil_off = run(vemo(y ~ trt + offset(lbase), data = epil, id = subject, family = poisson,
                          corstr = "exchangeable", offset = lage)),
  gee_epil_w = run(vemo(y ~ trt + lbase, data = epil, id = subject, family = poisson,
                        weights = rep(c(1, 2), length.out = nrow(epil)), subset = period != 3)),
  gee_ohio_bin = run(vemo(resp ~ age + smoke, data = ohio, id = id, family = binomial,
                          corstr = "exchangeable")),
  gee_ohio_ar = run(vemo(resp ~ age + smoke, data = ohio, id = id, time = age, family = binomial,
                         corstr = "markov")),
  gee_bw_gamma = run(vemo(weight ~ Time + Diet, data = bw, id = Rat, family = Gamma,
                          corstr = "exchangeable")),
  gee_orth_fix = run(vemo(distance ~ age, data = orth, id = "Subject", corstr = "exchangeable",
                          scale.fix = TRUE)),
  gau_cs = run(vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, time = age, method = "ML")),
  gau_dec = run(vemo_gaussian(distance ~ age + Sex, data = shuf, id = Subject, time = age,
                              correlation = "dec", method = "ML")),
  gau_bw_dec = run(vemo_gaussian(weight ~ Time * Diet, data = bw, id = Rat, time = Time,
                                 correlation = "dec", method = "ML")),
  gau_bw_cs = run(vemo_gaussian(weight ~ Time + Diet, data = bw, id = Rat, subset = Time < 50, method = "ML")),
  gau_ctl = run(vemo_gaussian(distance ~ age, data = orth, id = Subject, time = age,
                              correlation = "dec", control = list(theta_max = 3), method = "ML")),
  biv_px = run(vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side, time = day, method = "ML")),
  biv_px2 = run(vemo_bivariate(pixel ~ Side * day, data = px_shuf, id = Dog,
                               series = Side, time = day, method = "ML"))
)
saveRDS(res, out)
cat(sprintf("%d fits saved to %s\n", length(res), out))
