# A real analysis end to end with vemo: a marginal (GEE) model, Gaussian
# maximum likelihood with two correlation models, and a bivariate fit, with
# pictures of the fitted against the empirical correlations written to PNG.
library(vemo)
cat("vemo", as.character(utils::packageVersion("vemo")), "loaded\n")

if (!requireNamespace("nlme", quietly = TRUE))
  stop("the demo uses data sets of the nlme package; install it first")

# The pictures go to a new folder of their own inside $VEMO_DEMO_DIR, or
# inside R's session temporary directory when that is not set: the demo never
# writes over or removes a file it did not create.
base_dir <- Sys.getenv("VEMO_DEMO_DIR", tempdir())
dir.create(base_dir, showWarnings = FALSE, recursive = TRUE)
out_dir <- tempfile("vemo-demo-", tmpdir = base_dir)
dir.create(out_dir)
cat("pictures go to", out_dir, "\n")
rule <- function(title) cat("\n", strrep("=", 72), "\n", title, "\n", strrep("=", 72), "\n", sep = "")

# Dental growth: the distance from the pituitary to the pterygomaxillary
# fissure (mm) of 27 children at ages 8, 10, 12 and 14.
orth <- as.data.frame(nlme::Orthodont)

rule("1. Marginal model by estimating equations (exchangeable working correlation)")
if (exists("vemo", mode = "function")) {
  gee_fit <- vemo(distance ~ age + Sex, data = orth, id = Subject, time = age,
                  corstr = "exchangeable")
  print(summary(gee_fit))
} else {
  cat("vemo() is not available in this build; skipped\n")
}

rule("2. Gaussian maximum likelihood: compound symmetry and damped exponential")
cs_fit <- vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, time = age,
                        correlation = "cs", method = "ML")
print(summary(cs_fit))
dec_fit <- vemo_gaussian(distance ~ age + Sex, data = orth, id = Subject, time = age,
                         correlation = "dec", method = "ML")
print(summary(dec_fit))
cat("\nAIC of the two correlation models:\n")
print(AIC(cs_fit, dec_fit))

rule("3. Bivariate damped-exponential model: left and right lymph nodes of ten dogs")
px <- as.data.frame(nlme::Pixel)
biv_fit <- vemo_bivariate(pixel ~ day + I(day^2), data = px, id = Dog, series = Side,
                          time = day, method = "ML")
print(summary(biv_fit))

rule("4. Fitted against empirical correlations")
png_gauss <- file.path(out_dir, "orthodont-correlation.png")
grDevices::png(png_gauss, width = 1000, height = 450)
graphics::par(mfrow = c(1, 2))
plot(cs_fit, main = "Orthodont: compound symmetry")
plot(dec_fit, main = "Orthodont: damped exponential")
invisible(grDevices::dev.off())
cat("wrote", png_gauss, "\n")

png_biv <- file.path(out_dir, "pixel-correlation.png")
grDevices::png(png_biv, width = 1200, height = 420)
plot(biv_fit)
invisible(grDevices::dev.off())
cat("wrote", png_biv, "\n")

if (exists("gee_fit") && !is.null(utils::getS3method("plot", "vemo", optional = TRUE))) {
  png_gee <- file.path(out_dir, "orthodont-gee-correlation.png")
  grDevices::png(png_gee, width = 600, height = 450)
  plot(gee_fit)
  invisible(grDevices::dev.off())
  cat("wrote", png_gee, "\n")
}
