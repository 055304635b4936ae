#!/usr/bin/env bash
# cmake --install into a temporary prefix puts every file where a user looks
# for it, and the installed command line reproduces the sample report.
#   install.sh BUILD_DIR EXAMPLES_DIR DOCDIR FILE...   (DOCDIR, FILE: paths below the prefix)
set -u
build=$1 examples=$2 docdir=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0 passed=0
check() { if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi; }
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/log" 2>&1 || { echo "FAIL: cmake --install: $(cat "$tmp/log")"; exit 1; }
for f in "$@"; do
  check test -s "$tmp/prefix/$f" || echo "FAIL: $f not installed"
done
check test -x "$tmp/prefix/bin/polychoric" || echo "FAIL: bin/polychoric is not executable"
for man in "$tmp"/prefix/share/man/man1/polychoric.1; do
  [ -f "$man" ] || continue
  check grep -A1 -q '^\.B polychoric$' "$man" || echo "FAIL: the man page's synopsis: $(grep -A2 SYNOPSIS "$man")"
  check grep -q 'jobs' "$man" || echo "FAIL: the man page lacks the options"
done
# Every page and picture the installed README and its pages link is installed beside them.
for page in "$tmp/prefix/$docdir"/README.md "$tmp/prefix/$docdir"/docs/*.md; do
  while read -r target; do
    check test -f "$(dirname "$page")/$target" || echo "FAIL: ${page#"$tmp/prefix/"} links $target, which is not installed"
  done < <(grep -o '](\([^)#:]*\)[)#]' "$page" | sed 's/^](//; s/.$//')
done
# The installed program, run from elsewhere, on the installed sample: the shipped report.
mkdir "$tmp/elsewhere"
(cd "$tmp/elsewhere" && PATH="$tmp/prefix/bin:$PATH" polychoric --quiet "$tmp/prefix/$docdir/examples/sample.txt" report.txt) \
  2>"$tmp/err" || { echo "FAIL: the installed polychoric: $(cat "$tmp/err")"; exit 1; }
check cmp -s <(printf 'Input Data File = %s\r\n' "$tmp/prefix/$docdir/examples/sample.txt"
                tail -n +2 "$tmp/prefix/$docdir/examples/sample-report.txt") "$tmp/elsewhere/report.txt" ||
  echo "FAIL: the installed program's sample report differs"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
