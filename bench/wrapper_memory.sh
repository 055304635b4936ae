#!/usr/bin/env bash
# Peak memory of the R package and the Python module on many variables, with
# the draws left out (the default) and, for comparison, the command line.
# 200 variables (19,900 pairs) of 200 cases, 3 categories. Prints variables,
# front end, seconds and peak RSS.
# usage: bench/wrapper_memory.sh [BUILD_DIR] [VARIABLES...]   (default: 200; JOBS=N, default 6;
#        R_LIB=DIR: a library with the package installed, else it is installed into a temporary one;
#        PYTHON: the interpreter with NumPy and pandas, default /usr/bin/python3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true
sizes=("$@")
[ "${#sizes[@]}" = 0 ] && sizes=(200)
jobs=${JOBS:-6}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wrapper-memory.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
lib=${R_LIB:-}
if [ -z "$lib" ] && command -v R >/dev/null; then
  # From a source package, so that nothing is compiled in the checkout.
  lib="$tmp/lib" && mkdir -p "$lib"
  { "$here/r/prepare" && (cd "$tmp" && R CMD build --no-build-vignettes "$here/r") &&
    MAKEFLAGS=-j"$jobs" R CMD INSTALL --no-test-load --library="$lib" "$tmp"/polychoric_*.tar.gz; } \
    >"$tmp/r-install.log" 2>&1 || { cat "$tmp/r-install.log"; exit 1; }
fi
printf '%10s %-14s %9s %12s\n' variables "front end" seconds "peak RSS"
run() {
  /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >/dev/null 2>&1
  read -r seconds kb <"$tmp/time"
  printf '%10d %-14s %9.1f %9d MB\n' "$nv" "$label" "$seconds" $((kb / 1024))
}
for nv in "${sizes[@]}"; do
  python3 "$here/bench/make_questionnaire.py" "$nv" 3 200 0 csv "$tmp/d.csv" 7
  label="command line" run "$build/app/cli/polychoric" --quiet --jobs "$jobs" --id id "$tmp/d.csv" "$tmp/r.txt"
  label=Python run env PYTHONPATH="$build/python" "${PYTHON:-/usr/bin/python3}" -c "
import pandas as pd, polychoric
d = pd.read_csv('$tmp/d.csv').drop(columns='id')
r = polychoric.estimate(d, jobs=$jobs, progress=False)
assert r.draws is None"
  if [ -n "$lib" ]; then
    label=R run env R_LIBS="$lib" Rscript -e "
d <- read.csv('$tmp/d.csv')[-1]
r <- polychoric::polychoric(d, jobs = $jobs, progress = FALSE)
stopifnot(is.null(r\$draws))"
  fi
done
