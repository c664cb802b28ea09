# A real analysis end to end with vemo.
library(vemo)
cat("vemo", as.character(utils::packageVersion("vemo")), "loaded\n")
