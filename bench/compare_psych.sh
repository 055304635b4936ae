#!/usr/bin/env bash
# Wall time of a whole run against what researchers use for polychoric
# correlations today, on the same machine in the same minute: psych's 25
# personality items with missing values (psych::bfi[1:25], 2,800 cases, 300
# pairs) and a generated questionnaire of ITEMS items (default 100, 4,950
# pairs, 2,800 cases, 6 categories, 5% missing). Each run is timed REPEATS
# times (default 3) and the fastest is shown (R's inside R, without its
# start and the reading of the file; the command line's whole run).
#   polychoric      the command line, --jobs JOBS (default 8)
#   R package       polychoric::polychoric(x, jobs = JOBS), when installed
#   psych           psych::polychoric(x) with options(mc.cores = JOBS)
#   lavaan          lavaan::lavCor(x, ordered = names, se = "none"), one thread
# Without R, or without psych, it says so and times the command line alone.
# BASE=OTHER_BUILD_DIR also times another build's command line (an earlier
# commit, say) and compares its reports with this one's byte for byte.
# usage: bench/compare_psych.sh [BUILD_DIR]   (JOBS=, REPEATS=, ITEMS=, BASE= to change)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
cli="$build/app/cli/polychoric"
jobs="${JOBS:-8}"
repeats="${REPEATS:-3}"
items="${ITEMS:-100}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

have_r=0
if command -v Rscript >/dev/null && Rscript -e 'quit(status = !requireNamespace("psych", quietly = TRUE))' 2>/dev/null; then
  have_r=1
else
  echo "R with psych is not installed: only the command line is timed (psych's data set is replaced by a generated one)"
fi

# The data sets, as CSV with empty fields for missing answers.
if [ "$have_r" = 1 ]; then
  Rscript -e 'write.csv(psych::bfi[1:25], commandArgs(TRUE)[1], row.names = FALSE, na = "")' "$tmp/bfi.csv"
else
  python3 "$here/bench/make_questionnaire.py" 25 6 2800 0.005 csv "$tmp/bfi.csv"
  cut -d, -f2- "$tmp/bfi.csv" >"$tmp/bfi-noid.csv" && mv "$tmp/bfi-noid.csv" "$tmp/bfi.csv"
fi
python3 "$here/bench/make_questionnaire.py" "$items" 6 2800 0.05 csv "$tmp/big.csv"
cut -d, -f2- "$tmp/big.csv" >"$tmp/big-noid.csv" && mv "$tmp/big-noid.csv" "$tmp/big.csv"

# The fastest of REPEATS runs of a command, in seconds.
fastest() {
  local best=""
  for _ in $(seq "$repeats"); do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

# The fastest of REPEATS evaluations of an R expression on x, the data set
# read from $1, timed inside R (without R's start and the reading).
r_fastest() {
  Rscript -e "x <- read.csv('$1'); t <- replicate($repeats, system.time(suppressWarnings(suppressMessages($2)))[['elapsed']]); cat(min(t))"
}

for set in bfi big; do
  csv="$tmp/$set.csv"
  pairs=$(awk -F, 'NR == 1 { print NF * (NF - 1) / 2 }' "$csv")
  echo "$set: $pairs pairs, $(($(wc -l <"$csv") - 1)) cases"
  t=$(fastest "$cli" --quiet --jobs "$jobs" "$csv" "$tmp/$set-report.txt")
  printf "  %-28s %8.2f s\n" "polychoric --jobs $jobs" "$t"
  if [ -n "${BASE:-}" ]; then
    t=$(fastest "$BASE/app/cli/polychoric" --quiet --jobs "$jobs" "$csv" "$tmp/$set-base.txt")
    same=$(cmp -s "$tmp/$set-report.txt" "$tmp/$set-base.txt" && echo "the same report" || echo "THE REPORTS DIFFER")
    printf "  %-28s %8.2f s  (%s)\n" "BASE's polychoric" "$t" "$same"
  fi
  [ "$have_r" = 1 ] || continue
  if Rscript -e 'quit(status = !requireNamespace("polychoric", quietly = TRUE))' 2>/dev/null; then
    t=$(r_fastest "$csv" "polychoric::polychoric(x, jobs = $jobs, progress = FALSE)")
    printf "  %-28s %8.2f s\n" "R package, jobs = $jobs" "$t"
  else
    echo "  (the R package is not installed: R CMD INSTALL r)"
  fi
  t=$(r_fastest "$csv" "{options(mc.cores = $jobs); psych::polychoric(x)}")
  printf "  %-28s %8.2f s\n" "psych::polychoric, $jobs cores" "$t"
  if Rscript -e 'quit(status = !requireNamespace("lavaan", quietly = TRUE))' 2>/dev/null; then
    if t=$(r_fastest "$csv" "lavaan::lavCor(x, ordered = names(x), se = 'none')" 2>"$tmp/lavaan.txt"); then
      printf "  %-28s %8.2f s\n" "lavaan::lavCor, 1 thread" "$t"
    else
      printf "  %-28s %s\n" "lavaan::lavCor, 1 thread" "failed: $(grep -m1 ERROR "$tmp/lavaan.txt" || tail -n 1 "$tmp/lavaan.txt")"
    fi
  fi
done
