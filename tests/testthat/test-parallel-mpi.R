# MPI clusters under mpirun, through snow: vemo_mpi_cluster() under
# mpirun -np 4, snow's RMPISNOW under mpirun -np 4 and
# snow::makeMPIcluster(3) spawned from one process give the
# in-memory fit's numbers to 1e-10, of the master's data (vemo(cluster =))
# and of data the workers read themselves (vemo_shards()); a busy MPI worker
# runs into worker_timeout like a socket worker.  And a socket cluster of
# snow's.  Skipped where MPI, Rmpi or snow is not installed.

mpi_skip <- function() {
  skip_on_cran()
  # looked for without loading it: Rmpi loaded here would start MPI in this
  # process, and an mpirun started from it would take itself for its child
  skip_if(!nzchar(system.file(package = "Rmpi")), "Rmpi is not installed")
  skip_if(!nzchar(system.file(package = "snow")), "snow is not installed")
  mpirun <- Sys.which("mpirun")
  skip_if(!nzchar(mpirun), "mpirun is not installed")
  mpirun
}

# The script's lines run by mpirun with np processes (np NULL: one process
# of its own, which MPI starts as a singleton), by Rscript or by snow's
# RMPISNOW (rmpisnow TRUE); its saved result.  The workers find vemo through
# an absolute R_LIBS.
mpi_run <- function(mpirun, np, lines, rmpisnow = FALSE) {
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(vemo))", sprintf("out <- '%s'", out), lines), script)
  libs <- paste(normalizePath(.libPaths(), mustWork = FALSE), collapse = ":")
  run <- if (rmpisnow) c(file.path(system.file(package = "snow"), "RMPISNOW"), "--no-echo", "-f", script)
         else c(file.path(R.home("bin"), "Rscript"), script)
  cmd <- if (is.null(np)) run[1L] else mpirun
  args <- c(if (!is.null(np)) c(if (identical(Sys.info()[["user"]], "root")) "--allow-run-as-root",
                                "--oversubscribe", "-x", "R_LIBS", "-np", np, run[1L]), run[-1L])
  log <- mpi_with_env(c(R_LIBS = libs), suppressWarnings(system2(cmd, args, stdout = TRUE, stderr = TRUE,
                                                                timeout = 240)))
  skip_if(!file.exists(out) && any(grepl("no.*(slots|network|btl)", log, ignore.case = TRUE)),
          "MPI cannot start processes here")
  expect_true(file.exists(out), label = paste(c("the MPI run's result", log), collapse = "\n"))
  readRDS(out)
}

mpi_with_env <- function(vars, code) {
  old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
  on.exit(for (k in names(vars)) if (is.na(old[[k]])) Sys.unsetenv(k) else do.call(Sys.setenv, as.list(old[k])))
  do.call(Sys.setenv, as.list(vars))
  code
}

# Every working correlation fitted in memory, on the cluster cl and on its
# workers' own files (the lines leave the result in res).
mpi_fit_lines <- c(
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
  "res$class <- class(cl)")

# the fit on the workers' data (vemo(cluster =)) and on their own files
# (vemo_shards()), times age / 2 (ar1's lags of 2, 4, 6 years would leave
# alpha's sign to rounding)
mpi_expect_fits <- function(res, what) {
  expect_identical(res$workers, 3L, label = what)
  for (cs in vemo:::gee_corstr$name) {
    r <- res[[cs]]
    expect_identical(r$it[2:3], r$it[c(1, 1)], label = paste(what, cs))
    for (k in names(r$a)) for (w in c("b", "s"))
      expect_lt(max(abs(r[[w]][[k]] - r$a[[k]]) / pmax(1, abs(r$a[[k]]))), 1e-10,
                label = paste(what, cs, w, k))
  }
}

test_that("vemo_mpi_cluster() under mpirun -np 4 gives the in-memory fit, waits with a limit, and stops", {
  mpirun <- mpi_skip()
  res <- mpi_run(mpirun, 4L, c(
    "cl <- vemo_mpi_cluster()",
    mpi_fit_lines,
    "res$ranks <- unlist(snow::clusterCall(cl, Rmpi::mpi.comm.rank, 0L))",
    "again <- vemo_mpi_cluster()",
    "res$again <- identical(unclass(again), unclass(cl))",
    # worker 2 busy for 3 seconds with a call whose reply nobody reads
    "f <- function(...) vemo(distance ~ age + Sex, data = orth, id = Subject, corstr = 'ar1', ...)",
    "a <- f()",
    "snow::sendCall(cl[[2]], Sys.sleep, list(3))",
    "t0 <- Sys.time()",
    "res$late <- tryCatch(f(cluster = cl, control = vemo_control(worker_timeout = 1)),",
    "                     error = conditionMessage)",
    "res$waited <- as.numeric(difftime(Sys.time(), t0, units = 'secs'))",
    "b <- f(cluster = cl)",
    "res$after <- max(abs(coef(b) - coef(a)))",
    "res$left <- unlist(snow::clusterCall(cl, function() length(ls(vemo:::gee_par_state))))",
    # as scripts written for vemo_mpi_cluster()'s earlier clusters do
    "res$stopped <- tryCatch({parallel::stopCluster(cl); is.null(snow::getMPIcluster())},",
    "                        error = conditionMessage)",
    "saveRDS(res, out)",
    "Rmpi::mpi.finalize()"))
  mpi_expect_fits(res, "vemo_mpi_cluster")
  expect_identical(res$class, c("vemo_mpi_cluster", "MPIcluster", "cluster"))
  expect_equal(res$ranks, 1:3)
  expect_true(res$again)
  expect_match(res$late, paste0("^vemo: worker 2 of the cluster( \\(.*, pid [0-9]+\\))? has not answered within 1 ",
                                "seconds \\(vemo_control\\(worker_timeout = \\)\\)"))
  expect_lt(res$waited, 2.9)
  # the late reply is read and dropped, and nothing of the fits is left on the workers
  expect_lt(res$after, 1e-10)
  expect_identical(res$left, c(0L, 0L, 0L))
  expect_true(res$stopped)
})

test_that("snow::makeMPIcluster(3) spawned from one process gives the in-memory fit", {
  mpirun <- mpi_skip()
  res <- mpi_run(mpirun, NULL, c(
    "cl <- snow::makeMPIcluster(3)",
    mpi_fit_lines,
    "saveRDS(res, out)",
    # snow::stopCluster() of a spawned cluster waits in MPI_Comm_disconnect
    # for ever with some Open MPI builds (and the spawned workers do after
    # DONE, which keeps an mpirun from ending): the workers are told to end,
    # and the singleton's end takes them down
    "for (node in cl) snow::stopNode(node)",
    "Rmpi::mpi.finalize()"))
  mpi_expect_fits(res, "snow::makeMPIcluster")
  expect_identical(res$class, c("spawnedMPIcluster", "MPIcluster", "cluster"))
})

test_that("snow's RMPISNOW under mpirun -np 4 gives the in-memory fit", {
  mpirun <- mpi_skip()
  # rank 0 runs the script with the cluster snow made at its start; snow
  # stops it when R ends
  res <- mpi_run(mpirun, 4L, c("cl <- snow::getMPIcluster()", mpi_fit_lines, "saveRDS(res, out)"),
                 rmpisnow = TRUE)
  mpi_expect_fits(res, "RMPISNOW")
  expect_identical(res$class, c("MPIcluster", "cluster"))
})

test_that("a socket cluster of snow's gives the in-memory fit", {
  skip_on_cran()
  skip_if_not_installed("snow")
  libs <- paste(normalizePath(.libPaths(), mustWork = FALSE), collapse = ":")
  cl <- mpi_with_env(c(R_LIBS = libs), snow::makeSOCKcluster(rep("localhost", 2L)))
  on.exit(snow::stopCluster(cl))
  orth <- as.data.frame(nlme::Orthodont)
  files <- file.path(tempdir(), sprintf("orth_snow%d.rds", 1:2))
  on.exit(unlink(files), add = TRUE)
  saveRDS(orth[1:52, ], files[1]); saveRDS(orth[53:108, ], files[2])  # 13 and 14 subjects
  f <- function(...) vemo(distance ~ age + Sex, id = Subject, corstr = "exchangeable", ...)
  a <- f(data = orth)
  for (b in list(f(data = orth, cluster = cl), f(data = vemo_shards(cl, files)))) {
    expect_lt(max(abs(coef(b) - coef(a))), 1e-10)
    expect_lt(max(abs(b$vcov_robust - a$vcov_robust)), 1e-10)
  }
})
