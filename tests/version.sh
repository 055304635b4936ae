#!/usr/bin/env bash
# VERSION is the one version: the program's --version, the R package's
# DESCRIPTION, the Python module's __version__ and the file names in the
# README and its pages (docs/) all say it.
set -u
root=$1 cli=$2
version=$(cat "$root/VERSION")
failed=0
check() { [ "$2" = "$version" ] || { echo "FAIL: $1 says '$2', VERSION says '$version'"; failed=$((failed + 1)); }; }
check "polychoric --version" "$("$cli" --version | sed -n '1s/^polychoric \([^ ]*\).*/\1/p')"
check r/DESCRIPTION "$(sed -n 's/^Version: *//p' "$root/r/DESCRIPTION")"
check python/polychoric/__init__.py "$(sed -n 's/^__version__ = "\([^"]*\)"/\1/p' "$root/python/polychoric/__init__.py")"
named=0
while IFS=: read -r page name; do
  check "$page" "$name"
  named=$((named + 1))
done < <(cd "$root" && grep -o 'polychoric[-_][0-9][0-9.]*[0-9]\.tar\.gz' README.md docs/*.md |
  sed 's/:polychoric[-_]/:/; s/\.tar\.gz$//')
[ "$named" -gt 0 ] || { echo "FAIL: no page names a package's file"; failed=$((failed + 1)); }
echo "version $version, $failed failed"
[ "$failed" = 0 ]
