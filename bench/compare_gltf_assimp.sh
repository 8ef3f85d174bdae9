#!/usr/bin/env bash
# End-to-end comparison of tessaro with the assimp command-line converter
# (Debian package assimp-utils, run as a black box) on one large generated
# .glb file. The two programs run alternately on the same file so that the
# load of a shared machine falls on both alike; the median wall times and
# their ratio are reported.
#
# Usage: bench/compare_gltf_assimp.sh [runs, default 5] [grid cells, default 1200]
#   default model: one mesh of 1200 x 1200 quads, 2.88 million triangles.
# Environment: BUILD_DIR (default build/release), SKIP_BUILD=1 to use the build
#   as it is.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
cells="${2:-1200}"
build="${BUILD_DIR:-$root/build/release}"

timing_require_tools compare_gltf_assimp
timing_build "$build" tessaro make_large_gltf

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_large_gltf" "$work/large.glb" "$cells"

# Wall and processor seconds (user + system) of one run of a command. On a
# shared machine the processor time is the steadier figure. Each run writes
# a new file, as replacing an existing one times the disk's write-out.
seconds() {
  rm -f "$work/out_tessaro.stl" "$work/out_assimp.stl"
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1 </dev/null
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/time.txt"
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# The machine may be shared: its load before and after goes with the
# figures (the processor times are the steadier figure then).
load_average() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
load_before=$(load_average)
: >"$work/tessaro.txt"
: >"$work/assimp.txt"
for _ in $(seq "$runs"); do
  seconds "$build/tessaro" "$work/large.glb" "$work/out_tessaro.stl" >>"$work/tessaro.txt"
  seconds assimp export "$work/large.glb" "$work/out_assimp.stl" -fstlb >>"$work/assimp.txt"
done
tw=$(cut -d' ' -f1 "$work/tessaro.txt" | median)
aw=$(cut -d' ' -f1 "$work/assimp.txt" | median)
tc=$(cut -d' ' -f2 "$work/tessaro.txt" | median)
ac=$(cut -d' ' -f2 "$work/assimp.txt" | median)
printf 'wall: tessaro %.3f s, assimp %.3f s, ratio %.3f\n' "$tw" "$aw" "$(echo "$tw / $aw" | bc -l)"
printf 'processor: tessaro %.3f s, assimp %.3f s, ratio %.3f (medians of %s runs)\n' "$tc" "$ac" \
  "$(echo "$tc / $ac" | bc -l)" "$runs"
printf 'load average: %s before, %s after\n' "$load_before" "$(load_average)"
