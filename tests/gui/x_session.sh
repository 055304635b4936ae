# Shared by the desktop session test and the desktop timing: a virtual X
# server with a window manager, and helpers that find, wait for and drive the
# program's windows. Source it; it sets DISPLAY, XDG_CONFIG_HOME and $work,
# and the caller sets guipid once the program runs.

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {  # tells, keeps a picture of the screen and the map events, ends
  echo "FAIL: $*"
  [ -s "$work/gui.log" ] && { echo "the program's output (last lines):"; tail -n 40 "$work/gui.log"; }
  cp "$work/xev.log" "${TMPDIR:-/tmp}/desktop_session-xev.log" 2>/dev/null
  [ -n "${DISPLAY:-}" ] && command -v import >/dev/null && import -window root "${TMPDIR:-/tmp}/desktop_session-failure.png" 2>/dev/null &&
    echo "screen: ${TMPDIR:-/tmp}/desktop_session-failure.png"
  exit 1
}

# A display number nobody uses.
for n in $(seq 71 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 "${XVFB_SCREEN:-1920x1200x24}" -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
stdbuf -oL xev -root -event substructure >"$work/xev.log" 2>&1 &
pids+=($!)
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Window helpers. xwininfo gives the client area's place on the screen.
# A message or a question of the program is titled with its name.
kMessage='^polychoric$'
visible() {  # NAME (a pattern) [EXCEPT]: a shown window of the program so named, other than EXCEPT
  local w
  for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    [ "$w" = "${2:-}" ] && continue
    echo "$w"
    return
  done
}
shown() { [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }  # WINDOW: mapped and viewable
await() {  # NAME [seconds] [EXCEPT]: the window's id once it is shown
  local deadline=$((SECONDS + ${2:-20})) w
  while [ $SECONDS -lt $deadline ]; do
    w=$(visible "$1" "${3:-}")
    [ -n "$w" ] && shown "$w" && { echo "$w"; return 0; }
    sleep 0.05
  done
  return 1
}
hidden() {  # WINDOW [seconds]: unmapped or destroyed
  local deadline=$((SECONDS + ${2:-20}))
  while [ $SECONDS -lt $deadline ]; do
    shown "$1" || return 0
    sleep 0.02
  done
  return 1
}
focus() {  # WINDOW: activates it and waits until it has kept the keyboard for two looks in a row
  local deadline=$((SECONDS + 10)) held=0
  while [ $SECONDS -lt $deadline ]; do
    if [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; then
      held=$((held + 1))
      [ $held -ge 2 ] && return 0
    else
      held=0
      xdotool windowactivate --sync "$1" 2>/dev/null
    fi
    sleep 0.05
  done
  return 1
}
settled() {  # WINDOW: the window manager has framed and placed it (its place no longer moves)
  local deadline=$((SECONDS + 10)) before="" now
  while [ $SECONDS -lt $deadline ]; do
    if xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q "="; then
      now=$(place "$1")
      [ -n "$before" ] && [ "$now" = "$before" ] && return 0
      before=$now
    fi
    sleep 0.1
  done
  return 1
}
place() {  # WINDOW -> "x y width height"
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
# A main window button at its designed place (x, y, w, h in the 282 by 253 layout).
button() {  # X Y W H -> root coordinates of its centre
  read -r mx my mw mh < <(place "$main")
  python3 -c "print(round($mx + ($1 + $3 / 2) * $mw / 282), round($my + ($2 + $4 / 2) * $mh / 253))"
}
click() { xdotool mousemove --sync "$1" "$2" click 1; }
type_path() {  # WINDOW PATH: the chooser's file name field holds PATH, and Return
  focus "$1" || return 1
  xdotool key ctrl+a
  xdotool type --delay 2 "$2"
  xdotool key Return
}
choose() {  # TITLE PATH: types the path into the chooser and accepts it
  local w attempt again
  w=$(await "$1") || fail "no chooser \"$1\""
  # On a busy machine a key can reach the chooser before its field has the
  # focus: the path is typed again. The completer's list can take Return for
  # its suggestion (the same full path): Return again. (Never Esc: with the
  # list already gone it would cancel the chooser.)
  for attempt in 1 2 3; do
    type_path "$w" "$2"
    for again in 1 2 3; do
      # Taken: the chooser is gone, and no other window of its title is up.
      hidden "$w" 2 && [ -z "$(visible "$1")" ] && return 0
      shown "$w" && focus "$w" && xdotool key Return
    done
    w=$(await "$1" 5) || fail "the chooser \"$1\" went without taking $2"
  done
  fail "the chooser \"$1\" did not take $2"
}
