#!/usr/bin/env bash
# r/prepare copies exactly what ENGINE lists into r/src/engine: its folders'
# .cpp and .h files, without the front ends marked with a -, replacing an
# earlier copy whole; a folder ENGINE names that is missing is an error.
# It runs on a small repository of its own, never on this checkout.
set -u
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0 passed=0
check() { if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi; }
repo=$tmp/repo
mkdir -p "$repo/r/src/engine" "$repo/mcmc" "$repo/extra/deep" "$repo/app/run" "$repo/app/cli" "$repo/other"
cp "$root/r/prepare" "$repo/r/prepare"
printf '# the engine\nmcmc\nextra\napp\n-app/cli\n' >"$repo/ENGINE"
for f in mcmc/MCMCPolyChoric.h mcmc/CMakeLists.txt extra/x.cpp extra/deep/y.h extra/notes.txt app/run/a.cpp \
         app/cli/main.cpp other/z.cpp r/src/engine/stale.h; do
  echo "// $f" >"$repo/$f"
done
"$repo/r/prepare" >"$tmp/out" 2>&1 || { echo "FAIL: r/prepare: $(cat "$tmp/out")"; exit 1; }
copied=$(cd "$repo/r/src/engine" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="app/run/a.cpp extra/deep/y.h extra/x.cpp mcmc/MCMCPolyChoric.h "
check test "$copied" = "$expected" || echo "FAIL: copied '$copied', expected '$expected'"
check cmp -s "$repo/extra/deep/y.h" "$repo/r/src/engine/extra/deep/y.h" || echo "FAIL: the copy differs"
# A folder ENGINE names but the repository lacks.
printf 'mcmc\nmissing\n' >"$repo/ENGINE"
if "$repo/r/prepare" >"$tmp/out" 2>&1; then
  failed=$((failed + 1)); echo "FAIL: a missing folder was accepted"
else
  check grep -q 'ENGINE names missing, which is not a folder' "$tmp/out" || echo "FAIL: message: $(cat "$tmp/out")"
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
