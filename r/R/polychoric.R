# Bayesian polychoric correlations: the "polychoric" object built from the engine's list.
polychoric <- function(x, jobs = NULL, seed = NULL, exact = FALSE, progress = interactive(),
                       columns = NULL, drop = NULL, missing = NULL, draws = FALSE) {
  run_polychoric(x, jobs, seed, exact, progress, 0L, columns, drop, missing, draws)
}

# stop_after > 0 (tests only): an interrupt once that many pairs are done.
run_polychoric <- function(x, jobs, seed, exact, progress, stop_after, columns = NULL, drop = NULL, missing = NULL,
                           draws = FALSE) {
  # TRUE keeps every draw in $draws; a file name writes them there as --draws does.
  file <- if (is.character(draws) && length(draws) == 1 && !is.na(draws) && nzchar(draws)) path.expand(draws) else ""
  if (!nzchar(file) && !(is.logical(draws) && length(draws) == 1 && !is.na(draws)))
    stop("draws must be TRUE, FALSE or the name of a file to write them to")
  if (is.matrix(x)) x <- as.data.frame(x, stringsAsFactors = FALSE)
  if (!is.data.frame(x)) stop("x must be a data frame or a matrix of integer codes (or ordered factors)")
  names <- colnames(x)
  if (is.null(names)) names <- paste0("V", seq_len(ncol(x)))
  # The columns as they are; the engine reads them by the command line's
  # rules (whole numbers, TRUE/FALSE, "", NA and "." in text, declared
  # missing values) and says what is wrong.
  held <- lapply(x, held_column)
  if (is.null(jobs)) jobs <- .usable_cpus()
  missing <- if (is.null(missing)) numeric(0) else missing
  if (!is.numeric(missing)) stop("missing must be numeric codes, as --missing takes them")
  r <- .analyse(held, as.character(names), as.double(missing), as.character(columns), as.character(drop),
                jobs, seed, isTRUE(exact), isTRUE(progress), as.integer(stop_after), isTRUE(draws), file)
  r$pairs <- as.data.frame(r$pairs, stringsAsFactors = FALSE)
  # psych's names, so that psych::fa(r$rho, n.obs = r$n.obs) and lavaan's sample.nobs need no guessing
  r$rho <- r$mean
  r$n.obs <- nrow(x)
  if (!is.null(r$draws)) r$draws <- as.data.frame(r$draws, check.names = FALSE)
  # How the columns were read and how the chains went, as R's warnings too
  # (suppressWarnings() silences them; they stay in $warnings).
  for (w in r$warnings)
    warning(structure(class = c("polychoric_warning", "warning", "condition"), list(message = w, call = NULL)))
  structure(r, class = "polychoric")
}

# One column as the engine takes it: the vector itself (numbers, logical or
# character), haven's labels and declared missing values, or what it holds
# when it is nothing the engine reads.
held_column <- function(v) {
  other <- function(what) list(values = NULL, what = what)
  if (is.factor(v)) {
    if (!is.ordered(v))
      return(other("is an unordered factor; ordinal variables need an order (factor(x, levels = c(...), ordered = TRUE))"))
    return(list(values = as.integer(v), labels = stats::setNames(seq_along(levels(v)), levels(v))))
  }
  if (inherits(v, c("Date", "POSIXt", "difftime")))
    return(other(paste0("holds dates or times (", class(v)[1], "), not codes")))
  if (is.complex(v)) return(other("holds complex numbers, not codes"))
  if (!is.atomic(v) || !(is.numeric(v) || is.logical(v) || is.character(v)))
    return(other(paste0("holds ", class(v)[1], " values, not codes")))
  # haven's labelled vectors: the labels, and SPSS's declared missing values
  # (tagged NA is NA already).
  labels <- attr(v, "labels", exact = TRUE)
  list(values = as.vector(unclass(v)), labels = if (is.numeric(labels)) labels,
       na_values = as.double(attr(v, "na_values", exact = TRUE)), na_range = as.double(attr(v, "na_range", exact = TRUE)))
}

print.polychoric <- function(x, digits = 3, ...) {
  cat(paste0("Polychoric correlations (posterior means of ", pairs_text(nrow(x$pairs)), ")\n"))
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
  cat("Polychoric correlations:", paste0(pairs_text(x$n_pairs), ","), x$n_obs, if (x$n_obs == 1) "case" else "cases",
      if (x$n_range[1] < x$n_range[2]) paste0("(", x$n_range[1], " to ", x$n_range[2], " per pair)") else "", "\n")
  if (length(x$warnings)) cat("Warnings:\n", paste0("  ", x$warnings, "\n"), sep = "")
  if (x$smoothed) cat("The matrix of means is not positive definite; $smoothed holds a smoothed one.\n")
  rows <- min(rows, nrow(x$pairs))
  cat(if (rows < nrow(x$pairs)) paste("The", pairs_text(rows), "with the widest 95% intervals") else "Every pair",
      "(pairs with warnings first):\n")
  table <- x$pairs[seq_len(rows), , drop = FALSE]
  numeric <- vapply(table, is.double, logical(1))
  table[numeric] <- lapply(table[numeric], round, digits)
  print(table, ...)
  if (rows < nrow(x$pairs)) cat("... and", nrow(x$pairs) - rows, "more: print(summary(r), rows = Inf), or r$pairs\n")
  invisible(x)
}

as.matrix.polychoric <- function(x, ...) x$mean

# "1 pair", "15 pairs".
pairs_text <- function(n) paste(n, if (n == 1) "pair" else "pairs")
