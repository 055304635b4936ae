#!/usr/bin/env bash
# The desktop program as a person uses it: a virtual X server (Xvfb), a window
# manager (openbox), the mouse and keyboard from xdotool, the X map events
# recorded with xev. Every step waits for the window or the file it needs.
#   1. On a generated 300-pair CSV with an id column and -99 for missing
#      answers: Enter on Go (it has the focus), the file, the import dialog's
#      proposals as they are (OK), the report file: the report equals the
#      command line's with --id id --missing -99; Show results; Copy gives the
#      --matrix CSV's values, the pairs tab all 300 pairs in the report's
#      order; Save matrix as CSV writes the --matrix file; closing the results
#      after Copy asks, Yes ends the program.
#   2. Options… (exact), Alt+G: the chains' windows appear, never more than
#      four at once; Close, Stop clicked with the mouse and the run window's ×
#      (Alt+F4) each ask (No: the run goes on); Enter on Stop, Yes: the run
#      stops within a second, no report, the stopped message, the end.
#   3. A CSV with an id, -99 codes and a column of free text, as the import
#      dialog proposes (the text left out); the data file itself as the
#      report: refused, the chooser again; a second name runs: the command
#      line's report with --id id --missing -99 --drop comment.
# Over all runs no window of the program is mapped over Go or Close.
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
# An id, six items with -99 for a refused answer, and a column of free text.
python3 - "$work/free.csv" <<'EOF'
import sys, random
rnd = random.Random(3)
with open(sys.argv[1], "w") as out:
    out.write("id,a1,a2,comment,a3,a4,a5,a6\n")
    for k in range(200):
        base = rnd.randint(1, 4)
        items = [str(min(4, max(1, base + rnd.randint(-1, 1)))) for _ in range(6)]
        if k % 17 == 5: items[k % 6] = "-99"
        comment = rnd.choice(["fine", '"too long, really"', "M", "n/a", "no"])
        out.write(",".join([f"r{k + 1}"] + items[:2] + [comment] + items[2:]) + "\n")
EOF
cp "$work/free.csv" "$work/free-kept.csv"

start() {
  "$gui" >>"$work/gui.log" 2>&1 &
  guipid=$!
  pids+=($guipid)
  main=$(await '^MyForm$') || fail "no main window"
  # The program places its other windows from where the window manager put this one.
  settled "$main" || fail "the main window was never placed"
  read -r closex closey < <(button 158 97 85 23)
  read -r mx my mw mh < <(place "$main")
  echo "main $main $mx $my $mw $mh" >>"$work/windows"
}
ended() {  # the program has ended with status 0
  for _ in $(seq 100); do kill -0 "$guipid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$guipid" 2>/dev/null && fail "the program did not end"
  wait "$guipid" || fail "the program ended with status $?"
}
clipboard_lines() {  # N FILE: waits until the clipboard holds N lines, into FILE
  local deadline=$((SECONDS + 10))
  while [ $SECONDS -lt $deadline ]; do
    "$clipboard" >"$2" 2>/dev/null
    [ "$(wc -l <"$2")" -eq "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
answer() {  # KEY: the program's question or message is shown; KEY answers it
  local w
  w=$(await "$kMessage" 10) || return 1
  focus "$w" || return 1
  xdotool key "$1"
  hidden "$w" 5
}
stop_button() {  # RUN_WINDOW: the centre of Stop, at the bottom right inside the layout's margins
  read -r rx ry rw rh < <(place "$1")
  echo $((rx + rw - 50)) $((ry + rh - 24))
}

echo "1. a run with the import dialog's proposals, Enter on Go"
start
focus "$main" || fail "the main window takes no focus"
xdotool key Return  # Go has the focus from the start
choose '^入力データファイル名？$' "$work/items.csv"
import=$(await '^Import items.csv$') || fail "no import dialog after a CSV"
focus "$import"
xdotool key Return  # OK, with what it proposes
choose '^出力ファイル名$' "$work/report.txt"
run=$(await '^polychoric run$' 10) || fail "no run window"
hidden "$run" 120 || fail "the run did not end"
saved=$(await "$kMessage" 10) || fail "no saved message"
focus "$saved"
xdotool key alt+r  # Show results
results=$(await '^polychoric results$') || fail "no results window"
"$cli" --quiet --id id --missing -99 --matrix "$work/means.csv" "$work/items.csv" "$work/cli.txt" 2>/dev/null ||
  fail "the command line failed"
cmp -s "$work/report.txt" "$work/cli.txt" || fail "the report differs from the command line's with --id id --missing -99"
focus "$results"
xdotool key alt+c
clipboard_lines 26 "$work/copied.tsv" || fail "Copy put no matrix on the clipboard"
python3 - "$work/copied.tsv" "$work/means.csv" <<'EOF' || fail "Copy's text is not the --matrix CSV's values"
import csv, sys
copied = [l.split("\t") for l in open(sys.argv[1]).read().splitlines()]
matrix = list(csv.reader(open(sys.argv[2])))
assert len(matrix) == 26 and copied == matrix, (len(copied), copied[:2], matrix[:2])
EOF
xdotool key alt+p alt+c  # the pairs
clipboard_lines 301 "$work/pairs.tsv" || fail "the pairs tab does not list the 300 pairs"
head -1 "$work/pairs.tsv" | grep -q "^Variable 1	Variable 2	Cases	Mean" || fail "the pairs' header"
sed -n 2p "$work/pairs.tsv" | grep -q "^item1	item2	" || fail "the pairs do not start in the report's order: $(sed -n 2p "$work/pairs.tsv")"
xdotool key alt+x  # Save matrix as CSV…
choose '^Save matrix as CSV$' "$work/saved-matrix.csv"
for _ in $(seq 100); do [ -s "$work/saved-matrix.csv" ] && break; sleep 0.05; done
cmp -s "$work/saved-matrix.csv" "$work/means.csv" || fail "Save matrix as CSV did not write the --matrix file"
focus "$results"
xdotool key Escape  # after Copy: asks first
answer alt+y || fail "closing after Copy did not ask"
ended

echo "2. an exact run: Close, Stop with the mouse and × ask; Enter on Stop stops it"
start
conf=$XDG_CONFIG_HOME/polychoric/polychoric-gui.conf
for attempt in 1 2 3; do
  focus "$main"
  xdotool key alt+o
  options=$(await '^polychoric options$') || fail "no options dialog"
  focus "$options"
  # A shortcut clicks its check box 100 ms later (Qt's animated click);
  # Return after that. On a busy machine Return may still come first: then
  # the dialog is opened again.
  xdotool key alt+e sleep 0.3 key Return
  hidden "$options" 5 || fail "the options dialog stayed"
  for _ in $(seq 40); do grep -qs "exact=true" "$conf" && break; sleep 0.05; done
  grep -qs "exact=true" "$conf" && break
done
grep -qs "exact=true" "$conf" || { cat "$conf"; fail "the options were not remembered"; }
focus "$main"
xdotool key alt+g
choose '^入力データファイル名？$' "$work/slow.csv"
import=$(await '^Import slow.csv$') || fail "no import dialog"
focus "$import"
xdotool key Return
choose '^出力ファイル名$' "$work/second.txt"
run=$(await '^polychoric run$' 10) || fail "no run window"
settled "$run" || fail "the run window was never placed"
await '^DispMessage$' 20 >/dev/null || fail "no chain window in an exact run"
click "$closex" "$closey"
answer Return || fail "Close did not ask"  # No, the default
shown "$run" || fail "No stopped the run"
read -r stopx stopy < <(stop_button "$run")
click "$stopx" "$stopy"
answer Return || fail "Stop clicked with the mouse did not ask"
shown "$run" || fail "No stopped the run"
focus "$run" || fail "the run window takes no focus"
xdotool key alt+F4  # the window manager's close, as the title bar's ×
answer Return || fail "the run window's × did not ask"
shown "$run" || fail "No stopped the run"
focus "$run"
xdotool key Return  # Enter on Stop, which has the window's focus
question=$(await "$kMessage" 5) || fail "Enter on Stop did not ask"
focus "$question"
xdotool key alt+y
asked=$(date +%s.%N)
hidden "$run" 5 || fail "Yes did not stop the run"
stoppedAfter=$(python3 -c "import time; print(round(time.time() - $asked, 2))")
python3 -c "import sys; sys.exit(0 if $stoppedAfter <= 1.0 else 1)" || fail "the run took $stoppedAfter s to stop"
message=$(await "$kMessage" 5 "$question") || fail "no stopped message"
[ -e "$work/second.txt" ] && fail "a stopped run left a report"
focus "$message"
xdotool key Return
ended
echo "stopped after ${stoppedAfter} s"

echo "3. free text left out; the data file refused as the report, then another name"
start
focus "$main"
xdotool key Return
choose '^入力データファイル名？$' "$work/free.csv"
import=$(await '^Import free.csv$') || fail "no import dialog"
focus "$import"
xdotool key Return  # as proposed: id, -99, the comments left out
chooser=$(await '^出力ファイル名$') || fail "no report chooser"
# The chooser asks before a file is replaced (under its own title): Yes. On a
# busy machine the keys can come before the field has the focus: typed again.
for attempt in 1 2 3; do
  type_path "$chooser" "$work/free.csv"
  replace=$(await '^出力ファイル名$' 5 "$chooser") && break
done
[ -n "$replace" ] || fail "the chooser did not ask before replacing"
focus "$replace"
xdotool key alt+y
answer Return || fail "the data file as the report was not refused"
cmp -s "$work/free.csv" "$work/free-kept.csv" || fail "the refused report changed the data file"
choose '^出力ファイル名$' "$work/third.txt"
run=$(await '^polychoric run$' 10) || fail "no run after the second choice"
hidden "$run" 120 || fail "the run did not end"
answer Return || fail "no saved message"
ended
"$cli" --quiet --id id --missing -99 --drop comment "$work/free.csv" "$work/cli3.txt" 2>/dev/null ||
  fail "the command line failed on the text column"
cmp -s "$work/third.txt" "$work/cli3.txt" || fail "the report differs from the command line's with --drop comment"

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
