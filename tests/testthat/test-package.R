test_that("the compiled core is loaded with registered routines only", {
  dll <- getLoadedDLLs()[["vemo"]]
  expect_false(is.null(dll))
  info <- getDLLRegisteredRoutines(dll)
  expect_true(is.list(info$.C))
  for (r in info$.C) expect_gt(r$numParameters, 0L)
  # the front end's and the model code's own routines: .Call only, each with its count
  own <- c("vemo_engine_blocks", "vemo_engine_shard", "vemo_gee_vcov", "vemo_front_cross", "vemo_front_std",
           "vemo_front_irls", "vemo_front_refine", "vemo_front_std_start", "vemo_lik_threads", "vemo_reml_score", "vemo_reml_hess",
           "vemo_visit_pass", "vemo_ordinal_pass", "vemo_bivariate_reml")
  expect_true(all(own %in% names(info$.Call)))
  expect_false(any(own %in% names(info$.C)))
  for (r in info$.Call) expect_gt(r$numParameters, 0L)
  expect_identical(info$.Call[["vemo_engine_blocks"]]$numParameters, 24L)
})
