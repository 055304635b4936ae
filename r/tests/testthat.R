library(testthat)
library(polychoric)
test_check("polychoric")
