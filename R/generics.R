# Generics of the package, with methods for the fits of R/vemo_methods.R,
# R/vemo_gaussian.R and R/vemo_bivariate.R.

# Estimates and standard errors of the covariance parameters of a fit.
covpar <- function(object, ...) UseMethod("covpar")

# The quasi-likelihood information criterion of estimating-equations fits.
QIC <- function(object, ...) UseMethod("QIC")
