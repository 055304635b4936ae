#!/usr/bin/env bash
# What a run spends outside the chains, on one core: the 300 pairs of a
# 25-item questionnaire (2,436 cases, 6 categories) with --jobs 1, pinned to
# one processor, each build's runs alternating. Prints per build the CPU
# seconds (user + sys, the median of the rounds), the page faults, the
# threads started (clone calls, by strace) and the CPU of --json --csv (the
# maximum-likelihood search) against the plain run.
# usage: bench/overheads.sh [BUILD_DIR...]   (default: build; CPU=N pins, default 2; ROUNDS=N, default 3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builds=("$@")
[ "${#builds[@]}" = 0 ] && builds=("$here/build")
cpu=${CPU:-2} rounds=${ROUNDS:-3}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/overheads.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
python3 "$here/bench/make_questionnaire.py" 25 6 2436 0 marker "$tmp/q.txt"
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for r in $(seq "$rounds"); do
  for b in "${!builds[@]}"; do
    cli="${builds[$b]}/app/cli/polychoric"
    /usr/bin/time -f '%U %S %R' -o "$tmp/t" taskset -c "$cpu" "$cli" --quiet --jobs 1 "$tmp/q.txt" "$tmp/r.txt" 2>/dev/null
    read -r u s faults <"$tmp/t"
    echo "$u $s" | awk '{print $1 + $2}' >>"$tmp/plain$b"
    echo "$faults" >>"$tmp/faults$b"
    /usr/bin/time -f '%U %S' -o "$tmp/t" taskset -c "$cpu" "$cli" --quiet --jobs 1 --json "$tmp/r.json" --csv "$tmp/r.csv" \
      "$tmp/q.txt" "$tmp/r.txt" 2>/dev/null
    awk '{print $1 + $2}' "$tmp/t" >>"$tmp/ml$b"
  done
done
printf '%-40s %9s %12s %8s %14s\n' build "CPU s" "page faults" threads "--json --csv"
for b in "${!builds[@]}"; do
  cli="${builds[$b]}/app/cli/polychoric"
  threads=-
  if command -v strace >/dev/null; then
    strace -f -c -e trace=clone,clone3 -o "$tmp/strace" "$cli" --quiet --jobs 1 "$tmp/q.txt" "$tmp/r.txt" 2>/dev/null
    threads=$(awk '$NF == "clone" || $NF == "clone3" {n += $4} END {print n + 0}' "$tmp/strace")
  fi
  plain=$(median <"$tmp/plain$b") ml=$(median <"$tmp/ml$b")
  printf '%-40s %9.2f %12d %8s %13.2fx\n' "${builds[$b]}" "$plain" "$(median <"$tmp/faults$b")" "$threads" \
    "$(echo "$ml $plain" | awk '{print $1 / $2}')"
done
