#!/usr/bin/env bash
# 3MF output against STL output and against assimp's 3MF exporter, on the
# 4.32 M-triangle binary FBX of compare_assimp.sh (three meshes of 600 x 600
# quads, each placed twice). Times, in turn on the same file so that the
# load of a shared machine falls on all alike: tessaro to STL, tessaro to
# 3MF, tessaro to 3MF with --check (once the option exists) and
# `assimp export IN OUT.3mf -f3mf`. Reports medians of wall time and peak
# memory, the file sizes and the ratios the 3MF output is held to:
#   3MF time / STL time        at most 1.5
#   3MF size / STL size        at most 0.25
#   3MF time / assimp time     at most 0.05
#   --check time / 3MF time    at most 1.3
#
# Usage: bench/compare_tmf.sh [runs, default 5]
# Environment: BUILD_DIR (default build/release), WORK_DIR, SKIP_BUILD=1,
#   SKIP_ASSIMP=1 to leave the peer out (it takes some seconds a run).
set -euo pipefail

source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
build="${BUILD_DIR:-$root/build/release}"

timing_require_tools compare_tmf
timing_build "$build" tessaro make_large_fbx

work="${WORK_DIR:-}"
if [ -z "$work" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/compare-tmf-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi

timed() { timing_run "$work" "$@"; }
col() { timing_column "$@"; }

model="$work/model.fbx"
triangles="$("$build/bench/make_large_fbx" "$model" --grid 600 --meshes 3 --instances 2)"
echo "== binary FBX: $triangles triangles, $(stat -c %s "$model") bytes; $(nproc) processors"
load_before=$(timing_load_average)
check=0
if "$build/tessaro" --help </dev/null 2>/dev/null | grep -q -- '--check'; then check=1; fi

for list in stl tmf check assimp; do : >"$work/$list.txt"; done
for ((r = 0; r < runs; r++)); do
  timed "$work/stl.txt" "$work/out.stl" "$build/tessaro" "$model" "$work/out.stl"
  timed "$work/tmf.txt" "$work/out.3mf" "$build/tessaro" "$model" "$work/out.3mf"
  if [ "$check" = 1 ]; then timed "$work/check.txt" "$work/check.3mf" "$build/tessaro" "$model" "$work/check.3mf" --check; fi
  if [ "${SKIP_ASSIMP:-0}" != 1 ]; then timed "$work/assimp.txt" "$work/assimp.3mf" assimp export "$model" "$work/assimp.3mf" -f3mf; fi
  echo "run $((r + 1)): stl $(tail -n 1 "$work/stl.txt"), 3mf $(tail -n 1 "$work/tmf.txt")" \
    "${check:+check $(tail -n 1 "$work/check.txt" 2>/dev/null)}" "assimp $(tail -n 1 "$work/assimp.txt" 2>/dev/null)"
done

stl_time=$(col "$work/stl.txt" 1)
tmf_time=$(col "$work/tmf.txt" 1)
stl_size=$(stat -c %s "$work/out.stl")
tmf_size=$(stat -c %s "$work/out.3mf")
echo
echo "median of $runs runs; load average (1, 5, 15 min): $load_before at the start, $(timing_load_average) at the end"
awk -v s="$stl_time" -v t="$tmf_time" -v ss="$stl_size" -v ts="$tmf_size" \
  -v sp="$(col "$work/stl.txt" 2)" -v tp="$(col "$work/tmf.txt" 2)" 'BEGIN {
  printf "STL: %.3f s, %.1f MB, peak %.0f MB\n", s, ss / 1e6, sp / 1024
  printf "3MF: %.3f s, %.1f MB, peak %.0f MB\n", t, ts / 1e6, tp / 1024
  printf "3MF / STL: time %.2f (goal at most 1.5), size %.3f (goal at most 0.25)\n", t / s, ts / ss }'
if [ "$check" = 1 ]; then
  awk -v t="$tmf_time" -v c="$(col "$work/check.txt" 1)" 'BEGIN {
    printf "3MF with --check: %.3f s, %.2f of the conversion (goal at most 1.3)\n", c, c / t }'
fi
if [ "${SKIP_ASSIMP:-0}" != 1 ]; then
  awk -v t="$tmf_time" -v a="$(col "$work/assimp.txt" 1)" -v as="$(stat -c %s "$work/assimp.3mf")" 'BEGIN {
    printf "assimp -f3mf: %.2f s, %.1f MB; tessaro / assimp time %.3f (goal at most 0.05)\n", a, as / 1e6, t / a }'
fi
