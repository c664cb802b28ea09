# The worked numbers of the test "theta above 2 is refused where the damped
# exponential is not positive definite" (test-front-gaussian.R): times
# (0, 1, 2), gamma = 0.95, theta = 6, correlation gamma^(lag^theta).
#
# Run with base R only:
#   Rscript tests/testthat/reference/dec-not-positive-definite.R
# It prints the lag-2 correlation (0.0375 in the comment), the determinant
# by the closed form and by det() (about -0.74), and, for contrast, the
# determinants at theta = 2 and at gamma = 0.3, theta = 6 (both positive).

dec <- function(gamma, theta, t = 0:2) {
  r <- gamma^(abs(outer(t, t, "-"))^theta)
  diag(r) <- 1
  r
}
a <- 0.95
b <- a^(2^6)
cat(sprintf("0.95^64 = %.4f\n", b))
cat(sprintf("1 + 2 a^2 b - 2 a^2 - b^2 = %.4f, det() = %.4f\n",
            1 + 2 * a^2 * b - 2 * a^2 - b^2, det(dec(0.95, 6))))
cat(sprintf("det at (0.95, 2) = %.4f, at (0.3, 6) = %.4f\n", det(dec(0.95, 2)), det(dec(0.3, 6))))
