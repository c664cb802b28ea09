# vemo(cluster = vemo_mpi_cluster()) under mpirun -np 4: the fit on three MPI
# workers, of the master's data and of data the workers read themselves
# (vemo_shards()), gives the in-memory fit's numbers to 1e-10 for every
# working correlation.  Skipped where MPI or Rmpi is not installed.

test_that("an MPI run with 4 processes gives the in-memory fit for every working correlation", {
  skip_on_cran()
  # looked for without loading it: Rmpi loaded here would start MPI in this
  # process, and an mpirun started from it would take itself for its child
  skip_if(!nzchar(system.file(package = "Rmpi")), "Rmpi is not installed")
  mpirun <- Sys.which("mpirun")
  skip_if(!nzchar(mpirun), "mpirun is not installed")
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(vemo))",
    "cl <- vemo_mpi_cluster()",
    "orth <- as.data.frame(nlme::Orthodont)",
    "files <- file.path(tempdir(), sprintf('orth%d.rds', 1:3))",
    "for (i in 1:3) saveRDS(orth[36 * (i - 1) + 1:36, ], files[i])",
    "sh <- vemo_shards(cl, files)",
    "res <- lapply(vemo:::gee_corstr$name, function(cs) {",
    "  f <- function(...) vemo(distance ~ age + Sex, id = Subject, time = age / 2, corstr = cs,",
    "                          R = if (cs == 'fixed') 0.5^abs(outer(1:4, 1:4, '-')), ...)",
    "  a <- f(data = orth); b <- f(data = orth, cluster = cl); s <- f(data = sh)",
    "  k <- c('coefficients', 'vcov_robust', 'vcov_naive', 'alpha', 'scale', 'criterion', 'quadform')",
    "  list(a = a[k], b = b[k], s = s[k], it = c(a$iterations, b$iterations, s$iterations))",
    "})",
    "names(res) <- vemo:::gee_corstr$name",
    "res$workers <- length(cl)",
    sprintf("saveRDS(res, '%s')", out),
    "parallel::stopCluster(cl)",
    "Rmpi::mpi.finalize()"), script)
  args <- c(if (identical(Sys.info()[["user"]], "root")) "--allow-run-as-root", "--oversubscribe",
            "-np", "4", file.path(R.home("bin"), "Rscript"), script)
  log <- suppressWarnings(system2(mpirun, args, stdout = TRUE, stderr = TRUE, timeout = 300))
  skip_if(!file.exists(out) && any(grepl("no.*(slots|network|btl)", log, ignore.case = TRUE)),
          "MPI cannot start processes here")
  expect_true(file.exists(out), label = paste(c("the MPI run's result", log), collapse = "\n"))
  res <- readRDS(out)
  expect_identical(res$workers, 3L)
  # the fit on the workers' data (vemo(cluster =)) and on their own files
  # (vemo_shards()), times age / 2 (ar1's lags of 2, 4, 6 years would leave
  # alpha's sign to rounding)
  for (cs in vemo:::gee_corstr$name) {
    r <- res[[cs]]
    expect_identical(r$it[2:3], r$it[c(1, 1)], label = cs)
    for (k in names(r$a)) for (w in c("b", "s"))
      expect_lt(max(abs(r[[w]][[k]] - r$a[[k]]) / pmax(1, abs(r$a[[k]]))), 1e-10,
                label = paste(cs, w, k))
  }
})
