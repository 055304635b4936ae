# Bayesian polychoric correlations: the "polychoric" object built from the engine's list.
polychoric <- function(x, jobs = NULL, seed = NULL, exact = FALSE, progress = interactive(),
                       columns = NULL, drop = NULL, thresholds = c("fixed", "joint")) {
  thresholds <- match.arg(thresholds)
  run_polychoric(x, jobs, seed, exact, progress, 0L, columns, drop, thresholds)
}

# stop_after > 0 (tests only): an interrupt once that many pairs are done.
run_polychoric <- function(x, jobs, seed, exact, progress, stop_after, columns = NULL, drop = NULL,
                           thresholds = "fixed") {
  if (is.matrix(x)) x <- as.data.frame(x)
  if (!is.data.frame(x)) stop("x must be a data frame or a matrix of integer codes (or ordered factors)")
  if (ncol(x) == 0) stop("x has no columns")
  names <- colnames(x)
  if (is.null(names)) names <- paste0("V", seq_len(ncol(x)))
  if (!is.null(columns) || !is.null(drop)) {
    # Names or positions from 1, as the command line's --columns and --drop.
    chosen <- .choose(as.character(names), as.character(columns), as.character(drop))
    x <- x[chosen]
    names <- names[chosen]
  }
  columns <- lapply(seq_along(x), function(j) {
    v <- x[[j]]
    if (is.factor(v)) {
      if (!is.ordered(v)) stop("variable ", .label(names[j], j), " is an unordered factor; ordinal variables need an order")
      return(as.integer(v))
    }
    if (is.logical(v) && all(is.na(v))) return(rep(NA_integer_, length(v)))
    if (!is.numeric(v)) stop("variable ", .label(names[j], j), " is neither numeric codes nor an ordered factor")
    bad <- !is.na(v) & v != round(v)
    if (any(bad)) stop("variable ", .label(names[j], j), ": ", v[bad][1], " is neither a whole number nor a missing value")
    # Every 32-bit value is a code, -2147483648 too, which an R integer cannot
    # hold (it is NA_integer_): doubles carry the codes, NA apart.
    out <- !is.na(v) & (v < -2147483648 | v > 2147483647)
    if (any(out)) stop("variable ", .label(names[j], j), ": ", format(v[out][1], scientific = FALSE),
                       " is outside the 32-bit range of codes")
    if (is.integer(v)) v else as.double(v)
  })
  if (is.null(jobs)) jobs <- .usable_cpus()
  jobs <- whole_in_range(jobs, "jobs", 1, 4096)
  if (!is.null(seed)) seed <- whole_in_range(seed, "seed", 0, 4294967295)
  r <- .analyse(columns, as.character(names), as.integer(jobs), seed, isTRUE(exact), identical(thresholds, "joint"),
                isTRUE(progress), as.integer(stop_after))
  r$pairs <- as.data.frame(r$pairs, stringsAsFactors = FALSE)
  # psych's names, so that psych::fa(r$rho, n.obs = r$n.obs) and lavaan's sample.nobs need no guessing
  r$rho <- r$mean
  r$n.obs <- nrow(x)
  if (!is.null(r$draws)) r$draws <- as.data.frame(r$draws, check.names = FALSE)
  structure(r, class = "polychoric")
}

# The command line's check of --jobs and --seed, in its words: one whole number in [low, high].
whole_in_range <- function(value, name, low, high) {
  ok <- length(value) == 1 && is.numeric(value) && !is.na(value) && value == round(value) &&
    value >= low && value <= high
  if (!ok) {
    shown <- if (is.numeric(value)) format(value, scientific = FALSE, digits = 15) else as.character(value)
    stop(name, ": Value ", paste(shown, collapse = " "), " not in range ", low, " to ",
         format(high, scientific = FALSE), call. = FALSE)
  }
  as.double(value)
}

print.polychoric <- function(x, digits = 3, ...) {
  cat("Polychoric correlations (posterior means of", nrow(x$pairs), "pairs)\n")
  print(round(x$mean, digits), ...)
  if (!is.null(x$smoothed)) cat("\nThe matrix of means is not positive definite; $smoothed holds a smoothed one.\n")
  if (length(x$warnings)) cat("\nWarnings:\n", paste0("  ", x$warnings, "\n"), sep = "")
  invisible(x)
}

# The pairs worth a look first: those with warnings, then by the width of the
# 95% interval; the whole table is object$pairs.
summary.polychoric <- function(object, ...) {
  p <- object$pairs
  width <- p$ci95_upper - p$ci95_lower
  order <- order(!p$warning, -width)
  shown <- c("name_x", "name_y", "n", "mean", "sd", "ci95_lower", "ci95_upper", "rhat", "ess_bulk")  # warnings: above it
  table <- p[order, intersect(shown, names(p)), drop = FALSE]
  table$ci_width <- width[order]
  rownames(table) <- NULL
  structure(list(pairs = table, n_pairs = nrow(p), n_obs = object$n.obs, n_range = range(p$n),
                 warnings = object$warnings, smoothed = !is.null(object$smoothed)),
            class = "summary.polychoric")
}

print.summary.polychoric <- function(x, rows = 10, digits = 3, ...) {
  cat("Polychoric correlations:", x$n_pairs, "pairs,", x$n_obs, "cases",
      if (x$n_range[1] < x$n_range[2]) paste0("(", x$n_range[1], " to ", x$n_range[2], " per pair)") else "", "\n")
  if (length(x$warnings)) cat("Warnings:\n", paste0("  ", x$warnings, "\n"), sep = "")
  if (x$smoothed) cat("The matrix of means is not positive definite; $smoothed holds a smoothed one.\n")
  rows <- min(rows, nrow(x$pairs))
  cat(if (rows < nrow(x$pairs)) paste("The", rows, "pairs with the widest 95% intervals") else "Every pair",
      "(pairs with warnings first):\n")
  table <- x$pairs[seq_len(rows), , drop = FALSE]
  numeric <- vapply(table, is.double, logical(1))
  table[numeric] <- lapply(table[numeric], round, digits)
  print(table, ...)
  if (rows < nrow(x$pairs)) cat("... and", nrow(x$pairs) - rows, "more: print(summary(r), rows = Inf), or r$pairs\n")
  invisible(x)
}

as.matrix.polychoric <- function(x, ...) x$mean
