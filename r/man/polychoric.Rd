\name{polychoric}
\alias{polychoric}
\alias{print.polychoric}
\alias{summary.polychoric}
\alias{print.summary.polychoric}
\alias{as.matrix.polychoric}
\title{Bayesian polychoric correlations of every pair of ordinal variables}
\description{
For every pair of columns of \code{x}, fixes each variable's thresholds at
the normal quantiles of its cumulative proportions, tunes a random-walk
Metropolis sampler for the latent correlation (flat prior on (-1, 1)), runs
four chains of 3000 draws and summarises the 12000 pooled draws. The same
engine, and the same numbers, as the \code{polychoric} command line on a CSV
file with these columns.
}
\usage{
polychoric(x, jobs = NULL, seed = NULL, exact = FALSE, progress = interactive(),
           columns = NULL, drop = NULL, missing = NULL, draws = FALSE)
\method{print}{polychoric}(x, digits = 3, ...)
\method{summary}{polychoric}(object, ...)
\method{print}{summary.polychoric}(x, rows = 10, digits = 3, ...)
\method{as.matrix}{polychoric}(x, ...)
}
\arguments{
  \item{x}{a data frame or matrix of whole-number codes, ordered factors,
    logical columns (\code{TRUE} 1, \code{FALSE} 0), character columns of
    codes (\code{""}, \code{"NA"} and \code{"."} missing, as in a data file) or
    haven's labelled columns (their declared missing values, \code{na_values}
    and \code{na_range}, are missing); \code{NA} is missing. A variable's
    categories are its distinct values in ascending order (0..4, 1..7 or 1, 2,
    4 all work). For the methods: the result.}
  \item{jobs}{pairs estimated at once, a whole number from 1 to 4096 (default:
    the processors this process may use, by its affinity mask and any cgroup
    CPU quota); the results do not depend on it.}
  \item{seed}{\code{NULL} for the command line's fixed random streams, or a
    whole number from 0 to 4294967295 for independent streams of every pair
    and chain derived from it.}
  \item{exact}{decide every Metropolis step from the exact likelihood
    (slower; the same draws).}
  \item{progress}{show the pairs done in the console.}
  \item{columns}{the variables to analyse, in this order, by name or by
    position from 1 (default: all), as the command line's \code{--columns}.}
  \item{drop}{variables to leave out, by name or by position from 1 (of
    \code{x}'s columns), as the command line's \code{--drop}. Only the
    variables chosen are read: a column left out may hold anything (text,
    dates).}
  \item{missing}{codes that mean a missing answer (such as \code{-99}), as
    the command line's \code{--missing}.}
  \item{draws}{\code{TRUE} to keep every posterior draw in \code{$draws};
    the name of a file to write them there as the command line's
    \code{--draws} does, each pair's as soon as it is finished; \code{FALSE}
    (the default) frees each pair's draws as the pair ends, so that memory
    does not grow with the pairs.}
  \item{digits}{decimals of the printed numbers.}
  \item{rows}{pairs shown by the summary (\code{Inf}: all).}
  \item{object}{the result.}
  \item{...}{ignored.}
}
\details{
Missing values are handled by pairwise deletion: each variable's thresholds
come from the cases where it is present, each pair's Pearson correlation,
table and chains from the cases where both are. Ctrl-C stops the run at the
chains' next progress point (every 200 iterations). Errors carry the command
line's messages, and \code{jobs} and \code{seed} are checked as the command
line checks \code{--jobs} and \code{--seed}.

The columns are read by the command line's rules for a data file, and what
it notes (a code that stands apart from a scale, such as -99; more than 15
distinct codes; TRUE/FALSE among other codes; codes held as text) is in
\code{$warnings} and given as R warnings of class
\code{"polychoric_warning"} (\code{suppressWarnings()} silences them).

Maximum likelihood on a polychoric matrix (\code{lavaan::cfa(model,
sample.cov = r$rho, sample.nobs = r$n.obs)}) gives the right estimates, but
standard errors and a chi-square meant for continuous data; for those of
ordinal data fit the raw data with \code{lavaan::cfa(model, data = x,
ordered = names(x))} (WLSMV).

psych also has a function \code{polychoric()}: whichever package is attached
last masks the other's, so call this one as \code{polychoric::polychoric()}.
Its result answers to psych's names (\code{rho}, \code{tau}, \code{n.obs}),
so \code{psych::fa(r$rho, nfactors, n.obs = r$n.obs)} and
\code{lavaan::cfa(model, sample.cov = r$rho, sample.nobs = r$n.obs)} take it as
they take psych's.
}
\value{
An object of class \code{"polychoric"}, a list with
\item{mean, median}{matrices of posterior means and medians, with the names as dimnames.}
\item{rho}{the matrix of posterior means again, by psych's name.}
\item{tau}{the thresholds as a matrix, as psych's \code{tau}: a row per
  variable, its thresholds in order, \code{NA} past a variable's last.}
\item{n.obs}{the number of cases (rows of \code{x}).}
\item{n}{the matrix of pairwise cases: those with both values, a variable's
  own cases on the diagonal.}
\item{sd}{the matrix of posterior standard deviations (0 on the diagonal).}
\item{pairs}{a data frame, one row per pair, with the columns of \code{--csv}:
  \code{x}, \code{y} (the variables' indices from 0), \code{name_x}, \code{name_y},
  \code{n} (cases with both), \code{mean}, \code{sd}, \code{q1},
  \code{median}, \code{q3}, \code{ci95_lower}, \code{ci95_upper},
  \code{mle}, \code{mle_se} (two-step standard error), \code{mle_at_boundary},
  \code{rhat}, \code{ess_bulk}, \code{ess_tail}, \code{mcse_mean},
  \code{adaptive_chains}, \code{proposal_sd}, \code{acceptance_0} to \code{acceptance_3},
  \code{warning} (whether the pair has a warning), \code{warnings} (their texts, joined by \code{"; "}),
  \code{mcse_ci95_lower} and \code{mcse_ci95_upper} (the Monte Carlo standard errors of the interval's ends).}
\item{thresholds}{the same thresholds as a list by variable.}
\item{draws}{with \code{draws = TRUE}, a data frame: \code{.chain}, \code{.iteration}, \code{.draw} and
  one column per pair named \code{"x:y"}, as \code{--draws} writes it
  (\code{posterior::as_draws_df} takes it).}
\item{smoothed}{a smoothed matrix of means when it is not positive definite, else \code{NULL}.}
\item{warnings}{notes on how the columns were read, convergence warnings and unused end categories.}
\item{labels}{the value labels of labelled columns and ordered factors, by
  variable: codes named by their labels, as haven keeps them.}
\code{print} shows the rounded matrix of means and the warnings,
\code{summary} gives the counts, the warnings and the pairs with warnings
first, then by the width of their 95\% interval (printed: the first
\code{rows}); \code{as.matrix} returns \code{mean}.
}
\examples{
data(survey)
r <- polychoric::polychoric(survey, jobs = 2, progress = FALSE)
r
summary(r)
r$pairs[, c("name_x", "name_y", "n", "mean", "ci95_lower", "ci95_upper", "mle", "mle_se")]
r$tau
## factor analysis of the matrix of means, e.g.
## psych::fa(r$rho, nfactors = 2, n.obs = r$n.obs)
## lavaan::cfa("f1 =~ q1 + q2 + q3\n f2 =~ q4 + q5 + q6",
##             sample.cov = r$rho, sample.nobs = r$n.obs)
}
