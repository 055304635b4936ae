#!/usr/bin/env bash
# polychoric-mpi on 3 ranks gives the command line's report byte for byte,
# and for faulty codes the same data-error report and exit status 1.
set -u
cli=$1 mpi=$2 fixtures=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
flags=(--oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && flags+=(--allow-run-as-root)
passed=0 failed=0
check() { if "$@"; then passed=$((passed + 1)); else echo "FAIL: $*"; failed=$((failed + 1)); fi; }

"$cli" --quiet --jobs 2 "$fixtures/golden.txt" "$tmp/cli.txt" 2>/dev/null
mpirun "${flags[@]}" -n 3 "$mpi" --quiet --jobs 2 "$fixtures/golden.txt" "$tmp/mpi.txt" 2>"$tmp/err"
check test $? = 0
check cmp "$tmp/cli.txt" "$tmp/mpi.txt"

# The same options and the same bytes as the command line (the JSON's paths aside).
outs() { echo --seed 5 --json "$tmp/$1.json" --csv "$tmp/$1.csv" --draws "$tmp/$1-draws.csv" --matrix "$tmp/$1-m.csv"; }
"$cli" --quiet --jobs 2 $(outs cli) "$fixtures/golden.txt" "$tmp/cli-s.txt" 2>/dev/null
mpirun "${flags[@]}" -n 3 "$mpi" --quiet --jobs 2 $(outs mpi) "$fixtures/golden.txt" "$tmp/mpi-s.txt" 2>"$tmp/err"
check test $? = 0
check cmp "$tmp/cli-s.txt" "$tmp/mpi-s.txt"
for f in .csv -draws.csv -m.csv; do check cmp "$tmp/cli$f" "$tmp/mpi$f"; done
check cmp <(grep -v '_file"' "$tmp/cli.json") <(grep -v '_file"' "$tmp/mpi.json")
check test "$(cmp -s "$tmp/cli.txt" "$tmp/cli-s.txt"; echo $?)" = 1  # the seed changes the draws

# The thresholds sampled with rho: the same bytes on 3 ranks as on the
# command line with one job or four, with and without a seed.
for seed in "" "--seed 7"; do
  "$cli" --quiet --jobs 1 --thresholds joint $seed --json "$tmp/cj1.json" --csv "$tmp/cj1.csv" "$fixtures/golden.txt" "$tmp/cj1.txt" 2>/dev/null
  "$cli" --quiet --jobs 4 --thresholds joint $seed --json "$tmp/cj4.json" --csv "$tmp/cj4.csv" "$fixtures/golden.txt" "$tmp/cj4.txt" 2>/dev/null
  mpirun "${flags[@]}" -n 3 "$mpi" --quiet --jobs 2 --thresholds joint $seed --json "$tmp/mj.json" --csv "$tmp/mj.csv" \
    "$fixtures/golden.txt" "$tmp/mj.txt" 2>"$tmp/err"
  check test $? = 0
  check cmp "$tmp/cj1.txt" "$tmp/cj4.txt"
  check cmp "$tmp/cj1.txt" "$tmp/mj.txt"
  check cmp "$tmp/cj1.csv" "$tmp/cj4.csv"
  check cmp "$tmp/cj1.csv" "$tmp/mj.csv"
  check cmp <(grep -v '_file"' "$tmp/cj1.json") <(grep -v '_file"' "$tmp/mj.json")
  check grep -q "^Thresholds = sampled with rho for each pair" "$tmp/cj1.txt"
  check test "$(cmp -s "$tmp/cli.txt" "$tmp/cj1.txt"; echo $?)" = 1
done

# --columns and --drop choose as on the command line.
"$cli" --quiet --columns 3,1,2 --drop 2 "$fixtures/golden.txt" "$tmp/cli-c.txt" 2>/dev/null
mpirun "${flags[@]}" -n 3 "$mpi" --quiet --columns 3,1,2 --drop 2 "$fixtures/golden.txt" "$tmp/mpi-c.txt" 2>"$tmp/err"
check test $? = 0
check cmp "$tmp/cli-c.txt" "$tmp/mpi-c.txt"
check test "$(cmp -s "$tmp/cli.txt" "$tmp/cli-c.txt"; echo $?)" = 1

printf '/\r\n2\r\n/\r\n2 3\r\n/\r\nl a b\r\n/\r\n1 1 1\r\n2 3 4\r\n3 2 2\r\n/\r\n' >"$tmp/faulty.txt"
"$cli" --quiet "$tmp/faulty.txt" "$tmp/cli-faulty.txt" 2>/dev/null
mpirun "${flags[@]}" -n 3 "$mpi" --quiet "$tmp/faulty.txt" "$tmp/mpi-faulty.txt" >/dev/null 2>"$tmp/err"
check test $? = 1
check grep -q "^Input Data Error$" "$tmp/err"
check cmp "$tmp/cli-faulty.txt" "$tmp/mpi-faulty.txt"

printf '/\r\nx\r\n' >"$tmp/bad.txt"
mpirun "${flags[@]}" -n 3 "$mpi" --quiet "$tmp/bad.txt" "$tmp/mpi-bad.txt" >/dev/null 2>"$tmp/err"
check test $? = 2
check grep -q "bad.txt: line 2: " "$tmp/err"  # the reader's message
check test ! -e "$tmp/mpi-bad.txt"

# An argument error on one rank only (an MPMD launch) ends every rank at
# once, with rank 0's message, and leaves no report.
timeout 120 mpirun "${flags[@]}" -n 1 "$mpi" --quiet "$fixtures/golden.txt" "$tmp/mpmd.txt" : \
  -n 1 "$mpi" --quiet --no-such-option "$fixtures/golden.txt" "$tmp/mpmd.txt" >/dev/null 2>"$tmp/err"
check test $? = 2
check grep -q "rank 1 refused its arguments" "$tmp/err"
check test ! -e "$tmp/mpmd.txt"

# A worker given --help in a mixed launch is an argument error of the whole
# job too: exit 2, no report; --help on every rank is the usage text, exit 0.
timeout 120 mpirun "${flags[@]}" -n 1 "$mpi" --quiet "$fixtures/golden.txt" "$tmp/help.txt" : \
  -n 1 "$mpi" --help >/dev/null 2>"$tmp/err"
check test $? = 2
check grep -q "rank 1 was given --help or --version" "$tmp/err"
check test ! -e "$tmp/help.txt"
timeout 120 mpirun "${flags[@]}" -n 2 "$mpi" --help >"$tmp/out" 2>"$tmp/err"
check test $? = 0
check grep -q "DATA_FILE" "$tmp/out"

# An empty output path is an argument error before anything is read.
mpirun "${flags[@]}" -n 2 "$mpi" --quiet --json "" "$tmp/missing.txt" "$tmp/empty.txt" >/dev/null 2>"$tmp/err"
check test $? = 2
check grep -q -- '--json: the JSON file path is empty ("")' "$tmp/err"
check test ! -e "$tmp/empty.txt"

# A rank that stops answering (SIGSTOP) while it holds a pair ends the job
# with a message naming it, and no report.
for k in $(seq 0 2999); do echo "$k $((k % 3 + 1)) $(((k / 3) % 3 + 1)) $(((k / 2 + k % 5) % 3 + 1))"; done |
  { printf '/\r\n3\r\n/\r\n3 3 3\r\n/\r\nl a b c\r\n/\r\n'; sed 's/$/\r/'; printf '/\r\n'; } >"$tmp/slow.txt"
echo earlier >"$tmp/frozen.txt"
timeout 300 mpirun "${flags[@]}" -n 2 "$mpi" --quiet --exact --jobs 1 --rank-timeout 2 "$tmp/slow.txt" "$tmp/frozen.txt" \
  >/dev/null 2>"$tmp/err" &
job=$!
until ls -a "$tmp" | grep -q '^\.frozen\.txt\.[0-9]'; do sleep 0.01; done
worker=""
until [ -n "$worker" ]; do
  for p in $(pgrep -f -- "--rank-timeout 2 $tmp/slow.txt"); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx OMPI_COMM_WORLD_RANK=1 && worker=$p
  done
done
kill -STOP "$worker"
wait "$job"
status=$?
kill -CONT "$worker" 2>/dev/null
check test "$status" = 2
# (Rank 1 is named, or, stopped before the data reached it, "a rank".)
check grep -q "rank 1\? has not answered for 2 seconds" "$tmp/err"
check test "$(cat "$tmp/frozen.txt")" = earlier
check test -z "$(ls -A "$tmp" | grep '^\.frozen')"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
