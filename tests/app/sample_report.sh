#!/usr/bin/env bash
# The shipped sample report is the program's own: its first line names the
# data file (sample.txt, wherever it lies), as the run's names its whole
# path; every other byte is the same. The saved message names the report.
set -u
cli=$1 examples=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cli" --quiet "$examples/sample.txt" "$tmp/sample-report.txt" 2>"$tmp/err" || { echo "FAIL: exit $?: $(cat "$tmp/err")"; exit 1; }
grep -qx "$tmp/sample-report.txt was saved." "$tmp/err" || { echo "FAIL: message: $(cat "$tmp/err")"; exit 1; }
cmp -s <(printf 'Input Data File = %s\r\n' "$examples/sample.txt"; tail -n +2 "$examples/sample-report.txt") \
  "$tmp/sample-report.txt" || { echo "FAIL: examples/sample-report.txt differs from a new run"; exit 1; }
echo "1 passed, 0 failed"
