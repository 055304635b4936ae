#!/usr/bin/env bash
# The command line's exit statuses and messages, and the shipped sample's report.
set -u
cli=$1 examples=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
expect() {  # expect STATUS PATTERN -- ARGS...
  local want=$1 pattern=$2; shift 3
  local got
  "$cli" "$@" >"$tmp/out" 2>"$tmp/err"; got=$?
  if [ "$got" != "$want" ] || ! grep -qE "$pattern" "$tmp/err"; then
    echo "FAIL: $* -> exit $got (want $want), stderr: $(cat "$tmp/err")"; fails=$((fails + 1))
  fi
}
printf '/\r\n1\r\n/\r\n2\r\n/\r\nl a\r\n/\r\n1 1\r\n2 3\r\n/\r\n' >"$tmp/faulty.txt"
printf '/\r\nx\r\n' >"$tmp/bad.txt"
expect 2 "required" -- 
expect 2 "REPORT_FILE" -- "$tmp/faulty.txt"
expect 2 "line 2: expected the number of variables" -- "$tmp/bad.txt" "$tmp/r.txt"
[ -e "$tmp/r.txt" ] && { echo "FAIL: a report was left for a malformed file"; fails=$((fails + 1)); }
expect 2 "is the data file itself" -- "$tmp/faulty.txt" "$tmp/./faulty.txt"
expect 2 "cannot create the report" -- "$tmp/faulty.txt" "$tmp/none/r.txt"
expect 1 "^Input Data Error$" -- "$tmp/faulty.txt" "$tmp/r.txt"
grep -q "was saved" "$tmp/err" || { echo "FAIL: data-error message"; fails=$((fails + 1)); }
expect 0 "sample-report.txt was saved\.$" -- --quiet "$examples/sample.txt" "$tmp/sample-report.txt"
# The shipped report is the program's own, apart from where the data file lay.
sed '1d' "$tmp/sample-report.txt" >"$tmp/a"; sed '1d' "$examples/sample-report.txt" >"$tmp/b"
cmp -s "$tmp/a" "$tmp/b" || { echo "FAIL: examples/sample-report.txt differs from a new run"; fails=$((fails + 1)); }
echo "$((8 - fails)) passed, $fails failed"
[ "$fails" = 0 ]
