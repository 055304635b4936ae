#!/usr/bin/env bash
# The process CPU (user + sys, reading the file included) of ten 6-category
# items at 2,800 and at 1,000,000 cases (45 pairs), and the ratio, for each
# build given; runs alternate between builds, the median of the rounds.
# usage: bench/large_samples.sh [BUILD_DIR...]   (default: build; JOBS=N, default 6; ROUNDS=N, default 3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builds=("$@")
[ "${#builds[@]}" = 0 ] && builds=("$here/build")
jobs=${JOBS:-6} rounds=${ROUNDS:-3}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/large-samples.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for n in 2800 1000000; do python3 "$here/bench/make_questionnaire.py" 10 6 "$n" 0 marker "$tmp/q$n.txt" 3; done
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for r in $(seq "$rounds"); do
  for b in "${!builds[@]}"; do
    for n in 2800 1000000; do
      /usr/bin/time -f '%U %S' -o "$tmp/t" "${builds[$b]}/app/cli/polychoric" --quiet --jobs "$jobs" "$tmp/q$n.txt" \
        "$tmp/r.txt" 2>/dev/null
      awk '{print $1 + $2}' "$tmp/t" >>"$tmp/cpu$b-$n"
    done
  done
done
printf '%-40s %12s %16s %7s\n' build "2,800 cases" "1,000,000 cases" ratio
for b in "${!builds[@]}"; do
  small=$(median <"$tmp/cpu$b-2800") large=$(median <"$tmp/cpu$b-1000000")
  printf '%-40s %10.2f s %14.2f s %6.1fx\n' "${builds[$b]}" "$small" "$large" "$(echo "$large $small" | awk '{print $1 / $2}')"
done
