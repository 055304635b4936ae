#!/usr/bin/env bash
# Reports of fixed data sets, recorded with the straightforward implementation
# before any optimisation, must stay byte-identical. The first line of a
# recorded report names its data file by name only; a new report names it by
# its whole path. With POLYCHORIC_SIMD naming a path the processor lacks, the
# test is skipped (77). Extra arguments go to the command line.
set -u
cli=$1 fixtures=$(cd "$2" && pwd); shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
for data in "$fixtures"/golden.txt "$fixtures"/edges.txt; do
  name=$(basename "$data" .txt)
  if ! "$cli" --quiet "$@" "$data" "$tmp/$name.txt" 2>"$tmp/err"; then
    echo "FAIL: $name: $(cat "$tmp/err")"; failed=$((failed + 1)); continue
  fi
  if grep -q "this processor has no" "$tmp/err"; then
    echo "skipped: $(cat "$tmp/err")"; exit 77
  fi
  { printf 'Input Data File = %s\r\n' "$data"; tail -n +2 "$fixtures/$name-report.txt"; } >"$tmp/expected"
  if cmp -s "$tmp/$name.txt" "$tmp/expected"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name: the report differs from $fixtures/$name-report.txt"; failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
