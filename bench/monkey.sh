#!/usr/bin/env bash
# A long run of random real input, by hand (never part of the tests): Suvo in a window
# on a private Xvfb for N minutes, driven through the X server as a user would drive it
# (xdotool): every entry of README's Keys table (clicks, holds, drags, Shift+drags, the
# wheel and every key, Ctrl+Q at the end), resizes, minimize (unmap) and restore,
# fullscreen on and off, the focus going to another window and back. Entries the dice
# left out are pressed once before the end, so every one is. The program runs with a
# home and XDG folders of its own (its saves, settings and state go there, never into
# the user's), and links it opens go to a stand-in `xdg-open` that only counts them.
#
# At the end it checks that the program is still alive and quits on Ctrl+Q with status 0,
# that it printed no GPU error, that every entry of the Keys table was pressed, and that
# its resident memory grew in the second half of the run by no more than what it holds
# within its bounds explains: with --stats the program prints a "[stats] memory:" line of
# what the undo history and the saves under way hold whenever that changes (read by
# bench/memory_line.awk). Those may grow up to their bounds (the history to the bound
# README states, the saves to the sheets that may be under way at once), and are checked
# against them; what the resident memory grows beyond them is taken for a leak. It prints
# the curves (a sample every SAMPLE seconds, a line a minute) and what it did.
#
# usage: bench/monkey.sh [minutes] [path/to/suvo]
#   minutes   default 10
#   SEED=n    the random sequence (default: the time)
#   SAMPLE=s  seconds between memory samples (default 5)
#   KEEP=dir  keep the logs (and the private home, with the saved sheets) there
#             (default: a temporary folder, removed)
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

# --- README's Keys table: each entry of its first column, and how xdotool gives it ---
# "D, Delete, Backspace" is three entries; pointer words (click, hold, drag, wheel) are
# gestures; anything else is a key with its modifiers. An entry the monkey can't give
# stops it before it starts: the table would otherwise not be covered.
xkey() {  # README's name of a key, as xdotool names it
  case "$1" in
    [A-Z]) printf '%s' "${1,,}" ;;
    [0-9]) printf '%s' "$1" ;;
    "[") printf bracketleft ;;
    "]") printf bracketright ;;
    Space) printf space ;;
    Enter) printf Return ;;
    Backspace) printf BackSpace ;;
    Delete | Tab | Escape | Home | End | PageUp | PageDown | Up | Down | Left | Right | F[0-9] | F1[0-2]) printf '%s' "$1" ;;
    *) return 1 ;;
  esac
}
declare -A chord=()  # entry -> xdotool's key chord; pointer entries: empty
entries=()
while IFS= read -r cell; do
  IFS=',' read -r -a names <<<"$cell"
  for name in "${names[@]}"; do
    name="$(echo "$name" | sed 's/^ *//; s/ *$//')"
    [[ -n "$name" && -z "${chord[$name]+set}" ]] || continue
    case "$name" in
      click | hold | drag | wheel | Shift+drag) chord[$name]="" ;;
      *)
        mods="" rest="$name"
        while [[ "$rest" == *+?* ]]; do
          modifier="${rest%%+*}"
          case "$modifier" in
            Ctrl) mods+="ctrl+" ;; Shift) mods+="shift+" ;; Alt) mods+="alt+" ;;
            *) echo "monkey: README's Keys table names \"$name\", which the monkey can't press" >&2; exit 1 ;;
          esac
          rest="${rest#*+}"
        done
        key="$(xkey "$rest")" || { echo "monkey: README's Keys table names \"$name\", which the monkey can't press" >&2; exit 1; }
        chord[$name]="$mods$key"
        ;;
    esac
    entries+=("$name")
  done
done < <(awk -F'|' '/^## Keys/ { inside = 1; next } inside && /^## / { exit }
  inside && /^\|/ { cell = $2; gsub(/^ +| +$/, "", cell); if (cell != "Key" && cell !~ /^-+$/) print cell }' "$root/README.md")
((${#entries[@]})) || { echo "monkey: no Keys table in $root/README.md" >&2; exit 1; }
[[ -n "${chord[Ctrl+Q]+set}" ]] || { echo "monkey: README's Keys table has no Ctrl+Q to quit with" >&2; exit 1; }

# For a sanitized program: the libraries' own leaks are known (as in ./test asan).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

work="${KEEP:-$(mktemp -d)}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The program may be deep in a long frame (a software GPU compiling shaders) and take
  # its time to see the TERM: then it is killed outright.
  if [[ -n "${suvo_pid:-}" ]]; then
    for _ in $(seq 25); do kill -0 "$suvo_pid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$suvo_pid" 2>/dev/null || true
  fi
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
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

# A home of its own: saves, settings, state and caches stay in the run's folder. The
# GPU driver's cache of compiled shaders alone stays the user's: without it a software
# GPU spends the first minutes compiling them, and the run would measure that.
export MESA_SHADER_CACHE_DIR="${MESA_SHADER_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}}"
home="$work/home"
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_PICTURES_DIR="$home/Pictures" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Links opened go here instead of to a browser.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# Another window to give the focus to.
xev -geometry 200x150+1300+800 >/dev/null 2>&1 &
pids+=($!)

echo "monkey: $minutes min on $DISPLAY, seed $seed, program $suvo" >&2
"$suvo" --stats >"$work/suvo.out" 2>"$work/suvo.err" &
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

# A sample: seconds, resident KiB, and the last "[stats] memory:" line's figures as
# bench/memory_line.awk reads them (held history bound saving sheets limit, in KiB).
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$suvo_pid/status" 2>/dev/null || echo 0; }
held() {
  local line
  line="$( (grep -a '^\[stats\] memory: ' "$work/suvo.err" 2>/dev/null || true) | tail -1 | awk -f "$root/bench/memory_line.awk")"
  echo "${line:-none}"
}
start=$(date +%s)
end=$((start + minutes * 60))
: >"$work/rss"
(
  while kill -0 "$suvo_pid" 2>/dev/null; do
    echo "$(( $(date +%s) - start )) $(rss_kb) $(held)" >>"$work/rss"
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
x() { xdotool "$@" >/dev/null 2>&1 || true; }

click() {
  read -r px py < <(point)
  x mousemove --window "$window" "$px" "$py" click 1
}
hold() {
  read -r px py < <(point)
  x mousemove --window "$window" "$px" "$py" mousedown 1
  sleep "0.$(( RANDOM % 9 + 1 ))"
  x mouseup 1
}
drag() {  # $1: a modifier held through the drag, or nothing
  read -r px py < <(point)
  [[ -n "${1:-}" ]] && x keydown "$1"
  x mousemove --window "$window" "$px" "$py" mousedown 1
  for _ in $(seq $(( RANDOM % 12 + 3 ))); do
    read -r qx qy < <(point)
    x mousemove --window "$window" "$qx" "$qy"
    sleep 0.03
  done
  x mouseup 1
  [[ -n "${1:-}" ]] && x keyup "$1"
  return 0
}
wheel() {  # a few notches up or down over the tray
  read -r px py < <(point)
  x mousemove --window "$window" "$px" "$py" click --repeat $(( RANDOM % 4 + 1 )) --delay 40 $(( RANDOM % 2 + 4 ))
}
give() {  # one entry of the Keys table
  case "$1" in
    click) click ;;
    hold) hold ;;
    drag) drag ;;
    Shift+drag) drag shift ;;
    wheel) wheel ;;
    *)
      x windowfocus "$window"
      x key --clearmodifiers "${chord[$1]}"
      ;;
  esac
  count "$1"
}
# Entries the dice may give: all but the one that quits.
playable=()
for e in "${entries[@]}"; do [[ "$e" == "Ctrl+Q" ]] || playable+=("$e"); done
pointer_entry() { [[ -n "${chord[$1]+set}" ]] && give "$1" || { "$2"; count "$1"; }; }

while (( $(date +%s) < end )) && kill -0 "$suvo_pid" 2>/dev/null; do
  roll=$(( RANDOM % 100 ))
  if (( roll < 22 )); then
    pointer_entry click click
  elif (( roll < 30 )); then
    pointer_entry hold hold
  elif (( roll < 43 )); then
    if (( RANDOM % 4 == 0 )) && [[ -n "${chord[Shift+drag]+set}" ]]; then give Shift+drag; else pointer_entry drag drag; fi
  elif (( roll < 75 )); then
    give "${playable[RANDOM % ${#playable[@]}]}"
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
# The entries the dice left out, once each, so that every one is pressed.
if (( alive )); then
  x windowmap "$window"
  for e in "${playable[@]}"; do
    (( ${done_count[$e]:-0} > 0 )) && continue
    give "$e"
    count "(pressed at the end)"
    sleep 0.3
  done
  kill -0 "$suvo_pid" 2>/dev/null || alive=0
fi
status="?"
if (( alive )); then
  x windowmap "$window"
  x windowfocus "$window"
  x key --clearmodifiers "${chord[Ctrl+Q]}"
  count "Ctrl+Q"
  # A save under way is finished before the window closes: at print size on a software
  # GPU that takes a while.
  for _ in $(seq 600); do kill -0 "$suvo_pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$suvo_pid" 2>/dev/null; then
    status="still running 2 minutes after Ctrl+Q"
    kill "$suvo_pid"
  fi
fi
if [[ "$status" == "?" ]]; then
  wait "$suvo_pid" && status=0 || status=$?
fi

echo "monkey: what it did (seed $seed):"
for k in "${!done_count[@]}"; do printf '  %-24s %d\n' "$k" "${done_count[$k]}"; done | sort
echo "  links opened: $( [[ -f "$work/opened" ]] && wc -l <"$work/opened" || echo 0)"
sheets_saved=$( (find "$XDG_PICTURES_DIR" -maxdepth 1 -name 'suvo-*.png' 2>/dev/null || true) | wc -l)
echo "  sheets saved into the private pictures folder: $sheets_saved"

# The samples after the first minute: resident memory, what the program says it holds
# and the rest, which is what the judgment is about.
echo "monkey: memory (MB) at each minute: resident, what the history and the saves hold, and the rest"
awk 'NF >= 8 { m = int($1 / 60)
    if (!(m in at)) { at[m] = $2; held[m] = $3; h[m] = $4; s[m] = $6; order[n++] = m }
    last = $2; lheld = $3; lh = $4; ls = $6; t = $1 }
  END { f = "resident %7.1f  history %6.1f  saving %6.1f  rest %7.1f\n"
        for (i = 0; i < n; i++) { m = order[i]
          printf "  %2d min    " f, m, at[m] / 1024, h[m] / 1024, s[m] / 1024, (at[m] - held[m]) / 1024 }
        if (n) printf "  end %4ds  " f, t, last / 1024, lh / 1024, ls / 1024, (last - lheld) / 1024 }' "$work/rss"

failures=()
(( alive )) || failures+=("the program was not alive at the end")
[[ "$status" == 0 ]] || failures+=("it ended with status $status")
# The --stats lines name the GPU and its timings: they are no errors.
grep -av '^\[stats\]\|^        passes:' "$work/suvo.err" >"$work/errors" || true
if grep -qiE "gpu|wgpu|validation|panic|device lost|AddressSanitizer|runtime error|LeakSanitizer" "$work/errors"; then
  failures+=("it printed errors: $(grep -iE "gpu|wgpu|validation|panic|device lost|AddressSanitizer|runtime error|LeakSanitizer" "$work/errors" | head -5 | tr '\n' ' ')")
fi
grep -aq '^\[stats\] [0-9]* frames' "$work/suvo.err" || failures+=("it drew no frame (no \"[stats] N frames\" line)")
missed=()
for e in "${entries[@]}"; do (( ${done_count[$e]:-0} > 0 )) || missed+=("$e"); done
((${#missed[@]} == 0)) || failures+=("entries of the Keys table never pressed: ${missed[*]}")

# Memory. The bounds, at every sample: the history within the bound it states (README's),
# the saves within the sheets that may be under way.
if ! grep -aq '^\[stats\] memory: ' "$work/suvo.err"; then
  failures+=("the program printed no \"[stats] memory:\" line: what it holds can't be told from a leak")
elif grep -q ' bad$' "$work/rss"; then
  failures+=("a \"[stats] memory:\" line did not read: $(grep -a '^\[stats\] memory: ' "$work/suvo.err" | awk -f "$root/bench/memory_line.awk" | grep -n bad | head -1)")
fi
read -r most_history bound most_sheets limit < <(awk 'NF >= 8 { if ($4 > h) h = $4; if ($5 > 0) b = $5; if ($7 > s) s = $7; if ($8 > 0) l = $8 }
  END { printf "%d %d %d %d\n", h, b, s, l }' "$work/rss")
echo "monkey: the history held at most $((most_history / 1024)) MB (its bound $((bound / 1024)) MB); at most $most_sheets of $limit sheets were saving"
(( bound <= 0 || most_history <= bound )) ||
  failures+=("the history held $((most_history / 1024)) MB, beyond its bound of $((bound / 1024)) MB")
(( limit <= 0 || most_sheets <= limit )) || failures+=("$most_sheets sheets were saving at once, beyond $limit")
# Growth: a line fitted to what the resident memory holds beyond the history and the
# saves may not climb, over the second half of the run (at least after the first minute),
# more than 5 % (at least 16 MB) of the resident memory in the minute before that half.
# The second half: the GPU library sub-allocates buffers from blocks it keeps (on a
# software GPU host memory, 128 MiB and more each), and pages once used in them stay
# resident when the buffers in them go; those blocks fill in the first minutes, with the
# history's snapshots, the sheets' copies and tiles, and then stay as they are, while a
# leak goes on growing. A fitted line, not the peak: the allocators' own caches make
# single samples jump, and a sheet's encoding comes and goes between samples. (On a GPU of
# its own the history's and the sheets' buffers are no resident memory, and the rest only
# falls as they fill: the check is then looser, never wrong.) Under AddressSanitizer the
# figures are given but decide nothing: its quarantine holds freed blocks (256 MB by
# default) and fills during the run.
from=$(( minutes * 30 > 60 ? minutes * 30 : 60 ))
fit() {  # $1: from when (s); prints the mean resident KiB in the minute before, and the
  # climbs of the fitted lines of the rest and of the resident memory, and the span
  awk -v from="$1" 'NF >= 8 && $1 >= from - 60 && $1 < from { s += $2; k++ }
    NF >= 8 && $1 >= from { n++; y = $2 - $3; sx += $1; sy += y; sxx += $1 * $1; sxy += $1 * y
      py += $2; pxy += $1 * $2; t = $1 }
    END { if (n < 3 || k == 0) { print 0, 0, 0, 0; exit }
          d = n * sxx - sx * sx; b = (n * sxy - sx * sy) / d; p = (n * pxy - sx * py) / d
          printf "%d %d %d %d\n", s / k, b * (t - from), p * (t - from), t - from }' "$work/rss"
}
read -r _ early_growth early_plain early_span < <(fit 60)
read -r base growth plain span < <(fit "$from")
sanitized=0
grep -qa __asan_init "$suvo" && sanitized=1
if (( base > 0 )); then
  allowed=$(( base / 20 > 16384 ? base / 20 : 16384 ))
  echo "monkey: after the first minute (${early_span} s) the fitted lines climb: resident memory $((early_plain / 1024)) MB, beyond the history and the saves $((early_growth / 1024)) MB"
  echo "monkey: from ${from} s (${span} s): resident memory $((plain / 1024)) MB, beyond the history and the saves $((growth / 1024)) MB (allowed $((allowed / 1024)) MB: 5 % of the $((base / 1024)) MB before)"
  if (( growth > allowed )); then
    if (( sanitized )); then
      echo "monkey: (a sanitized program: its quarantine of freed blocks fills during the run; not counted)"
    else
      failures+=("memory grew beyond the history and the saves in the second half of the run: the fitted line climbs $((growth / 1024)) MB")
    fi
  fi
elif (( minutes >= 2 )); then
  failures+=("too few memory samples to judge its growth")
fi
echo "monkey: standard error of the run (without the --stats lines):"
sed 's/^/  /' "$work/errors" | head -40
if ((${#failures[@]})); then
  printf 'monkey: FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "monkey: passed: alive, quit with status 0, no GPU or sanitizer error, every key of the Keys table pressed, memory within its bounds and flat beyond them in the second half of the run"
