library(testthat)
library(vemo)
test_check("vemo")
