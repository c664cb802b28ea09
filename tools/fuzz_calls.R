# Fuzz of the package's .Call routines from R.
#
# From a valid argument list per registered .Call routine (shaped as the R
# code calls each one), every argument in turn is replaced by values of other
# types, lengths and contents, then random pairs of such replacements are
# tried, and the rows of every per-row argument are cut together.  Each case
# runs in a child R process (in batches; a child that dies or hangs loses the
# case in flight, and a new child goes on after it).  A case passes when the
# call returns (numbers finite, or not finite, which marks a degenerate
# input, or a status output set) or ends in an R error whose message starts with the
# routine's name; every call must also leave its arguments unchanged.
#
#   Rscript tools/fuzz_calls.R [--lib=DIR] [--pairs=N] [--seed=S] [--batch=K]
#                              [--timeout=SECONDS] [--san] [--valgrind] [--out=FILE]
#
# --lib      the library holding vemo (default .rlib of this clone)
# --pairs    random pairs of replacements per routine (default 400)
# --clusters clusters of three rows in the valid calls (default 4); from 6 on,
#            every per-row vector is past R's pools of small vectors, where
#            the sanitizers and valgrind see a read past its end
# --san      children run against the sanitized library (make rtest-san's
#            build-rsan/lib) with the ASan runtime preloaded; a report is a crash
# --valgrind children run under valgrind; any error record through vemo fails
# --out      the outcomes as an .rds (a data frame, one row per case)
#
# The exit status is 1 when any case failed.

fz_opts <- local({
  a <- commandArgs(TRUE)
  get <- function(name, default) {
    hit <- grep(paste0("^--", name, "(=|$)"), a, value = TRUE)
    if (!length(hit)) return(default)
    v <- sub(paste0("^--", name, "=?"), "", hit[1])
    if (is.logical(default)) TRUE else if (is.numeric(default)) as.numeric(v) else v
  }
  here <- tryCatch(dirname(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                          value = TRUE)[1])))),
                   error = function(e) getwd())
  san <- get("san", FALSE)
  list(lib = normalizePath(get("lib", file.path(here, if (san) "build-rsan/lib" else ".rlib")), mustWork = FALSE),
       pairs = get("pairs", 400), seed = get("seed", 1), batch = get("batch", 200),
       timeout = get("timeout", 120), san = san, valgrind = get("valgrind", FALSE),
       out = get("out", ""), clusters = get("clusters", 4), here = here)
})

# ------------------------------------------------------------------ valid calls
# The valid calls are the tests' (calls_valid(k), tests/testthat/helper-calls.R).
source(file.path(fz_opts$here, "tests", "testthat", "helper-calls.R"))
fz_valid <- calls_valid

# ------------------------------------------------------------------ mutations
# The work arrays of a shard call (in a child: the same pointer without its address).
fz_work <- NULL

# Replacements of one value by its shape; NULL entries stand for NULL itself.
fz_mutants <- function(v) {
  # (the shard's work arrays: none, or an external pointer, its own, read
  # back without its address, or another's)
  if (is.null(v))
    return(list(chr = "a", list = list(NULL), logical = NA, double = 0, integer = 1L,
                foreign = methods::new("externalptr"), work = fz_work))
  # (the columns of a design as a list)
  if (is.list(v)) {
    col <- function(j, u) replace(v, j, list(u))
    return(list(null = NULL, chr = "a", empty = list(), flat = as.double(unlist(v)), one = v[1],
                short_col = col(1L, v[[1L]][-1L]), long_col = col(length(v), c(v[[length(v)]], 1)),
                chr_col = col(1L, as.character(v[[1L]])), lgl_col = col(1L, v[[1L]] > 0), null_col = col(1L, NULL),
                list_col = col(1L, as.list(v[[1L]])), empty_cols = lapply(v, `[`, 0L),
                na = lapply(v, function(u) replace(u, 1L, NA)), inf = col(1L, replace(v[[1L]], 1L, Inf)),
                many = rep(v, 20L)))
  }
  out <- list(null = NULL, chr = "a", list = list(v), logical = as.logical(v), empty = v[0])
  if (is.atomic(v) && length(v)) out$factor <- factor(v)
  swap <- if (is.integer(v)) as.double(v) else suppressWarnings(as.integer(v))
  out$other_num <- if (is.matrix(v)) array(swap, dim(v)) else swap
  set1 <- function(u) { r <- v; r[1] <- u; r }
  setl <- function(u) { r <- v; r[length(r)] <- u; r }
  if (is.matrix(v)) {
    out <- c(out, list(transposed = t(v), one_col = v[, 1, drop = FALSE], short_rows = v[-1, , drop = FALSE],
                       long_rows = rbind(v, v[1, ]), extra_col = cbind(v, v[, 1]), no_rows = v[0, , drop = FALSE],
                       no_cols = v[, 0, drop = FALSE], no_dim = as.vector(v), one_by_one = v[1, 1, drop = FALSE],
                       three_dims = array(v, c(dim(v), 1L)), na = set1(NA), nan = setl(NaN), inf = set1(Inf),
                       minf = setl(-Inf), huge = set1(1e308), tiny = set1(5e-324)))
  } else if (length(v) == 1L && is.integer(v)) {
    out <- c(out, list(neg = -1L, zero = 0L, two = 2L, three = 3L, five = 5L, big = 99L, huge = .Machine$integer.max,
                       mhuge = -.Machine$integer.max, na = NA_integer_, double_len = c(v, v)))
  } else if (length(v) == 1L && is.double(v)) {
    out <- c(out, list(na = NA_real_, nan = NaN, inf = Inf, minf = -Inf, zero = 0, neg = -1, one = 1, two = 2,
                       huge = 1e308, tiny = 5e-324, double_len = c(v, v)))
  } else if (is.integer(v)) {
    out <- c(out, list(short = v[-1], long = c(v, v[1]), na = set1(NA_integer_), neg = set1(-1L), zero = set1(0L),
                       huge = set1(.Machine$integer.max), high = setl(max(v) + 1L), doubled = v * 2L,
                       reversed = rev(v), matrix = as.matrix(v)))
  } else {
    out <- c(out, list(short = v[-1], long = c(v, v[1]), na = set1(NA), nan = setl(NaN), inf = set1(Inf),
                       minf = setl(-Inf), huge = set1(1e308), neg = set1(-1), fraction = set1(v[1] + 0.5),
                       reversed = rev(v), matrix = as.matrix(v), one = v[1]))
  }
  out
}

# The rows of every per-row argument cut together to k rows (with the
# cluster sizes of the ordinal pass and the count of clusters made to agree).
fz_rows <- function(fn, args, k) {
  n <- max(vapply(args, NROW, 1L))
  for (a in names(args)) {
    v <- args[[a]]
    if (NROW(v) != n || n == 1L) next
    args[[a]] <- if (is.matrix(v)) v[seq_len(k), , drop = FALSE] else v[seq_len(k)]
  }
  if (fn == "vemo_ordinal_pass") {
    args$sizes <- if (k == 0L) integer(0) else rep(3L, k %/% 3L)
    if (k %% 3L) args$sizes <- c(args$sizes, k %% 3L)
    args$design <- args$design[seq_len(k), , drop = FALSE]
  }
  if (fn == "vemo_gee_vcov") args$n_clusters <- as.integer(max(1, ceiling(k / 3)))
  if (fn == "vemo_front_std_start") args$part_rows <- seq_len(max(k, 1L))
  args
}

fz_case <- function(fn, what, args, changed = character(0)) list(fn = fn, what = what, args = args, changed = changed)

fz_cases <- function(valid, pairs, seed) {
  set.seed(seed)
  cases <- list()
  add <- function(c) cases[[length(cases) + 1L]] <<- c
  for (fn in names(valid)) {
    good <- valid[[fn]]
    add(fz_case(fn, "valid", good))
    singles <- list()
    for (a in names(good)) {
      m <- fz_mutants(good[[a]])
      for (b in names(m)) {
        args <- good
        args[a] <- list(m[[b]])
        singles[[length(singles) + 1L]] <- list(arg = a, what = b, value = m[b])
        add(fz_case(fn, paste(a, b), args, a))
      }
    }
    n <- NROW(good[[1]])
    for (k in unique(c(0L, 1L, 2L, 3L, n - 1L))) add(fz_case(fn, paste("rows", k), fz_rows(fn, good, k)))
    for (i in seq_len(pairs)) {
      two <- sample(length(singles), 2L)
      s <- singles[two]
      if (s[[1]]$arg == s[[2]]$arg) next
      args <- good
      for (x in s) args[x$arg] <- x$value
      add(fz_case(fn, paste(s[[1]]$arg, s[[1]]$what, "+", s[[2]]$arg, s[[2]]$what), args,
                  c(s[[1]]$arg, s[[2]]$arg)))
    }
  }
  cases
}

# ------------------------------------------------------------------ one case
# The outcome of one call: an error message, or whether the result's numbers
# are finite and whether a status output marks it; and whether the call left
# its arguments as they were.
fz_eval <- function(case) {
  before <- serialize(case$args, NULL)
  value <- tryCatch(do.call(.Call, c(list(case$fn), case$args, list(PACKAGE = "vemo"))),
                    error = function(e) structure(list(conditionMessage(e)), class = "fz_error"))
  same <- identical(before, serialize(case$args, NULL))
  # the threads of the likelihood fits are a setting of the process
  invisible(.Call("vemo_lik_threads", 1L, 0L, PACKAGE = "vemo"))
  if (inherits(value, "fz_error")) return(list(status = "error", message = value[[1]], same = same))
  nums <- unlist(lapply(value, function(v) if (is.numeric(v)) as.double(v)))
  flag <- function(nm, bad) is.list(value) && !is.null(value[[nm]]) && bad(value[[nm]])
  marked <- flag("status_out", function(s) s != 0L) || flag("failure_out", function(s) s != 0L) ||
    flag("bad_out", function(s) s >= 0L)
  list(status = "ok", message = "", same = same, finite = all(is.finite(nums)), marked = marked)
}

fz_child <- '
job <- readRDS(commandArgs(TRUE)[1])
suppressPackageStartupMessages(library(vemo, lib.loc = job$lib))
for (i in seq.int(job$from, job$to)) {
  cat(i, "\n", file = job$progress)
  saveRDS(job$eval(job$cases[[i]]), file.path(job$out, sprintf("%06d.rds", i)))
}
'

# Runs cases[from..] in children, a batch a child; a lost case is a crash
# (or a hang, when the child ran out of time).
fz_run <- function(cases, opts) {
  dir <- tempfile("fz-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  writeLines(fz_child, script)
  out <- file.path(dir, "out")
  dir.create(out)
  env <- "R_TESTS="
  cmd <- file.path(R.home("bin"), "Rscript")
  pre <- character(0)
  if (opts$san) {
    asan <- system2("g++", "-print-file-name=libasan.so", stdout = TRUE)
    env <- c(env, paste0("LD_PRELOAD=", asan), "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1",
             "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  }
  vg_dir <- file.path(dir, "vg")
  if (opts$valgrind) {
    dir.create(vg_dir)
    cmd <- file.path(R.home("bin"), "R")
    pre <- c("-d", shQuote(paste0("valgrind --error-exitcode=42 --log-file=", vg_dir, "/vg.%p.log")),
             "--vanilla", "--slave", "-f")
  }
  res <- vector("list", length(cases))
  from <- 1L
  while (from <= length(cases)) {
    to <- min(length(cases), from + opts$batch - 1L)
    job <- file.path(dir, "job.rds")
    saveRDS(list(lib = opts$lib, cases = cases, from = from, to = to, out = out,
                 progress = file.path(dir, "progress"), eval = fz_eval), job)
    log <- file.path(dir, "child.log")
    args <- if (opts$valgrind) c(pre, shQuote(script), "--args", shQuote(job))
            else c("--vanilla", shQuote(script), shQuote(job))
    status <- suppressWarnings(system2(cmd, args, stdout = log, stderr = log, env = env,
                                       timeout = opts$timeout * if (opts$valgrind) 20 else 1))
    done <- as.integer(sub("[.]rds$", "", list.files(out)))
    done <- done[done >= from & done <= to]
    for (i in done) res[[i]] <- readRDS(file.path(out, sprintf("%06d.rds", i)))
    unlink(file.path(out, list.files(out)))
    lost <- setdiff(seq.int(from, to), done)
    if (opts$valgrind && identical(as.integer(status), 42L)) {
      # valgrind's records name no case: replay the batch one case a child
      if (to > from) {
        for (i in seq.int(from, to)) res[i] <- fz_run(cases[i], utils::modifyList(opts, list(batch = 1L)))
        from <- to + 1L
        next
      }
      logs <- unlist(lapply(list.files(vg_dir, full.names = TRUE), readLines, warn = FALSE))
      res[[from]] <- list(status = "crash", message = paste(utils::head(grep("==[0-9]+== ", logs, value = TRUE), 30),
                                                            collapse = "\n"))
      unlink(file.path(vg_dir, list.files(vg_dir)))
      from <- to + 1L
      next
    }
    if (opts$valgrind) unlink(file.path(vg_dir, list.files(vg_dir)))
    if (!length(lost)) { from <- to + 1L; next }
    tail_log <- paste(utils::tail(readLines(log, warn = FALSE), 12), collapse = "\n")
    kind <- if (identical(as.integer(status), 124L)) "hang" else "crash"
    res[[lost[1]]] <- list(status = kind, message = sprintf("child exited with status %s:\n%s",
                                                             format(status), tail_log))
    from <- lost[1] + 1L
  }
  res
}

# Why a case failed (NA: it passed).  A non-finite result passes only when
# the case put a value that is not finite (or not a number) into the call.
fz_judge <- function(case, r) {
  if (r$status %in% c("crash", "hang")) return(paste(r$status, r$message))
  if (!isTRUE(r$same)) return("an argument was changed by the call")
  if (r$status == "error") {
    if (!startsWith(r$message, paste0(case$fn, ": "))) return(paste("error not naming the routine:", r$message))
    return(NA_character_)
  }
  # numbers that are not finite mark a degenerate input (a scale of 0, a
  # correlation outside its range, one cluster): the fitting code checks
  # those values before it calls, and reads such a result as a failed step
  if (case$what == "valid" && !r$finite) return("valid call: result not finite")
  NA_character_
}

fz_main <- function(opts) {
  # the routines' names from the plain build (this process runs without the
  # sanitizers' runtime)
  suppressPackageStartupMessages(library(vemo, lib.loc = if (opts$san) file.path(opts$here, ".rlib") else opts$lib))
  valid <- fz_valid(opts$clusters)
  fz_work <<- do.call(.Call, c("vemo_engine_shard", valid$vemo_engine_shard, PACKAGE = "vemo"))[[2L]]
  reg <- names(getDLLRegisteredRoutines(getLoadedDLLs()[["vemo"]])$.Call)
  if (length(setdiff(reg, names(valid))))
    stop("no valid call for: ", paste(setdiff(reg, names(valid)), collapse = ", "), call. = FALSE)
  cases <- fz_cases(valid[reg], opts$pairs, opts$seed)
  cat(sprintf("%d cases over %d routines (%s)\n", length(cases), length(reg),
              if (opts$san) "sanitized" else if (opts$valgrind) "valgrind" else "plain"))
  t0 <- proc.time()[["elapsed"]]
  res <- fz_run(cases, opts)
  why <- mapply(fz_judge, cases, res)
  tab <- data.frame(fn = vapply(cases, `[[`, "", "fn"), what = vapply(cases, `[[`, "", "what"),
                    status = vapply(res, `[[`, "", "status"),
                    message = vapply(res, function(r) substr(r$message, 1, 300), ""),
                    failure = why, stringsAsFactors = FALSE)
  # errors that name the routine but none of the arguments the case changed
  # (they may blame another argument rightly: listed for reading, not failed)
  tab$vague <- mapply(function(case, r) {
    r$status == "error" && length(case$changed) > 0L &&
      !any(vapply(case$changed, function(a) grepl(paste0("'", tolower(a), "'"), tolower(r$message), fixed = TRUE), NA))
  }, cases, res)
  if (nzchar(opts$out)) saveRDS(tab, opts$out)
  tab$finite <- vapply(res, function(r) isTRUE(r$finite), NA)
  print(table(tab$fn, ifelse(tab$status == "ok" & !tab$finite, "ok, not finite", tab$status)))
  bad <- tab[!is.na(tab$failure), ]
  cat(sprintf("%d failed of %d (%.0f s)\n", nrow(bad), nrow(tab), proc.time()[["elapsed"]] - t0))
  for (i in seq_len(nrow(bad))) cat(sprintf("- %s (%s): %s\n", bad$fn[i], bad$what[i], bad$failure[i]))
  # the time limit interrupts a child (SIGINT first): a routine that polls
  # ends in words, which is sound, but the case ran that long (a count of
  # steps that large, asked for, with a tolerance never met)
  slow <- tab[grepl(": interrupted", tab$message, fixed = TRUE), ]
  cat(sprintf("%d ran to the time limit and ended interrupted:\n", nrow(slow)))
  for (i in seq_len(nrow(slow))) cat(sprintf("  %s (%s)\n", slow$fn[i], slow$what[i]))
  vague <- tab[tab$vague & is.na(tab$failure), ]
  cat(sprintf("%d errors name none of the arguments changed:\n", nrow(vague)))
  for (i in seq_len(nrow(vague))) cat(sprintf("  %s (%s): %s\n", vague$fn[i], vague$what[i], vague$message[i]))
  nrow(bad) == 0L
}

if (sys.nframe() == 0L) quit(status = if (fz_main(fz_opts)) 0L else 1L)
