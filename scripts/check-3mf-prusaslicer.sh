#!/usr/bin/env bash
# Loads every 3MF file tessaro writes for the shared corpus into PrusaSlicer
# (`prusa-slicer --info`) and compares what it reports with its report of
# the STL of the same model: the size and the number of facets. Not run in
# CI: the Debian package prusa-slicer is large, and is installed only when
# this script runs and finds it missing.
#
# Usage: scripts/check-3mf-prusaslicer.sh [corpus folder] [build folder]
# Prints one line per model that differs and a summary; exits 1 when any
# model differs or fails to load.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
build="${2:-$root/build/release}"

if ! command -v prusa-slicer >/dev/null 2>&1; then
  echo "check-3mf-prusaslicer: installing prusa-slicer" >&2
  sudo_cmd=""
  if [ "$(id -u)" != 0 ]; then sudo_cmd=sudo; fi
  $sudo_cmd apt-get install -y prusa-slicer >/dev/null
fi
if [ ! -x "$build/tessaro" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target tessaro >/dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/check-3mf-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The figures PrusaSlicer reports of one file: size and facet count, one
# "key = value" a line (xvfb is not needed: --info runs without a display).
info() {
  prusa-slicer --info "$1" 2>/dev/null | awk -F' = ' '
    /^size_x|^size_y|^size_z/ { printf "%s=%.3f ", $1, $2 }
    /^number_of_facets/ { printf "facets=%s ", $2 }'
}

checked=0
differ=0
while IFS=$'\t' read -r path format _; do
  case "$format" in fbx-binary | fbx-ascii | obj | gltf | glb) ;; *) continue ;; esac
  model="$corpus/$path"
  [ -f "$model" ] || continue
  # The STL in millimetres too, so that both hold the same numbers; a
  # model that does not convert is the converter tests' business.
  rm -f "$work/model.stl" "$work/model.3mf"
  "$build/tessaro" "$model" "$work/model.stl" --unit mm </dev/null >/dev/null 2>&1 || continue
  "$build/tessaro" "$model" "$work/model.3mf" </dev/null >/dev/null 2>&1 || {
    echo "3MF failed: $path"
    differ=$((differ + 1))
    continue
  }
  stl="$(info "$work/model.stl")"
  tmf="$(info "$work/model.3mf")"
  checked=$((checked + 1))
  if [ -z "$tmf" ] || [ "$stl" != "$tmf" ]; then
    echo "differs: $path"
    echo "   stl: $stl"
    echo "   3mf: $tmf"
    differ=$((differ + 1))
  fi
done < <(tail -n +2 "$corpus/MANIFEST.tsv" | cut -f1,7)

echo "check-3mf-prusaslicer: $checked models, $differ differ"
[ "$differ" = 0 ]
