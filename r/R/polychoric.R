# Bayesian polychoric correlations: the "polychoric" object built from the engine's list.
polychoric <- function(x, jobs = NULL, seed = NULL, exact = FALSE, progress = interactive()) {
  run_polychoric(x, jobs, seed, exact, progress, 0L)
}

# stop_after > 0 (tests only): an interrupt once that many pairs are done.
run_polychoric <- function(x, jobs, seed, exact, progress, stop_after) {
  if (is.matrix(x)) x <- as.data.frame(x)
  if (!is.data.frame(x)) stop("x must be a data frame or a matrix of integer codes (or ordered factors)")
  if (ncol(x) == 0) stop("x has no columns")
  names <- colnames(x)
  if (is.null(names)) names <- paste0("V", seq_len(ncol(x)))
  columns <- lapply(seq_along(x), function(j) {
    v <- x[[j]]
    if (is.factor(v)) {
      if (!is.ordered(v)) stop("variable ", names[j], " is an unordered factor; ordinal variables need an order")
      return(as.integer(v))
    }
    if (is.logical(v) && all(is.na(v))) return(rep(NA_integer_, length(v)))
    if (!is.numeric(v)) stop("variable ", names[j], " is neither numeric codes nor an ordered factor")
    bad <- !is.na(v) & v != round(v)
    if (any(bad)) stop("variable ", names[j], ": ", v[bad][1], " is neither a whole number nor a missing value")
    # Every 32-bit value is a code, -2147483648 too, which an R integer cannot
    # hold (it is NA_integer_): doubles carry the codes, NA apart.
    out <- !is.na(v) & (v < -2147483648 | v > 2147483647)
    if (any(out)) stop("variable ", names[j], ": ", format(v[out][1], scientific = FALSE), " is outside the 32-bit range of codes")
    if (is.integer(v)) v else as.double(v)
  })
  if (is.null(jobs)) jobs <- .usable_cpus()
  if (!is.null(seed)) {
    if (length(seed) != 1 || is.na(seed) || seed < 0 || seed > 4294967295 || seed != round(seed))
      stop("seed must be a whole number from 0 to 4294967295")
    seed <- as.double(seed)
  }
  r <- .analyse(columns, as.character(names), as.integer(jobs), seed, isTRUE(exact), isTRUE(progress),
                as.integer(stop_after))
  r$pairs <- as.data.frame(r$pairs, stringsAsFactors = FALSE)
  if (!is.null(r$draws)) r$draws <- as.data.frame(r$draws, check.names = FALSE)
  structure(r, class = "polychoric")
}

print.polychoric <- function(x, digits = 3, ...) {
  cat("Polychoric correlations (posterior means of", nrow(x$pairs), "pairs)\n")
  print(round(x$mean, digits), ...)
  if (!is.null(x$smoothed)) cat("\nThe matrix of means is not positive definite; $smoothed holds a smoothed one.\n")
  if (length(x$warnings)) cat("\nWarnings:\n", paste0("  ", x$warnings, "\n"), sep = "")
  invisible(x)
}

summary.polychoric <- function(object, ...) object$pairs

as.matrix.polychoric <- function(x, ...) x$mean
