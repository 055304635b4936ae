#!/usr/bin/env bash
# The four folders of app/ are layered: input <- estimation <- output <- run.
# A file may include headers of its own folder and of the folders before it,
# always by folder ("estimation/PairRun.h"), and no two files include each
# other (a file and its header count as one). The libraries' link order
# catches a call upwards only at the last link, and not at all from inline
# code; this catches the include itself.
set -u
app=$1
wings=(input estimation output run)
# The core's headers: those of the engine's folders before app/ (ENGINE).
core=$(cd "$app/.." && ls $(grep '^[a-z]' ENGINE | grep -vx app) 2>/dev/null | grep '\.h$')
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
rank() { local k; for k in "${!wings[@]}"; do [ "${wings[$k]}" = "$1" ] && echo "$k" && return; done; echo -1; }
# The core: a folder includes its own headers and those of the folders
# before it, by bare name.
mapfile -t corefolders < <(grep '^[a-z]' "$app/../ENGINE" | grep -vx app)
below=""
corechecked=0
for f in "${corefolders[@]}"; do
  below+=$(cd "$app/../$f" && ls ./*.h 2>/dev/null | sed 's|^\./||')$'\n'
  for file in "$app/../$f"/*.h "$app/../$f"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r target; do
      corechecked=$((corechecked + 1))
      grep -qxF "$target" <<<"$below" || fail "$file ($f) includes \"$target\", not of $f or a folder before it"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    while IFS= read -r target; do
      case $target in
        Q* | iostream | fstream | istream | ostream | filesystem | unistd.h | fcntl.h | sys/*)
          fail "$file ($f) includes <$target>: the core does no I/O and knows no Qt" ;;
      esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
  done
done
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for w in "${wings[@]}"; do
  for file in "$app/$w"/*.h "$app/$w"/*.cpp; do
    [ -e "$file" ] || continue
    unit="$w/$(basename "${file%.*}")"
    while IFS= read -r target; do
      if [[ $target != */* ]]; then
        grep -qxF "$target" <<<"$core" || fail "$file includes \"$target\" without its folder"
        continue
      fi
      tw=${target%%/*}
      [ "$(rank "$tw")" -ge 0 ] || { fail "$file includes \"$target\", outside the four folders"; continue; }
      [ -e "$app/$target" ] || fail "$file includes \"$target\", which does not exist"
      [ "$(rank "$tw")" -le "$(rank "$w")" ] || fail "$file ($w) includes \"$target\" of a later folder"
      tunit=${target%.*}
      [ "$tunit" = "$unit" ] || echo "$unit $tunit" >>"$edges"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
done
while read -r a b; do
  grep -qxF "$b $a" "$edges" && [[ $a < $b ]] && fail "$a and $b include each other"
done < <(sort -u "$edges")
# The marker and table formats stand side by side: neither includes the
# other, and only the format choice sees both. (A statistics package's file
# is read into the table format's raw table, so StatFile may build on it.)
formats=(input/DataFile input/TableFile)
for a in "${formats[@]}"; do
  for b in "${formats[@]}"; do
    [ "$a" != "$b" ] && grep -qxF "$a $b" "$edges" && fail "the format $a includes the format $b"
  done
done
echo "$corechecked includes of the core and $(sort -u "$edges" | wc -l) between app/'s files checked, $failed failed"
[ "$failed" = 0 ]
