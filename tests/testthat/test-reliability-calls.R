# The internal .Call routines called by hand (.Call("name", ..., PACKAGE =
# "vemo")): every argument of the wrong type or length, and the codes,
# counts and flags out of range, end in an R error that names the routine
# and the argument; no call changes what it was handed.  The cases run in a
# child R process, so that a crash fails its row instead of ending the suite
# (under valgrind, VEMO_VALGRIND set, in this process).  The long random run
# of the same kind is tools/fuzz_calls.R.

rc_valid <- calls_valid(4L)  # helper-calls.R

# Rows: the routine, a label, the arguments, and the argument the error must
# name (NA: the call returns).
rc_row <- function(fn, what, args, arg) list(fn = fn, what = what, args = args, arg = arg)
# (replace(), not modifyList(): a list argument is replaced whole)
rc_with <- function(fn, ...) {
  new <- list(...)
  replace(rc_valid[[fn]], names(new), new)
}

# The replacements below that are valid calls: no offset, new work arrays,
# one column of one row.
rc_taken <- c("vemo_front_eta off NULL", "vemo_engine_shard work NULL", "vemo_front_columns cols list")

rc_rows <- local({
  rows <- list()
  for (fn in names(rc_valid)) {
    good <- rc_valid[[fn]]
    rows[[length(rows) + 1L]] <- rc_row(fn, "valid", good, NA)
    # every argument is checked for its type, whether the routine reads it
    # in this call or not
    for (a in names(good)) for (b in list(list("NULL", NULL), list("chr", "a"), list("list", list(1)))) {
      what <- paste(a, b[[1]])
      rows[[length(rows) + 1L]] <- rc_row(fn, what, replace(good, a, list(b[[2]])),
                                          if (paste(fn, what) %in% rc_taken) NA else a)
    }
  }
  big <- .Machine$integer.max
  eng <- "vemo_engine_blocks"
  more <- list(
    # the alpha output was allocated at any count (2^31 doubles: the process
    # was killed for its memory)
    rc_row(eng, "n_alpha_out huge", rc_with(eng, n_alpha_out = big), "n_alpha_out"),
    rc_row(eng, "n_alpha_out beyond the positions", rc_with(eng, n_alpha_out = 10L), "n_alpha_out"),
    rc_row(eng, "n_alpha_out of the unstructured estimate", rc_with(eng, corr_code = 6L, n_alpha_out = 9L), NA),
    # codes and counts refused by this routine's name and the argument's
    rc_row(eng, "family_code 0", rc_with(eng, family_code = 0L), "family_code"),
    rc_row(eng, "family_code NA", rc_with(eng, family_code = NA_integer_), "family_code"),
    rc_row(eng, "corr_code 12", rc_with(eng, corr_code = 12L), "corr_code"),
    rc_row(eng, "threads 0", rc_with(eng, threads = 0L), "threads"),
    rc_row(eng, "root_search 3", rc_with(eng, root_search = 3L), "root_search"),
    rc_row(eng, "fix_scale NA", rc_with(eng, fix_scale = NA_integer_), "fix_scale"),
    rc_row(eng, "alpha_start NaN", rc_with(eng, alpha_start = NaN), "alpha_start"),
    rc_row(eng, "design without dimensions", rc_with(eng, design = as.vector(rc_valid[[eng]]$design)), "design"),
    rc_row(eng, "response short", rc_with(eng, response = rc_valid[[eng]]$response[-1]), "response"),
    # an identifier that is not a number stood as a cluster of its own, and
    # the fit went on with the cluster it split
    rc_row(eng, "cluster_id NaN", rc_with(eng, cluster_id = replace(rc_valid[[eng]]$cluster_id, 2, NaN)),
           "cluster_id"),
    rc_row("vemo_gee_vcov", "cluster_id NA",
           rc_with("vemo_gee_vcov", cluster_id = replace(rc_valid$vemo_gee_vcov$cluster_id, 5, NA)), "cluster_id"),
    rc_row("vemo_reml_score", "id Inf", rc_with("vemo_reml_score", id = replace(rc_valid$vemo_reml_score$id, 2, Inf)),
           "id"),
    rc_row("vemo_visit_pass", "id NaN", rc_with("vemo_visit_pass", id = replace(rc_valid$vemo_visit_pass$id, 2, NaN)),
           "id"),
    rc_row("vemo_gee_vcov", "family_code 14", rc_with("vemo_gee_vcov", family_code = 14L), "family_code"),
    rc_row("vemo_gee_vcov", "want_pieces NA", rc_with("vemo_gee_vcov", want_pieces = NA_integer_), "want_pieces"),
    rc_row("vemo_gee_vcov", "n_clusters beyond the rows", rc_with("vemo_gee_vcov", n_clusters = 13L), "n_clusters"),
    # flags: the core took any value but 0 for true, or refused it unnamed
    rc_row("vemo_front_cross", "weighted 2", rc_with("vemo_front_cross", weighted = 2L), "weighted"),
    rc_row("vemo_front_irls", "has_cross 2", rc_with("vemo_front_irls", has_cross = 2L), "has_cross"),
    rc_row("vemo_front_irls", "many NA", rc_with("vemo_front_irls", many = NA_integer_), "many"),
    rc_row("vemo_front_std_start", "part_has_offset -1", rc_with("vemo_front_std_start", part_has_offset = -1L),
           "part_has_offset"),
    rc_row("vemo_front_std_start", "part_rows longer than the rows",
           rc_with("vemo_front_std_start", part_rows = seq_len(13L)), "part_rows"),
    rc_row("vemo_ordinal_pass", "want_jac NA", rc_with("vemo_ordinal_pass", want_jac = NA_integer_), "want_jac"),
    rc_row("vemo_ordinal_pass", "theta without thresholds", rc_with("vemo_ordinal_pass", theta = 0.1), "theta"),
    rc_row("vemo_ordinal_pass", "sizes beyond the rows", rc_with("vemo_ordinal_pass", sizes = 1:13), "sizes"),
    rc_row("vemo_visit_pass", "reml 2", rc_with("vemo_visit_pass", reml = 2L), "reml"),
    rc_row("vemo_visit_pass", "pos short", rc_with("vemo_visit_pass", pos = 0:10), "pos"),
    rc_row("vemo_reml_score", "model 3", rc_with("vemo_reml_score", model = 3L), "model"),
    rc_row("vemo_reml_score", "xwx not p x p", rc_with("vemo_reml_score", xwx = diag(3)), "xwx"),
    rc_row("vemo_reml_hess", "params of the other model", rc_with("vemo_reml_hess", params = c(0.5, 1)), "params"),
    # the front end's row steps: a NULL column was read for its length (an
    # error of R's that named nothing); the flags and counts by name
    rc_row("vemo_front_columns", "a NULL column", rc_with("vemo_front_columns", cols = list(NULL, 1:12)), "cols"),
    rc_row("vemo_front_columns", "columns of two lengths", rc_with("vemo_front_columns", cols = list(1:12, 1:11)),
           "cols"),
    rc_row("vemo_front_columns", "no column", rc_with("vemo_front_columns", cols = list()), "cols"),
    rc_row("vemo_front_columns", "intercept NA", rc_with("vemo_front_columns", intercept = NA), "intercept"),
    rc_row("vemo_front_divide", "over NA", rc_with("vemo_front_divide", over = NA), "over"),
    rc_row("vemo_front_divide", "c of two values", rc_with("vemo_front_divide", c = c(1, 2)), "c"),
    rc_row("vemo_front_runs", "threads 0", rc_with("vemo_front_runs", threads = 0L), "threads"),
    rc_row("vemo_front_gaps", "threads NA", rc_with("vemo_front_gaps", threads = NA_integer_), "threads"),
    rc_row("vemo_front_gaps", "time short", rc_with("vemo_front_gaps", time = 1:11 + 0), "time"),
    rc_row("vemo_front_eta", "Z without dimensions",
           rc_with("vemo_front_eta", Z = as.vector(rc_valid$vemo_front_eta$Z)), "Z"),
    rc_row("vemo_front_squares", "b short", rc_with("vemo_front_squares", b = 1), "b"),
    rc_row("vemo_front_resid", "Z of no rows", rc_with("vemo_front_resid", Z = matrix(0, 0, 2), y = double(0),
                                                       off = double(0)), "Z"),
    rc_row("vemo_front_range", "x empty", rc_with("vemo_front_range", x = double(0)), "x"),
    # the workers' shard: work arrays of another kind, counts NA
    rc_row("vemo_engine_shard", "work of another kind",
           rc_with("vemo_engine_shard", work = methods::new("externalptr")), "work"),
    rc_row("vemo_engine_shard", "op NA", rc_with("vemo_engine_shard", op = NA_integer_), "op"),
    rc_row("vemo_engine_shard", "n_out -1", rc_with("vemo_engine_shard", n_out = -1L), "n_out"),
    rc_row("vemo_bivariate_reml", "id NaN",
           rc_with("vemo_bivariate_reml", id = replace(rc_valid$vemo_bivariate_reml$id, 3, NaN)), "id"))
  # the work arrays of an earlier call, taken again (in the child: read back
  # without their address, and made anew)
  shard <- rc_valid$vemo_engine_shard
  work <- do.call(.Call, c("vemo_engine_shard", shard, PACKAGE = "vemo"))[[2L]]
  more[[length(more) + 1L]] <- rc_row("vemo_engine_shard", "work of an earlier call",
                                      replace(shard, "work", list(work)), NA)
  c(rows, more)
})

# One call's outcome: an error message, or whether its numbers are finite;
# and whether the call left its arguments as they were.
rc_eval <- function(row) {
  before <- serialize(row$args, NULL)
  value <- tryCatch(do.call(.Call, c(list(row$fn), row$args, list(PACKAGE = "vemo"))),
                    error = function(e) structure(conditionMessage(e), class = "rc_error"))
  same <- identical(before, serialize(row$args, NULL))
  invisible(.Call("vemo_lik_threads", 1L, 0L, PACKAGE = "vemo"))
  if (inherits(value, "rc_error")) return(list(status = "error", message = unclass(value), same = same))
  nums <- unlist(lapply(value, function(v) if (is.numeric(v)) as.double(v)))
  list(status = "ok", message = "", same = same, finite = all(is.finite(nums)))
}

rc_run <- function(rows) {
  if (nzchar(Sys.getenv("VEMO_VALGRIND"))) return(lapply(rows, rc_eval))
  dir <- tempfile("rc-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  writeLines(c("job <- readRDS(commandArgs(TRUE)[1])",
               "suppressPackageStartupMessages(library(vemo, lib.loc = job$lib))",
               "for (i in seq_along(job$rows)) {",
               "  saveRDS(job$eval(job$rows[[i]]), file.path(job$out, sprintf('%04d.rds', i)))",
               "}"), script)
  res <- vector("list", length(rows))
  from <- 1L
  while (from <= length(rows)) {
    job <- file.path(dir, "job.rds")
    out <- file.path(dir, paste0("out", from))
    dir.create(out)
    saveRDS(list(lib = dirname(find.package("vemo")), rows = rows[from:length(rows)], out = out, eval = rc_eval),
            job)
    status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script),
                                       shQuote(job)), stdout = FALSE, stderr = FALSE, env = "R_TESTS=",
                                       timeout = 300))
    done <- as.integer(sub("[.]rds$", "", list.files(out)))
    for (i in done) res[[from + i - 1L]] <- readRDS(file.path(out, sprintf("%04d.rds", i)))
    lost <- from + length(done)
    if (lost > length(rows)) break
    res[[lost]] <- list(status = "crash", message = sprintf("child exited with status %s", format(status)))
    from <- lost + 1L
  }
  res
}

rc_results <- rc_run(rc_rows)

test_that("every registered .Call routine has a valid call here, which returns finite numbers", {
  reg <- names(getDLLRegisteredRoutines(getLoadedDLLs()[["vemo"]])$.Call)
  expect_setequal(reg, names(rc_valid))
  for (i in which(vapply(rc_rows, function(r) r$what == "valid", NA))) {
    r <- rc_results[[i]]
    expect(identical(r$status, "ok") && isTRUE(r$finite),
           sprintf("%s: the valid call gave %s %s", rc_rows[[i]]$fn, r$status, r$message))
  }
})

for (fn in names(rc_valid)) {
  test_that(sprintf("bad arguments of %s end in an error naming it and the argument", fn), {
    for (i in which(vapply(rc_rows, `[[`, "", "fn") == fn)) {
      row <- rc_rows[[i]]
      r <- rc_results[[i]]
      label <- sprintf("%s (%s)", fn, row$what)
      expect(!is.null(r) && r$status != "crash", paste(label, "crashed"))
      if (is.null(r) || r$status == "crash") next
      expect(isTRUE(r$same), paste(label, "changed an argument it was handed"))
      if (is.na(row$arg)) {
        expect(r$status == "ok", sprintf("%s: %s", label, r$message))
      } else {
        named <- r$status == "error" && startsWith(r$message, paste0(fn, ": ")) &&
          grepl(sprintf("'%s'", tolower(row$arg)), tolower(r$message), fixed = TRUE)
        expect(named, sprintf("%s: wanted an error naming '%s', got %s %s", label, row$arg, r$status, r$message))
      }
    }
  })
}
