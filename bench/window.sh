#!/usr/bin/env bash
# Frames a second and the render scale of a window, measured by hand (never by the tests):
# Suvo with --stats in a 1440x900 window on a private Xvfb, first while the intro plays,
# then, once it has settled, combing it: the pointer held down and pulled across the
# tray and back (xdotool) for STROKE seconds. The program prints a [stats] line a second
# (frames drawn in that second, and the share of each side a moving picture is drawn at);
# this prints each phase's lines and their medians.
#
# usage: bench/window.sh [path/to/suvo]
#   PLAY=s    seconds of the intro playing that are measured (default 10)
#   SETTLE=s  seconds more before the combing starts, the intro's end (default 60)
#   STROKE=s  seconds of combing (default 20)
#   TOOL=n    the tool key pressed before combing: 1 the stylus (default), 2 the comb
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
suvo="${1:-$root/build/release/desktop/suvo}"
play="${PLAY:-10}"
settle="${SETTLE:-60}"
stroke="${STROKE:-20}"
tool="${TOOL:-1}"
for tool_name in Xvfb xdotool; do
  command -v "$tool_name" >/dev/null || { echo "window: $tool_name is missing (scripts/setup installs it)" >&2; exit 1; }
done
[[ -x "$suvo" ]] || { echo "window: no program at $suvo: build it first or pass its path" >&2; exit 1; }

work="$(mktemp -d)"
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp -noreset 2>"$work/xvfb.err" &
xvfb=$!
read -r -t 10 -u "$fd" number || { echo "window: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
# Its own home and folders: nothing it keeps at the quit lands in the user's.
mkdir -p "$work/home"
HOME="$work/home" XDG_STATE_HOME="$work/home/state" XDG_CONFIG_HOME="$work/home/config" \
  "$suvo" --stats >"$work/out" 2>"$work/err" &
suvo_pid=$!
cleanup() {
  kill "$suvo_pid" 2>/dev/null || true
  wait "$suvo_pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

window=""
for _ in $(seq 100); do
  window="$(xdotool search --name '^Suvo$' 2>/dev/null | head -1 || true)"
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "window: no window came up" >&2; exit 1; }
read -r width height < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ {split($2, a, "x"); print a[1], a[2]}')
lines() { grep -c '^\[stats\] [0-9]* frames' "$work/err" || true; }

sleep 2
from=$(lines)
sleep "$play"
played=$(lines)
sleep "$settle"

xdotool mousemove --window "$window" $((width / 2)) $((height / 2)) key "$tool"
sleep 1
combing=$(lines)
y=$((height / 2))
left=$((width / 8))
right=$((width * 7 / 8))
xdotool mousemove --window "$window" "$left" "$y" mousedown 1
end=$(($(date +%s) + stroke))
x=$left
step=6
while (( $(date +%s) < end )); do
  x=$((x + step))
  if (( x >= right || x <= left )); then step=$((-step)); fi
  xdotool mousemove --window "$window" "$x" "$y"
  sleep 0.02
done
xdotool mouseup 1
combed=$(lines)

report() {  # $1 name, $2 first line, $3 last line (of the per-second lines)
  awk -v name="$1" -v a="$2" -v b="$3" '
    /^\[stats\] [0-9]+ frames/ { n++; if (n <= a || n > b) next
      frames[++k] = $2; scale[k] = "-"
      for (i = 1; i <= NF; i++) if ($i == "scale") scale[k] = $(i + 1)
      printf "  %3d frames a second, scale %s\n", frames[k], scale[k] }
    END {
      if (!k) { print "  no [stats] lines"; exit }
      # the medians, by insertion (mawk has no sort)
      for (i = 1; i <= k; i++) {
        f[i] = frames[i] + 0; g[i] = (scale[i] == "-") ? 1 : scale[i] + 0
        for (j = i; j > 1 && f[j - 1] > f[j]; j--) { t = f[j]; f[j] = f[j - 1]; f[j - 1] = t }
        for (j = i; j > 1 && g[j - 1] > g[j]; j--) { t = g[j]; g[j] = g[j - 1]; g[j - 1] = t }
      }
      printf "%s: median %d frames a second, scale %.2f, over %d seconds\n", name, f[int((k + 1) / 2)], g[int((k + 1) / 2)], k }' "$work/err"
}
echo "window ${width}x${height}, $("$suvo" --version 2>/dev/null | head -1 || true)"
grep -m1 '^\[stats\] .*Vulkan\|^\[stats\] .*llvmpipe' "$work/err" || true
report "the intro playing" "$from" "$played"
report "combing the settled intro (tool $tool)" "$combing" "$combed"
