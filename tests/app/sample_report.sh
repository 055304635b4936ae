#!/usr/bin/env bash
# The shipped sample report is the program's own, made from a checkout at
# /home/user/polychoric: with that folder in place of this one, every byte
# is the same. The saved message names the report.
set -u
cli=$1 examples=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cli" --quiet "$examples/sample.txt" "$tmp/sample-report.txt" 2>"$tmp/err" || { echo "FAIL: exit $?: $(cat "$tmp/err")"; exit 1; }
grep -qx "$tmp/sample-report.txt was saved." "$tmp/err" || { echo "FAIL: message: $(cat "$tmp/err")"; exit 1; }
here=$(cd "$examples/.." && pwd)
cmp -s <(sed "1s|^Input Data File = $here/|Input Data File = /home/user/polychoric/|" "$tmp/sample-report.txt") \
  "$examples/sample-report.txt" || { echo "FAIL: examples/sample-report.txt differs from a new run"; exit 1; }
echo "1 passed, 0 failed"
