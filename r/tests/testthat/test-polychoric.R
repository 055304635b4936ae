# The package against the command line (POLYCHORIC_CLI) on the same data.
cli <- Sys.getenv("POLYCHORIC_CLI", "polychoric")

run_cli <- function(df, ...) {
  csv <- tempfile(fileext = ".csv")
  write.csv(df, csv, row.names = FALSE, na = "NA")
  matrix <- tempfile(fileext = ".csv")
  report <- tempfile(fileext = ".txt")
  err <- suppressWarnings(system2(cli, c("--quiet", "--matrix", matrix, ..., csv, report), stdout = TRUE, stderr = TRUE))
  list(status = attr(err, "status"), err = err,
       mean = if (file.exists(matrix)) as.matrix(read.csv(matrix, row.names = 1, check.names = FALSE)) else NULL)
}

test_that("the matrix of means is the command line's to the last bit, NA included", {
  data(survey)
  r <- polychoric(survey, jobs = 2, progress = FALSE)
  c <- run_cli(survey)
  expect_identical(dimnames(r$mean), dimnames(c$mean))
  expect_identical(r$mean, c$mean)
  expect_identical(r$pairs$n, as.integer(colSums(!is.na(survey[, r$pairs$name_x]) & !is.na(survey[, r$pairs$name_y]))))
  s <- polychoric(survey, jobs = 1, seed = 5, progress = FALSE)
  expect_identical(s$mean, run_cli(survey, "--seed", "5")$mean)
  expect_false(identical(s$mean, r$mean))
})

test_that("the draws give the pairs' means, summed as the report sums", {
  r <- polychoric(survey[, 1:3], jobs = 3, progress = FALSE)
  expect_identical(names(r$draws)[1:3], c(".chain", ".iteration", ".draw"))
  expect_equal(nrow(r$draws), 12000)
  for (k in seq_len(nrow(r$pairs))) {
    x <- sort(r$draws[[paste0(r$pairs$name_x[k], ":", r$pairs$name_y[k])]])
    expect_identical(Reduce(`+`, x, accumulate = FALSE) / 12000, r$pairs$mean[k])
  }
  expect_identical(as.matrix(r), r$mean)
  expect_identical(summary(r), r$pairs)
  expect_output(print(r), "Polychoric correlations")
})

test_that("the pairs have the command line's CSV columns and values, per-pair warnings included", {
  csv <- tempfile(fileext = ".csv")
  out <- tempfile(fileext = ".csv")
  write.csv(survey, csv, row.names = FALSE, na = "NA")
  system2(cli, c("--quiet", "--csv", out, csv, tempfile(fileext = ".txt")))
  expected <- read.csv(out, check.names = FALSE, na.strings = "NA", colClasses = c(warnings = "character"))
  r <- polychoric(survey, jobs = 2, progress = FALSE)
  expect_identical(names(r$pairs), names(expected))
  for (column in c("x", "y", "n", "adaptive_chains")) expect_identical(r$pairs[[column]], expected[[column]])
  for (column in c("mean", "ci95_upper", "acceptance_3", "mle_se")) expect_identical(r$pairs[[column]], expected[[column]])
  expect_identical(r$pairs$warning, as.logical(expected$warning))
  expect_identical(r$pairs$warnings, expected$warnings)
})

test_that("ordered factors are their codes, and bad data gets the command line's message", {
  f <- as.data.frame(lapply(survey[, 1:2], function(v) factor(v, levels = 1:5, ordered = TRUE)))
  expect_identical(polychoric(f, jobs = 1, progress = FALSE)$mean, polychoric(survey[, 1:2], jobs = 1, progress = FALSE)$mean)
  bad <- data.frame(a = c(1, 2, 1, 2), b = c(3, 3, 3, 3))
  c <- run_cli(bad)
  expect_equal(c$status, 2)
  message <- sub("^polychoric: [^:]*: ", "", c$err[length(c$err)])  # without the data file's name
  expect_error(polychoric(bad, progress = FALSE), message, fixed = TRUE)
  expect_error(polychoric(data.frame(a = c(1.5, 2), b = c(1, 2))), "neither a whole number")
})

test_that("an interrupt at a progress point stops the run cleanly", {
  expect_error(polychoric:::run_polychoric(survey, 1L, NULL, FALSE, FALSE, 1L), "interrupted")
  again <- polychoric(survey[, 1:2], jobs = 1, progress = FALSE)
  expect_equal(dim(again$mean), c(2L, 2L))
})

test_that("every 32-bit value is a code, and names stay apart", {
  low <- survey[, 1:3]
  low[[1]] <- ifelse(low[[1]] == 1, -2147483648, low[[1]])  # the lowest category becomes -2^31
  expect_identical(polychoric(low, jobs = 1, progress = FALSE)$mean, run_cli(low)$mean)
  expect_identical(unname(polychoric(low, jobs = 1, progress = FALSE)$mean),
                   unname(polychoric(survey[, 1:3], jobs = 1, progress = FALSE)$mean))
  expect_error(polychoric(data.frame(a = c(1, -2147483649), b = c(1, 2))), "outside the 32-bit range")
  same <- data.frame(a = c(1, 2, 1, 2), b = c(1, 1, 2, 2), a = c(2, 1, 1, 2), check.names = FALSE)
  expect_error(polychoric(same, progress = FALSE), "two variables have the same name: 'a' (1st and 3rd)", fixed = TRUE)
  expect_equal(run_cli(same)$status, 2)
})

test_that("a run too large for memory is refused before it starts", {
  wide <- as.data.frame(outer(1:4, 1:10000, function(k, j) (k + j) %% 2 + 1))  # 49,995,000 pairs
  expect_error(polychoric(wide, jobs = 2, progress = FALSE), "the estimation of 49,995,000 pairs would need about")
})

test_that("the default jobs are the processors this process may use", {
  skip_if(Sys.which("taskset") == "")
  # A child R bound to one processor, as taskset or a batch scheduler binds it.
  allowed <- grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE)
  first <- sub("[-,].*", "", sub("^Cpus_allowed_list:[[:space:]]*", "", allowed))
  out <- system2("taskset", c("-c", first, file.path(R.home("bin"), "Rscript"), "-e",
                              shQuote("cat(polychoric:::.usable_cpus())")), stdout = TRUE)
  expect_equal(as.integer(out), 1L)
  expect_true(polychoric:::.usable_cpus() >= 1L)
})
