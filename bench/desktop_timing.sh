#!/usr/bin/env bash
# The desktop program against the command line on the same data file with the
# same number of jobs, under Xvfb and openbox. The desktop time runs from the
# report chooser's OK until the report is in place (just before the saved
# message; watched on the file, so that no polling of the display competes
# with the run); the command line's is its whole run.
# usage: bench/desktop_timing.sh GUI CLI DATA_FILE [JOBS] [ROUNDS]
#   e.g. bench/desktop_timing.sh build/app/gui/polychoric-gui build/app/cli/polychoric q25.txt 15 3
# A table goes through the import dialog as proposed; give the command line
# the same choices: cliOptions="--id id --missing -99" bench/desktop_timing.sh ... items.csv
set -uo pipefail
gui=$1 cli=$2 data=$(realpath "$3") jobs=${4:-$(nproc)} rounds=${5:-3}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tests/gui/x_session.sh"
mkdir -p "$XDG_CONFIG_HOME/polychoric"
printf '[run]\njobs=%s\n' "$jobs" >"$XDG_CONFIG_HOME/polychoric/polychoric-gui.conf"
now() { date +%s.%N; }
for round in $(seq "$rounds"); do
  /usr/bin/time -f "%U %S" -o "$work/gui.cpu" "$gui" >/dev/null 2>&1 &
  timepid=$!
  for _ in $(seq 100); do guipid=$(pgrep -P "$timepid" | head -1); [ -n "$guipid" ] && break; sleep 0.05; done
  pids+=($guipid)
  main=$(await '^MyForm$') || fail "no main window"
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool key space  # Go has the focus
  choose '^入力データファイル名？$' "$data"
  case "$data" in *.csv | *.tsv)
    import=$(await '^Import ') || fail "no import dialog"
    xdotool windowactivate --sync "$import" 2>/dev/null
    xdotool key Return ;;
  esac
  rm -f "$work/desktop.txt"
  choose '^出力ファイル名$' "$work/desktop.txt"
  start=$(now)
  while [ ! -e "$work/desktop.txt" ]; do sleep 0.02; done
  desktop=$(python3 -c "print(round($(now) - $start, 2))")
  message=$(await "$kMessage" 60) || fail "no saved message"
  xdotool windowactivate --sync "$message" 2>/dev/null
  xdotool key Return
  wait "$timepid"
  start=$(now)
  /usr/bin/time -f "%U %S" -o "$work/cli.cpu" "$cli" --quiet --jobs "$jobs" ${cliOptions:-} "$data" "$work/cli.txt" 2>/dev/null || fail "the command line failed"
  line=$(python3 -c "print(round($(now) - $start, 2))")
  cmp -s "$work/desktop.txt" "$work/cli.txt" || fail "the reports differ"
  echo "round $round: desktop $desktop s (whole program: $(cat "$work/gui.cpu") s user, system), command line $line s ($(cat "$work/cli.cpu") s) ($jobs jobs)"
done
