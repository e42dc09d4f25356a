#!/usr/bin/env bash
# What a frame costs on the scene people see, measured by hand (never by the tests): the
# program's own offscreen bench with the pointer held and circling (--orbit --press), so
# the ink changes every frame and every pass runs, on
#
#   1. the settled intro (no --pattern: the default scene, the tray combed into fine
#      feathers, what `--capture` and `--bench` show a newcomer) at 1280x800 and 640x400;
#   2. a straight stroke of the stylus across the settled intro at 1280x800 (--stroke,
#      instead of the circling pointer): the picture is redrawn where the stroke moves ink;
#   3. "stone" a few drops in (--pattern stone: bare paper with some drops) at 1280x800.
#
# Each run prints its per-pass GPU medians and the throughput. Machines and hours differ
# by 1.5x, so the floor of this machine is measured before and after with
# ../shared/tools/floor_bench.cpp when it is there (FLOOR=path/to/floor_bench, built as its
# first lines say): one jump-flood pass of nine texel loads at 1280x800, a "unit". Figures
# are then also given in units, which compare across machines and hours.
#
# usage: bench/scene.sh [path/to/suvo]
#   FRAMES=n WARMUP=n   measured and warm-up frames of each run (default 30 and 10)
#   FLOOR=path          a built floor_bench (default: none, figures in ms only)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
suvo="${1:-$root/build/release/desktop/suvo}"
if [[ ! -x "$suvo" ]]; then
    echo "no suvo program at $suvo: build it first or pass its path" >&2
    exit 1
fi
frames="${FRAMES:-30}"
warmup="${WARMUP:-10}"
floor="${FLOOR:-}"

# The median GPU time of one jump-flood pass at 1280x800, in ms (empty without FLOOR).
unit() {
    [[ -n "$floor" && -x "$floor" ]] || return 0
    FLOOR_ONLY=6 "$floor" 31 2>/dev/null | awk '/JFA compute/ { for (i = 1; i <= NF; i++) if ($i == "/") { print $(i - 1) / 1000; exit } }'
}

# Runs one bench and prints "pass ms" lines: flood, raster, shade, simulate, throughput.
# The pointer circles, pressed, unless the arguments script a stroke.
bench() {
    local pointer=(--orbit --press)
    [[ " $* " == *" --stroke "* ]] && pointer=()
    "$suvo" --bench "$frames" --warmup "$warmup" --scale 1 "${pointer[@]}" "$@" 2>&1 |
        sed -n -E 's/^\[bench\]   ([a-z]+): avg [0-9.]+ ms, p50 ([0-9.]+).*/\1 \2/p; s/^\[bench\] throughput: ([0-9.]+) ms.*/throughput \1/p'
}

before="$(unit)"
declare -A results
runs=("intro 1280x800" "intro 640x400" "stroke 1280x800" "stone 1280x800")
for run in "${runs[@]}"; do
    read -r scene size <<<"$run"
    args=(--size "$size")
    [[ "$scene" == stone ]] && args+=(--pattern stone)
    # Across the middle, frames 1 to 61: every measured frame moves ink.
    [[ "$scene" == stroke ]] && args+=(--stroke 0.1,0.5,0.9,0.5)
    results["$run"]="$(bench "${args[@]}")"
done
after="$(unit)"

echo "suvo: $suvo ($frames frames after $warmup, --orbit --press, scale 1)"
if [[ -n "$before" && -n "$after" ]]; then
    u="$(awk "BEGIN { print ($before + $after) / 2 }")"
    echo "floor: one flood pass at 1280x800 took $before ms before and $after ms after (unit $u ms)"
else
    u=""
fi
for run in "${runs[@]}"; do
    echo "== $run"
    while read -r pass ms; do
        [[ -z "$pass" ]] && continue
        if [[ -n "$u" ]]; then
            printf '   %-10s %9.1f ms  %6.1f units\n' "$pass" "$ms" "$(awk "BEGIN { print $ms / $u }")"
        else
            printf '   %-10s %9.1f ms\n' "$pass" "$ms"
        fi
    done <<<"${results[$run]}"
done
