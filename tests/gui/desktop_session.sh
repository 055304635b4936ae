#!/usr/bin/env bash
# The desktop program as a person uses it: a virtual X server (Xvfb), a window
# manager (openbox), the mouse and keyboard from xdotool, the X map events
# recorded with xev. On a generated 300-pair CSV with an id column and -99
# for missing answers:
#   1. Go, the file, the import dialog's proposals as they are (OK), the
#      report file: the report equals the command line's with --id id
#      --missing -99; Show results; Copy gives the --matrix CSV's values, the
#      pairs tab all 300 pairs; closing the results ends the program.
#   2. Options… (exact), Go again: the chains' windows appear, never more than
#      four at once; Close asks (Enter: No, the run goes on); Close, Yes: the
#      run stops within a second, no report, the stopped message, the end.
# Over both runs no window of the program is mapped over Go or Close.
# usage: desktop_session.sh GUI CLI CLIPBOARD_TEXT MAKE_QUESTIONNAIRE
set -uo pipefail
gui=$1 cli=$2 clipboard=$3 make=$4
for tool in Xvfb openbox xdotool xev xwininfo xprop stdbuf python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/setup installs xvfb, openbox, xdotool, x11-utils)"
    exit 77
  fi
done

. "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"

# 25 items, 6 categories, 300 cases, a few answers missing, written as -99.
python3 "$make" 25 6 300 0.03 csv "$work/blank.csv" 7 >/dev/null
python3 - "$work/blank.csv" "$work/items.csv" <<'EOF'
import sys
rows = [l.rstrip("\n").split(",") for l in open(sys.argv[1])]
with open(sys.argv[2], "w") as out:
    for k, r in enumerate(rows):
        out.write(",".join(f if k == 0 or f != "" else "-99" for f in r) + "\n")
EOF
grep -q -- "-99" "$work/items.csv" || fail "the generated file has no -99"
# For the exact run: tables of 16 categories, so that every chain runs well
# past the half second after which its window appears, however fast the
# machine.
python3 "$make" 25 16 4000 0 csv "$work/slow.csv" 8 >/dev/null

start() {
  "$gui" >>"$work/gui.log" 2>&1 &
  guipid=$!
  pids+=($guipid)
  main=$(await '^MyForm$') || fail "no main window"
  # Until the program has heard where the window manager put its window: the
  # program places its other windows from that (a person takes longer anyway).
  sleep 1
  read -r gox goy < <(button 36 97 75 23)
  read -r closex closey < <(button 158 97 85 23)
  read -r optx opty < <(button 158 140 85 23)
  read -r mx my mw mh < <(place "$main")
  echo "main $main $mx $my $mw $mh" >>"$work/windows"
}
ended() {  # the program has ended with status 0
  for _ in $(seq 100); do kill -0 "$guipid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$guipid" 2>/dev/null && fail "the program did not end"
  wait "$guipid" || fail "the program ended with status $?"
}

echo "1. a run with the import dialog's proposals"
start
click "$gox" "$goy"
choose '^入力データファイル名？$' "$work/items.csv"
import=$(await '^Import items.csv$') || fail "no import dialog after a CSV"
xdotool windowactivate --sync "$import" 2>/dev/null
xdotool key Return  # OK, with what it proposes
choose '^出力ファイル名$' "$work/report.txt"
run=$(await '^polychoric run$' 10) || fail "no run window"
hidden "$run" 120 || fail "the run did not end"
saved=$(await '' 10) || fail "no saved message"
xdotool windowactivate --sync "$saved" 2>/dev/null
xdotool key alt+r  # Show results
results=$(await '^polychoric results$') || fail "no results window"
"$cli" --quiet --id id --missing -99 --matrix "$work/means.csv" "$work/items.csv" "$work/cli.txt" 2>/dev/null ||
  fail "the command line failed"
cmp -s "$work/report.txt" "$work/cli.txt" || fail "the report differs from the command line's with --id id --missing -99"
xdotool windowactivate --sync "$results" 2>/dev/null
xdotool key alt+c
sleep 0.3
"$clipboard" >"$work/copied.tsv" 2>/dev/null
python3 - "$work/copied.tsv" "$work/means.csv" <<'EOF' || fail "Copy's text is not the --matrix CSV's values"
import csv, sys
copied = [l.split("\t") for l in open(sys.argv[1]).read().splitlines()]
matrix = list(csv.reader(open(sys.argv[2])))
assert len(matrix) == 26 and copied == matrix, (len(copied), copied[:2], matrix[:2])
EOF
xdotool key alt+p alt+c  # the pairs
sleep 0.3
"$clipboard" >"$work/pairs.tsv" 2>/dev/null
[ "$(wc -l <"$work/pairs.tsv")" -eq 301 ] || fail "the pairs tab does not list the 300 pairs"
head -1 "$work/pairs.tsv" | grep -q "^Variable 1	Variable 2	Cases	Mean" || fail "the pairs' header"
xdotool key Escape  # closes the results, which ends the program
ended

echo "2. an exact run, stopped"
start
click "$optx" "$opty"
options=$(await '^polychoric options$') || fail "no options dialog"
xdotool windowactivate --sync "$options" 2>/dev/null
sleep 0.2
xdotool key alt+e  # exact
sleep 0.3
xdotool key Return
hidden "$options" 5 || fail "the options dialog stayed"
for _ in $(seq 40); do grep -qs "exact=true" "$XDG_CONFIG_HOME/polychoric/polychoric-gui.conf" && break; sleep 0.05; done
grep -qs "exact=true" "$XDG_CONFIG_HOME/polychoric/polychoric-gui.conf" || { cat "$XDG_CONFIG_HOME/polychoric/polychoric-gui.conf"; fail "the options were not remembered"; }
click "$gox" "$goy"
choose '^入力データファイル名？$' "$work/slow.csv"
import=$(await '^Import slow.csv$') || fail "no import dialog"
xdotool windowactivate --sync "$import" 2>/dev/null
xdotool key Return
choose '^出力ファイル名$' "$work/second.txt"
run=$(await '^polychoric run$' 10) || fail "no run window"
await '^DispMessage$' 20 >/dev/null || fail "no chain window in an exact run"
sleep 1.5
click "$closex" "$closey"
question=$(await '^polychoric$' 5) || fail "Close did not ask"
xdotool windowactivate --sync "$question" 2>/dev/null
xdotool key Return  # No, the default
hidden "$question" 5 || fail "No did not close the question"
sleep 0.5
shown "$run" || fail "No stopped the run"
click "$closex" "$closey"
question=$(await '^polychoric$' 5) || fail "Close did not ask again"
xdotool windowactivate --sync "$question" 2>/dev/null
xdotool key alt+y
asked=$(date +%s.%N)
hidden "$run" 5 || fail "Yes did not stop the run"
stoppedAfter=$(python3 -c "import time; print(round(time.time() - $asked, 2))")
python3 -c "import sys; sys.exit(0 if $stoppedAfter <= 1.0 else 1)" || fail "the run took $stoppedAfter s to stop"
message=$(await '' 5) || fail "no stopped message"
[ -e "$work/second.txt" ] && fail "a stopped run left a report"
xdotool windowactivate --sync "$message" 2>/dev/null
xdotool key Return
ended
echo "stopped after ${stoppedAfter} s"

sleep 0.3
kill "${pids[2]}" 2>/dev/null  # xev
cp "$work/xev.log" "${TMPDIR:-/tmp}/desktop_session-xev.log"
# The map events: chain windows (438 by 135) at once, and every program window over Go or Close.
python3 - "$work/xev.log" "$work/windows" <<'EOF' || fail "the map events"
import re, sys
log = open(sys.argv[1]).read().split("\n\n")
mains = [l.split() for l in open(sys.argv[2])]
def buttons(x, y, w, h):
    sx, sy = w / 282, h / 253
    return [(x + bx * sx, y + by * sy, x + (bx + bw) * sx, y + (by + bh) * sy)
            for bx, by, bw, bh in ((36, 97, 75, 23), (158, 97, 85, 23))]
# Each window is checked against the buttons of its own run's main window
# (the window manager may place the two runs' main windows apart).
keep_of = {"0x%x" % int(m[1]): buttons(*map(int, m[2:])) for m in mains}
keep = [b for bs in keep_of.values() for b in bs]
run_of, current = {}, []
size, frame_of, geometry, mapped = {}, {}, {}, set()
chains, most, over = set(), 0, []
def overlaps(g, b):
    x, y, w, h = g
    return x < b[2] and b[0] < x + w and y < b[3] and b[1] < y + h
main_clients = {"0x%x" % int(m[1]) for m in mains}
main_frames = set()
for e in log:
    kind = e.split(" ", 1)[0].strip()
    if kind == "CreateNotify":
        m = re.search(r"window (0x[0-9a-f]+), \((-?\d+),(-?\d+)\), width (\d+), height (\d+)", e)
        size[m.group(1)] = (int(m.group(4)), int(m.group(5)))
        geometry[m.group(1)] = tuple(map(int, m.group(2, 3, 4, 5)))
        if m.group(1) in keep_of: current = keep_of[m.group(1)]
        run_of.setdefault(m.group(1), current)
    elif kind == "ReparentNotify":
        m = re.search(r"window (0x[0-9a-f]+), parent (0x[0-9a-f]+)", e)
        if m.group(2) == re.search(r"event (0x[0-9a-f]+)", e).group(1): continue  # back to the root, unmanaged
        if size.get(m.group(1)) == (438, 135): chains.add(m.group(2))
        if m.group(1) in main_clients: main_frames.add(m.group(2))
    elif kind == "ConfigureNotify":
        m = re.search(r"window (0x[0-9a-f]+), \((-?\d+),(-?\d+)\), width (\d+), height (\d+)", e)
        geometry[m.group(1)] = tuple(map(int, m.group(2, 3, 4, 5)))
    elif kind == "MapNotify":
        mapped.add(re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+)", e).group(1))
    elif kind in ("UnmapNotify", "DestroyNotify"):
        mapped.discard(re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+)", e).group(1))
    else:
        continue
    most = max(most, len(mapped & chains))
    for w in mapped - main_frames - main_clients:
        g = geometry.get(w)
        if g and g[2] > 1 and any(overlaps(g, b) for b in run_of.get(w, keep)): over.append((w, g))
print(f"chain windows: {len(chains)}, at most {most} at once; {len(geometry)} windows watched")
# The coordinates agree: each main window's frame holds its buttons.
assert len(main_frames) == len(mains) and all(any(overlaps(geometry[f], b) for b in keep) for f in main_frames)
assert 1 <= most <= 4, most
assert not over, f"windows over Go or Close: {over[:5]}"
EOF
echo "passed"
