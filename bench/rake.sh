#!/usr/bin/env bash
# A rake by script, for measuring by hand how well the contours hold up under heavy
# combing (never run by the tests; the Rake test is a small one): PULLS fast pulls back
# and forth over the settled "stone" pattern, each over four frames at 2 frames a second,
# one row below the other, then FRAMES_AFTER frames for the drags to come to rest. The
# sheet is saved as SVG and checked with --stats, which prints the `[stats] crossings:`
# line (contours crossing themselves or each other by more than a quarter pixel). The
# SVG can also be checked with a geometry library for the ink it puts in the wrong place.
#
# usage: bench/rake.sh OUT [path/to/suvo]     writes OUT.png and OUT.svg
#   PULLS=n          pulls (default 24)
#   SIZE=WxH         the frame (default 480x300)
#   FROM=x TO=x      where each pull starts and ends across the tray (default 0.05, 0.95)
#   FRAMES_AFTER=n   frames after the last pull (default 40)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: bench/rake.sh OUT [path/to/suvo]}"
suvo="${2:-$root/build/release/desktop/suvo}"
if [[ ! -x "$suvo" ]]; then
    echo "no suvo program at $suvo: build it first or pass its path" >&2
    exit 1
fi
pulls="${PULLS:-24}"
size="${SIZE:-480x300}"
from="${FROM:-0.05}"
to="${TO:-0.95}"
after="${FRAMES_AFTER:-40}"

args=()
frame=2
for ((i = 0; i < pulls; i++)); do
    y="$(awk "BEGIN { printf \"%.4f\", 0.1 + 0.8 * $i / ($pulls > 1 ? $pulls - 1 : 1) }")"
    if ((i % 2 == 0)); then a="$from" b="$to"; else a="$to" b="$from"; fi
    args+=(--stroke "$a,$y,$b,$y" --stroke-frames "$frame,$((frame + 3))")
    frame=$((frame + 5))
done
at="$(awk "BEGIN { print ($frame + $after) / 2 }")"

start=$(date +%s)
"$suvo" --pattern stone --settle --size "$size" --scale 1 --fps 2 --at "$at" \
    --capture "$out.png" --svg "$out.svg" --stats "${args[@]}" 2>&1 | grep -E '^\[stats\] crossings:|error' || true
vertices="$(grep -o ' d="[^"]*"' "$out.svg" | tr -cd ' ,' | tr -d ' ' | wc -c)"
echo "rake: $pulls pulls at $size, $vertices points in the SVG, $(($(date +%s) - start)) s"
