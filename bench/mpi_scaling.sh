#!/usr/bin/env bash
# Whole-run time of polychoric-mpi on a generated 20-variable, 5-category,
# 1000-case data set (190 pairs) for K = 1, 2 and 4 ranks of 4 threads each,
# with the speed-up over one rank. Also checks that every report is the same.
# usage: bench/mpi_scaling.sh [BUILD_DIR]   (JOBS=N for N threads per rank instead of 4)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$here/tools/make_data.py" "$tmp/data.txt" 1000 5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5 --rho 0.4 --seed 20
flags=(--oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && flags+=(--allow-run-as-root)
base=""
for k in 1 2 4; do
  start=$(date +%s.%N)
  mpirun "${flags[@]}" -n "$k" "$build/app/mpi/polychoric-mpi" --quiet --jobs "${JOBS:-4}" "$tmp/data.txt" "$tmp/report-$k.txt" 2>/dev/null
  end=$(date +%s.%N)
  t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  [ -z "$base" ] && base=$t
  awk -v k="$k" -v t="$t" -v b="$base" -v j="${JOBS:-4}" 'BEGIN { printf "K=%d ranks x %d threads: %.1f s, speed-up %.2f\n", k, j, t, b / t }'
  cmp -s "$tmp/report-1.txt" "$tmp/report-$k.txt" || echo "  the report differs from K=1!"
done
