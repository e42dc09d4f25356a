#!/usr/bin/env bash
# What the preset patterns cost in offscreen runs, measured by hand (never by the tests):
#
#   1. "intro" played in real time for 120 frames (a capture at 2 s) at 1280x800, scale 1:
#      wall time and peak resident memory, from /usr/bin/time -v;
#   2. each of the five patterns settled before the first frame (--settle --at 0):
#      wall time of the whole run. Settling runs one simulation step per simulated
#      frame and draws only the one frame at the end, so the frame size matters little.
#
# usage: bench/patterns.sh [path/to/suvo]
#   OUT=dir            where the captures and logs go (default: a fresh /tmp directory)
#   SETTLE_SIZE=WxH    logical size of the settle runs (default 320x200, at scale 1)
#   PATTERNS="a b"     the patterns to settle (default: all five)
#
# The captures are kept, so the settled patterns can be looked at afterwards.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
suvo="${1:-}"
if [[ -z "$suvo" ]]; then
    for candidate in "$root/build/release/desktop/suvo" "$root/build/dev/desktop/suvo"; do
        if [[ -x "$candidate" ]]; then suvo="$candidate"; break; fi
    done
fi
if [[ -z "$suvo" || ! -x "$suvo" ]]; then
    echo "no suvo program found: build it first or pass its path" >&2
    exit 1
fi
suvo="$(realpath "$suvo")"
if [[ ! -x /usr/bin/time ]]; then
    echo "/usr/bin/time is missing (Debian package 'time')" >&2
    exit 1
fi

out="${OUT:-$(mktemp -d /tmp/suvo-patterns-XXXXXX)}"
mkdir -p "$out"
settle_size="${SETTLE_SIZE:-320x200}"
patterns="${PATTERNS:-intro stone gel-git nonpareil bouquet}"

# Runs suvo under /usr/bin/time -v; prints "<wall seconds> <peak KiB> <status>".
measure() {
    local name="$1"
    shift
    local status=0
    (cd "$out" && /usr/bin/time -v -o "$name.time" "$suvo" "$@" >"$name.out" 2>"$name.err") || status=$?
    local wall peak
    wall="$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$out/$name.time")"
    peak="$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$out/$name.time")"
    # h:mm:ss or m:ss(.cc) into seconds
    wall="$(awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.1f", s }' <<<"$wall")"
    echo "$wall $peak $status"
}

echo "suvo: $suvo"
echo "output: $out"
echo

echo "== intro, 120 frames (--capture --at 2) at 1280x800, scale 1"
read -r wall peak status < <(measure intro-120 --pattern intro --size 1280x800 --scale 1 --capture intro-120.png --at 2)
printf '   wall %8.1f s   peak memory %8.1f MiB   exit %s   (%.2f s per frame)\n' \
    "$wall" "$(awk "BEGIN { print $peak / 1024 }")" "$status" "$(awk "BEGIN { print $wall / 120 }")"
grep -h '^\[vesmarin-native\] capture' "$out/intro-120.err" | sed 's/^/   /' || true
echo

echo "== settle before the first frame (--settle --at 0) at $settle_size, scale 1"
for pattern in $patterns; do
    read -r wall peak status < <(measure "settle-$pattern" --pattern "$pattern" --settle --size "$settle_size" --scale 1 \
        --capture "settle-$pattern.png" --at 0)
    printf '   %-10s wall %8.1f s   peak memory %8.1f MiB   exit %s\n' \
        "$pattern" "$wall" "$(awk "BEGIN { print $peak / 1024 }")" "$status"
done
echo
echo "captures and logs: $out"
