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

# The figures PrusaSlicer reports of one file: the size of the box around
# all its objects and the number of facets in all (it reports each object
# of a 3MF file, one per build item, apart), one "key=value" a field
# (xvfb is not needed: --info runs without a display). Reading an STL file
# it removes degenerate facets (two corners at one point: the 3MF output
# leaves those out too) and also facets joined to no other one, which the
# 3MF output keeps: those are counted back.
info() {
  prusa-slicer --info "$1" 2>/dev/null | awk -F' = ' '
    /^min_[xyz]/ { a = substr($1, 5, 1); if (!(a in lo) || $2 + 0 < lo[a]) lo[a] = $2 + 0 }
    /^max_[xyz]/ { a = substr($1, 5, 1); if (!(a in hi) || $2 + 0 > hi[a]) hi[a] = $2 + 0 }
    /^number_of_facets/ { facets += $2; seen = 1 }
    /^facets_removed/ { facets += $2 }
    /^degenerate_facets/ { facets -= $2 }
    END {
      if (!seen) exit
      printf "size_x=%.3f size_y=%.3f size_z=%.3f facets=%d", hi["x"] - lo["x"], hi["y"] - lo["y"], hi["z"] - lo["z"], facets
    }'
}

# True when two reports agree: the same facet count, and sizes within the
# float precision of the model's largest side (the STL holds placed
# corners, a 3MF file may hold an object's own corners and the transform
# of each placement, which PrusaSlicer multiplies out in floats).
same_figures() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, /[ =]/); split(b, y, /[ =]/)
    if (n != 8) exit 1
    largest = 0
    for (i = 2; i <= 6; i += 2) if (x[i] + 0 > largest) largest = x[i] + 0
    for (i = 2; i <= 6; i += 2) {
      d = x[i] - y[i]; if (d < 0) d = -d
      if (d > 1e-6 * largest + 1e-6) exit 1
    }
    exit x[8] != y[8]
  }'
}

checked=0
differ=0
uncompared=0
while IFS=$'\t' read -r path format _; do
  # Every model the converter reads; material libraries are none.
  case "$format" in mtl) continue ;; esac
  model="$corpus/$path"
  [ -f "$model" ] || continue
  # The STL in millimetres too, so that both hold the same numbers; a
  # model that does not convert is the converter tests' business.
  rm -f "$work/model.stl" "$work/model.3mf"
  "$build/tessaro" "$model" "$work/model.stl" --unit mm </dev/null >/dev/null 2>&1 || continue
  converted=1
  "$build/tessaro" "$model" "$work/model.3mf" </dev/null >/dev/null 2>&1 || converted=0
  # A file PrusaSlicer cannot read reports nothing. It reads no STL file of
  # fewer than four facets (shorter than its least size): such a model has
  # nothing to be compared with.
  stl="$(info "$work/model.stl" || true)"
  if [ -z "$stl" ]; then
    uncompared=$((uncompared + 1))
    continue
  fi
  if [ "$converted" = 0 ]; then
    echo "3MF failed: $path"
    differ=$((differ + 1))
    continue
  fi
  tmf="$(info "$work/model.3mf" || true)"
  checked=$((checked + 1))
  if [ -z "$tmf" ] || ! same_figures "$stl" "$tmf"; then
    echo "differs: $path"
    echo "   stl: $stl"
    echo "   3mf: $tmf"
    differ=$((differ + 1))
  fi
done < <(tail -n +2 "$corpus/MANIFEST.tsv" | cut -f1,7)

echo "check-3mf-prusaslicer: $checked models, $differ differ; $uncompared with an STL file PrusaSlicer does not read"
[ "$differ" = 0 ]
