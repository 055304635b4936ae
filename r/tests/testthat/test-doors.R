# One rule for every door: a data frame given to polychoric() and the same
# data given to the command line as a file (CSV, or SPSS through haven) give
# the same matrix to the last bit and the same notes.

# The command line on a file: the matrix of means and its notes on the data
# (without the file's name).
cli_on_file <- function(file, ...) {
  matrix <- tempfile(fileext = ".csv")
  err <- suppressWarnings(system2(cli, c("--matrix", matrix, ..., file, tempfile(fileext = ".txt")),
                                  stdout = TRUE, stderr = TRUE))
  notes <- unique(sub("^polychoric: note: [^:]*: ", "", grep("^polychoric: note: ", err, value = TRUE)))
  list(status = attr(err, "status"), err = err, notes = notes,
       mean = if (file.exists(matrix)) as.matrix(read.csv(matrix, row.names = 1, check.names = FALSE)) else NULL)
}

# R's notes on how the data were read, spelled as the command line's options.
reading_notes <- function(warnings) {
  w <- grep("stands apart|distinct codes|mixes TRUE", warnings, value = TRUE)
  w <- gsub("missing = (-?[0-9]+)", "--missing \\1", w)
  gsub('drop = "([^"]*)"', "--drop \\1", w)
}

# 200 cases of four items coded 1..4, from one factor (fixed seed).
items <- local({
  set.seed(7)
  f <- rnorm(200)
  as.data.frame(lapply(1:4, function(j) as.numeric(cut(0.7 * f + rnorm(200, sd = 0.7), c(-Inf, -0.8, 0, 0.8, Inf)))),
                col.names = paste0("q", 1:4))
})

test_that("the same data through every door: the command line's matrix and notes", {
  skip_without_cli()
  with_99 <- items
  with_99$q2[c(3, 50, 90)] <- -99
  with_text <- cbind(items, note = rep(c("fine", "a, b", "2024-03-01"), length.out = 200))
  logical_items <- items
  logical_items$q4 <- logical_items$q4 > 2
  cases <- list(
    list(what = "undeclared -99: the stand-apart note", data = with_99),
    list(what = "missing = -99 as --missing -99", data = with_99, r = list(missing = -99), cli = c("--missing", "-99")),
    list(what = "a text column left out", data = with_text, r = list(drop = "note"), cli = c("--drop", "note")),
    list(what = "a logical column as TRUE/FALSE", data = logical_items))
  for (case in cases) {
    csv <- tempfile(fileext = ".csv")
    write.csv(case$data, csv, row.names = FALSE, na = "")
    c <- do.call(cli_on_file, c(list(csv), as.list(case$cli)))
    r <- withCallingHandlers(do.call(polychoric, c(list(case$data, jobs = 2, progress = FALSE), case$r)),
                             polychoric_warning = function(w) invokeRestart("muffleWarning"))
    expect_identical(r$mean, c$mean, label = case$what)
    expect_identical(reading_notes(r$warnings), c$notes, label = case$what)
  }
  # "." and "" in a file: read.csv makes the columns text; read as the file is, with a note.
  dotted <- items
  dotted[c(5, 9), "q1"] <- NA
  csv <- tempfile(fileext = ".csv")
  write.csv(dotted, csv, row.names = FALSE, na = ".")
  as_read <- read.csv(csv)
  expect_type(as_read$q1, "character")
  r <- suppressWarnings(polychoric(as_read, jobs = 2, progress = FALSE))
  expect_identical(r$mean, cli_on_file(csv)$mean)
  expect_match(r$warnings[1], "variable q1 (1st) holds its codes as text", fixed = TRUE)
})

test_that("haven's declared missing values, tagged NA and labels are read as the command line reads the .sav", {
  skip_if_not_installed("haven")
  skip_without_cli()
  spss <- items
  spss$q1[c(2, 40)] <- -99
  spss$q3[c(7, 8, 9)] <- 99
  spss$q1 <- haven::labelled_spss(spss$q1, c(never = 1, always = 4, refused = -99), na_values = -99)
  spss$q3 <- haven::labelled_spss(spss$q3, c(low = 1, high = 4), na_range = c(90, 100))
  sav <- tempfile(fileext = ".sav")
  haven::write_sav(spss, sav)
  back <- haven::read_sav(sav, user_na = TRUE)
  expect_true(haven::is.labelled(back$q1) && -99 %in% unclass(back$q1))
  r <- polychoric(back, jobs = 2, progress = FALSE)
  c <- cli_on_file(sav)
  expect_identical(r$mean, c$mean)
  expect_identical(r$n["q1", "q1"], 198L)
  expect_identical(length(r$thresholds$q1), 3L)  # four categories, -99 not among them
  expect_identical(sort(r$labels$q1), c(refused = -99, never = 1, always = 4))
  expect_identical(reading_notes(r$warnings), c$notes)
  # user_na = FALSE gives NA where the file declares missing; tagged NA too
  expect_identical(polychoric(haven::read_sav(sav), jobs = 2, progress = FALSE)$mean, c$mean)
  tagged <- items
  tagged$q2[4] <- haven::tagged_na("a")
  expect_identical(polychoric(tagged, jobs = 1, progress = FALSE)$n["q2", "q2"], 199L)
})

test_that("notes are R warnings, silenced the usual way; wrong input is an error naming the column", {
  with_99 <- items
  with_99$q2[c(3, 50, 90)] <- -99
  expect_warning(polychoric(with_99, jobs = 1, progress = FALSE),
                 "code -99 stands apart from the other codes of variable q2 (2nd) (3 cases); if it means a missing answer, missing = -99 says so",
                 fixed = TRUE, class = "polychoric_warning")
  expect_silent(r <- suppressWarnings(polychoric(with_99, jobs = 1, progress = FALSE)))
  expect_length(r$warnings, 1)
  bad <- list(
    list(items[1], "there is only one variable ('q1'); a correlation needs two or more"),
    list(cbind(items, note = "x"), "row 1: variable note (5th): 'x' is neither a whole number nor a missing value (empty, NA or .)"),
    list(cbind(items, day = Sys.Date()), "variable day (5th) holds dates or times (Date), not codes (drop = \"day\" leaves it out)"),
    list(cbind(items, z = complex(real = 1, imaginary = 2)), "variable z (5th) holds complex numbers, not codes"),
    list(cbind(items, f = factor("a")), "variable f (5th) is an unordered factor"),
    list(data.frame(a = c(1, 2), b = c("+", "1")), "row 1: variable b (2nd): '+' is neither a whole number"))
  for (b in bad) expect_error(polychoric(b[[1]], progress = FALSE), b[[2]], fixed = TRUE)
  expect_error(polychoric(items, missing = c(-99, 2.5), progress = FALSE),
               "missing: 2.5 is not a code: codes are whole numbers from -2147483648 to 2147483647", fixed = TRUE)
  # a date column left out is never read
  expect_identical(suppressWarnings(polychoric(cbind(items, day = Sys.Date()), drop = "day", jobs = 1, progress = FALSE))$mean,
                   polychoric(items, jobs = 1, progress = FALSE)$mean)
})

test_that("names and labels marked Latin-1 reach the engine as their letters", {
  latin1 <- function(s) { Encoding(s) <- "latin1"; s }
  marked <- items
  names(marked)[1] <- latin1("Fr\xe9quence")
  marked$q2 <- haven::labelled(marked$q2, stats::setNames(1:4, latin1(c("tr\xe8s peu", "peu", "assez", "tr\xe8s"))))
  r <- suppressWarnings(polychoric(marked, jobs = 1, progress = FALSE))  # a note: Shift-JIS lacks the letters
  expect_identical(rownames(r$mean)[1], enc2utf8(names(marked)[1]))
  expect_identical(unname(r$mean), unname(polychoric(items, jobs = 1, progress = FALSE)$mean))
  expect_identical(names(r$labels$q2)[1], enc2utf8(latin1("tr\xe8s peu")))
})
