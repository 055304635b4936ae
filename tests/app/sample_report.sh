#!/usr/bin/env bash
# The shipped sample report is the program's own, apart from where the data
# file lay; the saved message names the report.
set -u
cli=$1 examples=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cli" --quiet "$examples/sample.txt" "$tmp/sample-report.txt" 2>"$tmp/err" || { echo "FAIL: exit $?: $(cat "$tmp/err")"; exit 1; }
grep -qx "$tmp/sample-report.txt was saved." "$tmp/err" || { echo "FAIL: message: $(cat "$tmp/err")"; exit 1; }
cmp -s <(sed 1d "$tmp/sample-report.txt") <(sed 1d "$examples/sample-report.txt") || { echo "FAIL: examples/sample-report.txt differs from a new run"; exit 1; }
echo "1 passed, 0 failed"
