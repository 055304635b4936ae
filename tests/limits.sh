#!/usr/bin/env bash
# The limits of --jobs and --seed are defined once (app/run/Columns.h); the
# program's own messages give them here, and every page, manual and package
# test that states them must state the same.
set -u
root=$1 cli=$2
jobs=$("$cli" --jobs 0 a b 2>&1 | grep -o 'not in range 1 to [0-9]*' | sed 's/.* to //')
seed=$("$cli" --seed -1 a b 2>&1 | grep -o 'not in range 0 to [0-9]*' | sed 's/.* to //')
[ -n "$jobs" ] && [ -n "$seed" ] || { echo "FAIL: no range in the messages of --jobs 0 and --seed -1"; exit 1; }
failed=0 checked=0
cd "$root" || exit 1
files=$(ls README.md docs/*.md r/man/*.Rd r/tests/testthat/*.R python/polychoric/*.py python/tests/*.py 2>/dev/null)
# A line about jobs with a range "1 to N", and any range "0 to N" of a 32-bit size (the seed's).
while IFS=: read -r file line stated; do
  checked=$((checked + 1))
  [ "$stated" = "1 to $jobs" ] || { echo "FAIL: $file:$line says jobs $stated, the program 1 to $jobs"; failed=$((failed + 1)); }
done < <(grep -nE 'jobs' $files | grep -oE '^[^:]+:[0-9]+:|\b1 to [0-9]+\b' | awk '/:$/ { at = $0; next } { print at $0 }')
while IFS=: read -r file line stated; do
  checked=$((checked + 1))
  [ "$stated" = "0 to $seed" ] || { echo "FAIL: $file:$line says seed $stated, the program 0 to $seed"; failed=$((failed + 1)); }
done < <(grep -noE '\b0 to [0-9]{6,}\b' $files)
echo "jobs 1 to $jobs, seed 0 to $seed: $checked statements, $failed failed"
[ "$checked" -gt 0 ] && [ "$failed" = 0 ]
