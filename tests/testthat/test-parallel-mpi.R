# vemo(cluster = vemo_mpi_cluster()) under mpirun -np 4: the fit on three MPI
# workers gives the in-memory fit's numbers to 1e-10 for every working
# correlation.  Skipped where MPI or Rmpi is not installed.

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
    "res <- lapply(vemo:::gee_corstr$name, function(cs) {",
    "  f <- function(...) vemo(distance ~ age + Sex, data = orth, id = Subject, time = age,",
    "                          corstr = cs, ...)",
    "  a <- f(); b <- f(cluster = cl)",
    "  k <- c('coefficients', 'vcov_robust', 'vcov_naive', 'alpha', 'scale', 'criterion', 'quadform')",
    "  list(a = a[k], b = b[k], it = c(a$iterations, b$iterations))",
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
  for (cs in vemo:::gee_corstr$name) {
    r <- res[[cs]]
    expect_identical(r$it[2], r$it[1], label = cs)
    for (k in names(r$a))
      expect_lt(max(abs(r$b[[k]] - r$a[[k]]) / pmax(1, abs(r$a[[k]]))), 1e-10,
                label = paste(cs, k))
  }
})
