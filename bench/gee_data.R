# Synthetic clustered data shared by the benchmark scripts in this folder.
# Sourced by them; every generator takes a seed so runs are repeatable.

# Clusters of `size` rows; a logistic model with a random intercept:
#   logit P(y = 1) = -0.5 + 0.5 x1 + 0.5 x2 + b_i,  b_i ~ N(0, 1),
# x1 varying within clusters, x2 a cluster-level indicator.
bench_logistic_ri <- function(n_clusters, size = 4L, seed = 1L) {
  set.seed(seed)
  n <- n_clusters * size
  id <- rep(seq_len(n_clusters), each = size)
  b <- stats::rnorm(n_clusters)[id]
  x1 <- stats::rnorm(n)
  x2 <- rep(stats::rbinom(n_clusters, 1L, 0.5), each = size)
  eta <- -0.5 + 0.5 * x1 + 0.5 * x2 + b
  y <- stats::rbinom(n, 1L, stats::plogis(eta))
  data.frame(id = id, y = y, x1 = x1, x2 = x2)
}

# Gaussian clusters with a random intercept and times 0, 1, ..., size - 1:
# what the Gaussian likelihood and score wrappers take.
bench_gaussian_ri <- function(n_clusters, size = 4L, seed = 1L) {
  set.seed(seed)
  n <- n_clusters * size
  id <- rep(seq_len(n_clusters), each = size)
  x <- cbind(1, stats::rnorm(n), rep(stats::rbinom(n_clusters, 1L, 0.5), each = size))
  y <- drop(x %*% c(1, 0.5, -0.5)) + stats::rnorm(n_clusters)[id] + stats::rnorm(n)
  list(x = x, y = y, id = as.double(id), time = as.double(rep(seq_len(size) - 1L, n_clusters)))
}

# Bivariate clusters: m common times, the m rows of the first series then the
# m rows of the second (2m rows a cluster).
bench_bivariate <- function(n_clusters, m = 2L, seed = 1L) {
  set.seed(seed)
  rows <- 2L * m
  n <- n_clusters * rows
  id <- rep(seq_len(n_clusters), each = rows)
  series <- rep(rep(1:2, each = m), n_clusters)
  x <- cbind(as.double(series == 1L), as.double(series == 2L), stats::rnorm(n))
  b <- stats::rnorm(n_clusters)[id]
  y <- drop(x %*% c(1, -1, 0.5)) + b + stats::rnorm(n)
  time <- rep(rep(seq_len(m) - 1L, 2L), n_clusters)
  list(x = x, y = y, id = as.double(id), time = as.double(time))
}

