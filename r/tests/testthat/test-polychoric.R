# The package against the command line (see helper-cli.R) on the same data.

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
  skip_without_cli()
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
  r <- polychoric(survey[, 1:3], jobs = 3, progress = FALSE, draws = TRUE)
  expect_identical(names(r$draws)[1:3], c(".chain", ".iteration", ".draw"))
  expect_equal(nrow(r$draws), 12000)
  for (k in seq_len(nrow(r$pairs))) {
    x <- sort(r$draws[[paste0(r$pairs$name_x[k], ":", r$pairs$name_y[k])]])
    expect_identical(Reduce(`+`, x, accumulate = FALSE) / 12000, r$pairs$mean[k])
  }
  expect_identical(as.matrix(r), r$mean)
  expect_output(print(r), "Polychoric correlations")
})

test_that("no draws are kept unless asked for; a file gets the command line's --draws", {
  r <- polychoric(survey[, 1:3], jobs = 2, progress = FALSE)
  expect_null(r$draws)
  expect_false("draws" %in% names(r))
  expect_error(polychoric(survey[, 1:3], progress = FALSE, draws = NA), "draws must be TRUE, FALSE or the name of a file")
  file <- tempfile(fileext = ".csv")
  w <- polychoric(survey[, 1:3], jobs = 2, progress = FALSE, draws = file)
  expect_null(w$draws)
  expect_identical(w$mean, r$mean)
  kept <- polychoric(survey[, 1:3], jobs = 1, progress = FALSE, draws = TRUE)$draws
  written <- read.csv(file, check.names = FALSE)
  expect_identical(names(written), names(kept))
  expect_identical(written[[4]], kept[[4]])
  skip_without_cli()
  csv <- tempfile(fileext = ".csv")
  write.csv(survey[, 1:3], csv, row.names = FALSE, na = "NA")
  cli_draws <- tempfile(fileext = ".csv")
  system2(cli, c("--quiet", "--draws", cli_draws, csv, tempfile(fileext = ".txt")))
  expect_identical(unname(tools::md5sum(file)), unname(tools::md5sum(cli_draws)))
})

test_that("the pairs have the command line's CSV columns and values, per-pair warnings included", {
  skip_without_cli()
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
  expect_error(polychoric(data.frame(a = c(1.5, 2), b = c(1, 2))), "variable a (1st): 1.5 is neither a whole number",
               fixed = TRUE)
  skip_without_cli()
  bad <- data.frame(a = c(1, 2, 1, 2), b = c(3, 3, 3, 3))
  c <- run_cli(bad)
  expect_equal(c$status, 2)
  message <- sub("^polychoric: [^:]*: ", "", c$err[length(c$err)])  # without the data file's name
  expect_error(polychoric(bad, progress = FALSE), message, fixed = TRUE)
})

test_that("columns = and drop = choose as --columns and --drop do", {
  expect_error(polychoric(survey, drop = "nosuch", progress = FALSE), "drop: no variable is named 'nosuch'", fixed = TRUE)
  r <- polychoric(survey, columns = c(4, names(survey)[2], names(survey)[1]), drop = 1, jobs = 2, progress = FALSE)
  expect_identical(colnames(r$mean), names(survey)[c(4, 2)])
  skip_without_cli()
  c <- run_cli(survey, "--columns", paste0("4,", names(survey)[2], ",", names(survey)[1]), "--drop", "1")
  expect_identical(r$mean, c$mean)
})

test_that("an interrupt at a progress point stops the run cleanly", {
  expect_error(polychoric:::run_polychoric(survey, 1L, NULL, FALSE, FALSE, 1L), "interrupted")
  again <- polychoric(survey[, 1:2], jobs = 1, progress = FALSE)
  expect_equal(dim(again$mean), c(2L, 2L))
})

test_that("jobs and seed are checked as the command line checks --jobs and --seed", {
  cases <- list(list("jobs", 0, "jobs: Value 0 not in range 1 to 4096"),
                list("jobs", -1, "jobs: Value -1 not in range 1 to 4096"),
                list("jobs", 2.5, "jobs: Value 2.5 not in range 1 to 4096"),
                list("jobs", 1e6, "jobs: Value 1000000 not in range 1 to 4096"),
                list("jobs", "a", "jobs: Value a not in range 1 to 4096"),
                list("jobs", NA, "jobs: Value NA not in range 1 to 4096"),
                list("jobs", c(1, 2), "jobs: Value 1 2 not in range 1 to 4096"),
                list("seed", -1, "seed: Value -1 not in range 0 to 4294967295"),
                list("seed", 4294967296, "seed: Value 4294967296 not in range 0 to 4294967295"),
                list("seed", 1.5, "seed: Value 1.5 not in range 0 to 4294967295"))
  for (case in cases) {
    args <- list(survey[, 1:2], progress = FALSE)
    args[[case[[1]]]] <- case[[2]]
    expect_error(do.call(polychoric, args), case[[3]], fixed = TRUE)
  }
  expect_equal(dim(polychoric(survey[, 1:2], jobs = 4096, seed = 4294967295, progress = FALSE)$mean), c(2L, 2L))
})

test_that("the result has psych's names and lavaan's pairwise counts", {
  r <- polychoric(survey, jobs = 2, progress = FALSE, draws = TRUE)
  expect_identical(r$rho, r$mean)
  expect_identical(r$n.obs, nrow(survey))
  # pairwise complete cases, counted independently of the engine
  present <- !is.na(as.matrix(survey))
  expect_identical(r$n, matrix(as.integer(crossprod(present)), 6, dimnames = dimnames(r$mean)))
  # the posterior sd is that of the pooled draws
  expect_equal(r$sd["q2", "q5"], sd(r$draws[["q2:q5"]]), tolerance = 1e-12)
  expect_identical(r$sd, t(r$sd))
  expect_identical(unname(diag(r$sd)), rep(0, 6))
  # thresholds: psych's tau on complete data is qnorm of the cumulative proportions
  complete <- na.omit(survey[, 1:3])
  expect_equal(polychoric(complete, jobs = 1, progress = FALSE)$tau,
               t(sapply(complete, function(v) qnorm(cumsum(table(v))[-5] / length(v)))), tolerance = 1e-12)
  uneven <- data.frame(a = c(1, 2, 3, 1, 2, 3, 1, 2), b = c(1, 2, 1, 2, 1, 2, 2, 1))
  tau <- polychoric(uneven, jobs = 1, progress = FALSE)$tau
  expect_identical(dimnames(tau), list(c("a", "b"), c("1", "2")))
  expect_true(is.na(tau["b", "2"]))
})

test_that("summary shows the widest intervals first, compactly", {
  r <- polychoric(survey, jobs = 2, progress = FALSE)
  s <- summary(r)
  expect_s3_class(s, "summary.polychoric")
  widths <- r$pairs$ci95_upper - r$pairs$ci95_lower
  expect_identical(s$pairs$ci_width[1], max(widths))
  expect_false(is.unsorted(-s$pairs$ci_width))
  shown <- capture.output(print(s, rows = 3))
  expect_match(shown[1], "15 pairs, 400 cases")
  expect_lt(length(shown), 10)
  expect_match(shown[length(shown)], "and 12 more")
})

test_that("psych::fa takes the matrix with psych attached after polychoric", {
  skip_if_not_installed("psych")
  skip_if_not_installed("psychTools")
  suppressPackageStartupMessages(library(psych))
  on.exit(detach("package:psych"), add = TRUE)
  items <- psychTools::bfi[, 1:10]  # agreeableness and conscientiousness
  r <- polychoric::polychoric(items, jobs = 2, progress = FALSE)
  f <- psych::fa(r$rho, nfactors = 2, n.obs = r$n.obs, rotate = "varimax")  # oblimin would need GPArotation
  expect_s3_class(f, "fa")
  expect_identical(f$n.obs, nrow(items))
})

test_that("every 32-bit value is a code, and names stay apart", {
  same <- data.frame(a = c(1, 2, 1, 2), b = c(1, 1, 2, 2), a = c(2, 1, 1, 2), check.names = FALSE)
  expect_error(polychoric(same, progress = FALSE), "two variables have the same name: 'a' (1st and 3rd)", fixed = TRUE)
  expect_error(polychoric(data.frame(a = c(1, -2147483649), b = c(1, 2))), "outside the 32-bit range")
  skip_without_cli()
  low <- survey[, 1:3]
  low[[1]] <- ifelse(low[[1]] == 1, -2147483648, low[[1]])  # the lowest category becomes -2^31
  # (the lowest code stands apart: a note, here expected)
  expect_identical(suppressWarnings(polychoric(low, jobs = 1, progress = FALSE))$mean, run_cli(low)$mean)
  expect_identical(unname(suppressWarnings(polychoric(low, jobs = 1, progress = FALSE))$mean),
                   unname(polychoric(survey[, 1:3], jobs = 1, progress = FALSE)$mean))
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
