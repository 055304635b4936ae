#!/usr/bin/env bash
# Peak memory of a run with --draws and --plots as the pairs grow: the kept
# draws leave memory as each pair finishes, so the peak stays about flat
# (150 variables, 11,175 pairs: about 30 MB, where holding every draw to the
# end took about 1 GB). Prints variables, pairs, seconds and peak RSS.
# usage: bench/draws_memory.sh [BUILD_DIR] [VARIABLES...]   (default: 20 60 150; JOBS=N, default 6)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true
sizes=("$@")
[ "${#sizes[@]}" = 0 ] && sizes=(20 60 150)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/draws-memory.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
printf '%10s %8s %9s %12s\n' variables pairs seconds "peak RSS"
for nv in "${sizes[@]}"; do
  python3 "$here/bench/make_questionnaire.py" "$nv" 3 200 0 csv "$tmp/d.csv" 7
  /usr/bin/time -f '%e %M' -o "$tmp/time" "$build/app/cli/polychoric" --quiet --jobs "${JOBS:-6}" \
    --id id --draws "$tmp/draws.csv" --plots "$tmp/plots" "$tmp/d.csv" "$tmp/r.txt" 2>/dev/null
  read -r seconds kb <"$tmp/time"
  printf '%10d %8d %9.1f %9d MB\n' "$nv" $((nv * (nv - 1) / 2)) "$seconds" $((kb / 1024))
  rm -rf "$tmp/draws.csv" "$tmp/plots"
done
