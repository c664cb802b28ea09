test_that("the compiled core is loaded with registered routines only", {
  dll <- getLoadedDLLs()[["vemo"]]
  expect_false(is.null(dll))
  info <- getDLLRegisteredRoutines(dll)
  expect_true(is.list(info$.C))
  for (r in info$.C) expect_gt(r$numParameters, 0L)
})
