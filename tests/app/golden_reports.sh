#!/usr/bin/env bash
# Reports of fixed data sets, recorded with the straightforward implementation
# before any optimisation from a checkout at /home/user/polychoric, must stay
# byte-identical with this checkout's folder in that place. Extra arguments
# go to the command line.
set -u
cli=$1 fixtures=$2; shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
for data in "$fixtures"/golden.txt "$fixtures"/edges.txt; do
  name=$(basename "$data" .txt)
  if ! "$cli" --quiet "$@" "$data" "$tmp/$name.txt" 2>"$tmp/err"; then
    echo "FAIL: $name: $(cat "$tmp/err")"; failed=$((failed + 1)); continue
  fi
  here=$(cd "$fixtures/../.." && pwd)
  if cmp -s <(sed "1s|^Input Data File = $here/|Input Data File = /home/user/polychoric/|" "$tmp/$name.txt") \
       "$fixtures/$name-report.txt"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name: the report differs from $fixtures/$name-report.txt"; failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
