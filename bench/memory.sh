#!/usr/bin/env bash
# Peak resident memory of a whole run on 1,000,000 cases of 10 items, the
# marker file of tools/make_data.py and the CSV of bench/make_questionnaire.py
# (each about 28 MB), measured by /usr/bin/time -v; the reports of both jobs
# settings are compared.
# usage: bench/memory.sh [BUILD_DIR] [CASES]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
cases="${2:-1000000}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$here/tools/make_data.py" "$tmp/items.dat" "$cases" 5,5,5,5,5,5,5,5,5,5
python3 "$here/bench/make_questionnaire.py" 10 5 "$cases" 0 csv "$tmp/items.csv"
run() {
  local name=$1; shift
  /usr/bin/time -v "$build/app/cli/polychoric" --quiet "$@" 2>"$tmp/time.txt" >/dev/null
  awk -v n="$name" -v s="$(stat -c %s "${@: -2:1}")" '/Maximum resident/ { printf "%s (%d MB file): %d MB resident\n", n, s / 1e6, $NF / 1000 }' "$tmp/time.txt"
}
run "marker, --jobs 6" --jobs 6 "$tmp/items.dat" "$tmp/marker-6.txt"
run "marker, --jobs 1" --jobs 1 "$tmp/items.dat" "$tmp/marker-1.txt"
run "CSV, --jobs 6" --jobs 6 --id id "$tmp/items.csv" "$tmp/csv-6.txt"
cmp -s "$tmp/marker-1.txt" "$tmp/marker-6.txt" || echo "the reports of one and six jobs differ!"
