# Shared by start_cost.R and start_free.R: the command line's --name=a,b
# values, and the sweep's data, sweep_data() read from sweep.R itself so that
# the cells stay the sweep's.  `here` (the scripts' folder) is the caller's.
arg <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(TRUE), value = TRUE)
  if (length(a)) strsplit(sub(paste0("^--", name, "="), "", a[1L]), ",")[[1L]] else default
}
local({
  src <- readLines(file.path(here, "sweep.R"))
  eval(parse(text = src[grep("^sweep_data <- function", src):(grep("^# The peers' name", src) - 1L)]),
       envir = globalenv())
})
