#!/usr/bin/env bash
# A long run of random real input, by hand (never part of the tests): Suvo in a window
# on a private Xvfb for N minutes, driven through the X server as a user would drive it
# (xdotool): clicks, holds, drags, every key of the legend, resizes, minimize (unmap) and
# restore, fullscreen on and off, the focus going to another window and back. Links the
# program opens go to a stand-in `xdg-open` that only counts them.
#
# At the end it checks that the program is still alive and quits on Ctrl+Q with status 0,
# that it printed no GPU error, and that its resident memory stopped growing after the
# first minute; it prints the memory curve (a sample every SAMPLE seconds, a line a
# minute) and what it did.
#
# usage: bench/monkey.sh [minutes] [path/to/suvo]
#   minutes   default 10
#   SEED=n    the random sequence (default: the time)
#   SAMPLE=s  seconds between memory samples (default 5)
#   KEEP=dir  keep the logs there (default: a temporary folder, removed)
# Under ASan: bench/monkey.sh 3 build/asan/desktop/suvo (the sanitizer's report, if any,
# is on the program's standard error and fails the run).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
suvo="${2:-$root/build/release/desktop/suvo}"
seed="${SEED:-$(date +%s)}"
sample="${SAMPLE:-5}"
for tool in Xvfb xdotool xev; do
  command -v "$tool" >/dev/null || { echo "monkey: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[[ -x "$suvo" ]] || { echo "monkey: no program at $suvo: build it first or pass its path" >&2; exit 1; }

# For a sanitized program: the libraries' own leaks are known (as in ./test asan).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

work="${KEEP:-$(mktemp -d)}"
mkdir -p "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "${KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

# The display: Xvfb picks a free number and writes it when ready.
mkfifo "$work/displayfd"
exec {fd}<>"$work/displayfd"
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp -noreset 2>"$work/xvfb.err" &
pids+=($!)
read -r -t 10 -u "$fd" number || { echo "monkey: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

# Links opened go here instead of to a browser.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# Another window to give the focus to.
xev -geometry 200x150+1300+800 >/dev/null 2>&1 &
pids+=($!)

echo "monkey: $minutes min on $DISPLAY, seed $seed, program $suvo" >&2
"$suvo" >"$work/suvo.out" 2>"$work/suvo.err" &
suvo_pid=$!
pids+=("$suvo_pid")
window=""
for _ in $(seq 100); do
  window="$(xdotool search --name '^Suvo$' 2>/dev/null | head -1 || true)"
  [[ -n "$window" ]] && break
  sleep 0.2
done
[[ -n "$window" ]] || { echo "monkey: no window titled Suvo appeared" >&2; cat "$work/suvo.err" >&2; exit 1; }
other="$(xdotool search --class xev 2>/dev/null | head -1 || true)"

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$suvo_pid/status" 2>/dev/null || echo 0; }
start=$(date +%s)
end=$((start + minutes * 60))
: >"$work/rss"
(
  while kill -0 "$suvo_pid" 2>/dev/null; do
    echo "$(( $(date +%s) - start )) $(rss_kb)" >>"$work/rss"
    sleep "$sample"
  done
) &
pids+=($!)

RANDOM=$seed
declare -A done_count=()
count() { done_count[$1]=$(( ${done_count[$1]:-0} + 1 )); }
size() {  # the window's current width and height
  xdotool getwindowgeometry "$window" 2>/dev/null | awk '/Geometry/ {split($2, a, "x"); print a[1], a[2]}'
}
point() {  # a random point in the window (or its lower-left corner, where the legend is)
  read -r w h < <(size) || { w=800; h=500; }
  w=${w:-800}; h=${h:-500}
  if (( RANDOM % 4 == 0 )); then
    echo $(( RANDOM % (w < 320 ? w : 320) )) $(( h - 1 - RANDOM % (h < 200 ? h : 200) ))
  else
    echo $(( RANDOM % w )) $(( RANDOM % h ))
  fi
}
keys=(space d Delete BackSpace f Tab shift+Tab Return Escape)
x() { xdotool "$@" >/dev/null 2>&1 || true; }

while (( $(date +%s) < end )) && kill -0 "$suvo_pid" 2>/dev/null; do
  roll=$(( RANDOM % 100 ))
  if (( roll < 25 )); then
    read -r px py < <(point)
    x mousemove --window "$window" "$px" "$py" click 1
    count click
  elif (( roll < 35 )); then
    read -r px py < <(point)
    x mousemove --window "$window" "$px" "$py" mousedown 1
    sleep "0.$(( RANDOM % 9 + 1 ))"
    x mouseup 1
    count hold
  elif (( roll < 50 )); then
    read -r px py < <(point)
    x mousemove --window "$window" "$px" "$py" mousedown 1
    for _ in $(seq $(( RANDOM % 12 + 3 ))); do
      read -r qx qy < <(point)
      x mousemove --window "$window" "$qx" "$qy"
      sleep 0.03
    done
    x mouseup 1
    count drag
  elif (( roll < 75 )); then
    key="${keys[RANDOM % ${#keys[@]}]}"
    x windowfocus "$window"
    x key --clearmodifiers "$key"
    count "key $key"
  elif (( roll < 83 )); then
    x windowsize "$window" $(( 200 + RANDOM % 1300 )) $(( 150 + RANDOM % 800 ))
    count resize
  elif (( roll < 88 )); then
    x windowminimize "$window"
    x windowunmap "$window"
    sleep "0.$(( RANDOM % 9 + 1 ))"
    x windowmap "$window"
    count "minimize and restore"
  elif (( roll < 93 )); then
    x windowfocus "$window"
    x key f
    sleep 0.5
    x key f
    count "fullscreen on and off"
  else
    [[ -n "$other" ]] && x windowfocus "$other"
    sleep "0.$(( RANDOM % 5 + 1 ))"
    x windowfocus "$window"
    count "focus away and back"
  fi
  sleep "0.$(( RANDOM % 3 ))$(( RANDOM % 10 ))"
done

alive=1
kill -0 "$suvo_pid" 2>/dev/null || alive=0
status="?"
if (( alive )); then
  x windowmap "$window"
  x windowfocus "$window"
  x key --clearmodifiers ctrl+q
  for _ in $(seq 100); do kill -0 "$suvo_pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$suvo_pid" 2>/dev/null; then
    status="still running after Ctrl+Q"
    kill "$suvo_pid"
  fi
fi
if [[ "$status" == "?" ]]; then
  wait "$suvo_pid" && status=0 || status=$?
fi

echo "monkey: what it did (seed $seed):"
for k in "${!done_count[@]}"; do printf '  %-24s %d\n' "$k" "${done_count[$k]}"; done | sort
echo "  links opened: $( [[ -f "$work/opened" ]] && wc -l <"$work/opened" || echo 0)"

echo "monkey: resident memory (MB) at each minute:"
awk -v s="$sample" '{ m = int($1 / 60); if (!(m in at)) { at[m] = $2; order[n++] = m } last = $2; t = $1 }
  END { for (i = 0; i < n; i++) printf "  %2d min  %7.1f\n", order[i], at[order[i]] / 1024; printf "  end %5ds %7.1f\n", t, last / 1024 }' "$work/rss"

failures=()
(( alive )) || failures+=("the program was not alive at the end")
[[ "$status" == 0 ]] || failures+=("it ended with status $status")
if grep -qiE "gpu|wgpu|validation|panic|device lost|AddressSanitizer|runtime error|LeakSanitizer" "$work/suvo.err"; then
  failures+=("it printed errors: $(grep -iE "gpu|wgpu|validation|panic|device lost|AddressSanitizer|runtime error|LeakSanitizer" "$work/suvo.err" | head -5 | tr '\n' ' ')")
fi
# Memory: a line fitted to the samples after the first minute may not climb, over the
# rest of the run, more than 5 % (at least 16 MB) of the level in the second minute. A
# fitted line, not the peak: the allocator's own caches make single samples jump. Under
# AddressSanitizer the figures are given but decide nothing: its quarantine holds freed
# blocks (256 MB by default) and fills during the run.
read -r base growth span < <(awk '$1 >= 60 { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2; t = $1
    if ($1 < 120) { s += $2; k++ } }
  END { if (n < 3 || k == 0) { print 0, 0, 0; exit }
        b = (n * sxy - sx * sy) / (n * sxx - sx * sx); printf "%d %d %d\n", s / k, b * (t - 60), t - 60 }' "$work/rss")
sanitized=0
grep -qa __asan_init "$suvo" && sanitized=1
if (( base > 0 )); then
  allowed=$(( base / 20 > 16384 ? base / 20 : 16384 ))
  echo "monkey: memory in the second minute $((base / 1024)) MB; the fitted line climbs $((growth / 1024)) MB over the last ${span} s (allowed $((allowed / 1024)) MB)"
  if (( growth > allowed )); then
    if (( sanitized )); then
      echo "monkey: (a sanitized program: its quarantine of freed blocks fills during the run; not counted)"
    else
      failures+=("memory grew after the first minute: the fitted line climbs $((growth / 1024)) MB")
    fi
  fi
fi
echo "monkey: standard error of the run:"
sed 's/^/  /' "$work/suvo.err" | head -40
if ((${#failures[@]})); then
  printf 'monkey: FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "monkey: passed: alive, quit with status 0, no GPU or sanitizer error, memory flat after the first minute"
