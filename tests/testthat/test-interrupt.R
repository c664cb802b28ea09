# An interrupt stops a long fit within a pass's time, in words, and the
# session goes on with the same numbers.  The fit runs in a forked child
# that the test interrupts as a user at the console would.

test_that("an interrupt stops a long engine fit and leaves the session sound", {
  skip_on_os("windows")
  skip_if(nzchar(Sys.getenv("VEMO_VALGRIND")), "too slow under valgrind")
  child <- function() {
    set.seed(2)
    k <- 20000
    id <- rep(seq_len(k), each = 4)
    x <- cbind(1, rnorm(4 * k))
    y <- drop(x %*% c(1, 0.5)) + rnorm(k)[id] + rnorm(4 * k)
    small <- function() vemo_engine_fit(x[1:400, ], y[1:400], id[1:400], corstr = 2L)$coefficients
    before <- small()
    writeLines("started", Sys.getenv("VEMO_FLAG"))
    t0 <- proc.time()[["elapsed"]]
    # a fit that would run for many minutes: a tolerance no pass can meet
    msg <- tryCatch({
      vemo_engine_fit(x, y, id, corstr = 2L, maxit = 1e6L, tol = 1e-300)
      "finished"
    }, error = function(e) conditionMessage(e), interrupt = function(e) "an R interrupt")
    list(msg = msg, stopped_at = proc.time()[["elapsed"]] - t0, same = identical(small(), before))
  }
  flag <- tempfile()
  Sys.setenv(VEMO_FLAG = flag)
  job <- parallel::mcparallel(child())
  for (i in 1:200) if (file.exists(flag)) break else Sys.sleep(0.05)
  expect_true(file.exists(flag))
  Sys.sleep(1)
  sent <- proc.time()[["elapsed"]]
  tools::pskill(job$pid, tools::SIGINT)
  res <- parallel::mccollect(job, wait = FALSE, timeout = 20)[[1]]
  waited <- proc.time()[["elapsed"]] - sent
  if (is.null(res)) tools::pskill(job$pid, tools::SIGKILL)
  expect_false(is.null(res))
  expect_match(res$msg, "^vemo_engine: interrupted( after pass [0-9]+)?$")
  expect_lt(waited, 3)
  expect_true(res$same)
  unlink(flag)
})
