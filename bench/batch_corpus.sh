#!/usr/bin/env bash
# A batch of corpus models converted with the default --jobs against
# --jobs 1: the corpus models of 100 KB to 8 MB, linked under numbered names
# into a work folder on the disk until the list holds 600 entries (the corpus
# has fewer such files, so each comes back several times), every output
# written beside its link. The two settings run alternately, so that the
# load of a shared machine falls on both alike; the medians of the wall
# time are reported with the machine's core count and load.
#
# Usage: bench/batch_corpus.sh [runs, default 5] [entries, default 600]
# Environment: BUILD_DIR (default build/release), CORPUS (default
#   ../shared/corpus beside the repository), WORK_DIR (default a fresh
#   folder under build/release, removed at the end), SKIP_BUILD=1 to use the
#   build as it is, JOBS to time another --jobs beside the default.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
entries="${2:-600}"
build="${BUILD_DIR:-$root/build/release}"
corpus="${CORPUS:-$root/../shared/corpus}"

if [ ! -x /usr/bin/time ]; then
  echo "batch_corpus: /usr/bin/time is missing; install it with scripts/setup.sh time" >&2
  exit 2
fi
timing_build "$build" tessaro
tessaro="$build/tessaro"

work="${WORK_DIR:-}"
if [ -z "$work" ]; then
  # On the disk, not in a memory file system: the outputs are part of the
  # work a batch does.
  work="$(mktemp -d "$build/batch-corpus-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi

mapfile -t models < <(find "$corpus" -type f \( -iname '*.fbx' -o -iname '*.obj' -o -iname '*.gltf' \
  -o -iname '*.glb' \) -size +100k -size -8M | sort)
if [ ${#models[@]} -eq 0 ]; then
  echo "batch_corpus: no models of 100 KB to 8 MB under $corpus" >&2
  exit 2
fi
# A .gltf file names its buffers and images beside it: each entry gets a
# folder of its own with the model's folder's files linked in, so that the
# references resolve and the outputs do not collide.
names=()
for ((i = 0; i < entries; i++)); do
  model="${models[i % ${#models[@]}]}"
  dir="$work/$(printf '%04d' "$i")"
  mkdir -p "$dir"
  for f in "$(dirname "$model")"/*; do [ -f "$f" ] && ln -sf "$f" "$dir/"; done
  names+=("$dir/$(basename "$model")")
done
bytes=$(for m in "${names[@]}"; do stat -L -c %s "$m"; done | awk '{s += $1} END {print s}')

median() { timing_median; }

# One run: "wall processor" seconds, processor time being user and system
# time of the whole process; the outputs of the run before are removed
# first so that every run writes them anew.
run_once() {
  find "$work" -name '*.stl' -delete
  /usr/bin/time -o "$work/time.txt" -f '%e %U %S' "$tessaro" "$@" "${names[@]}" < /dev/null > "$work/log.txt" 2>&1 || true
  tail -n 1 "$work/time.txt" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
}

# Each setting by its label; "default" passes no --jobs at all.
labels=("--jobs=1" "default")
[ -n "${JOBS:-}" ] && labels+=("--jobs=$JOBS")
declare -A times
echo "machine: $(nproc) processors online; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "batch: ${#names[@]} entries of ${#models[@]} corpus models, $((bytes / 1048576)) MB in all; $runs runs each"
declare -A cpu
for ((r = 0; r < runs; r++)); do
  for label in "${labels[@]}"; do
    if [ "$label" = default ]; then
      read -r t c < <(run_once)
    else
      read -r t c < <(run_once "$label")
    fi
    times["$label"]+="$t "
    cpu["$label"]+="$c "
  done
done
summary=$(grep -E 'converted, ' "$work/log.txt" || true)
one=$(echo "${times["--jobs=1"]}" | tr ' ' '\n' | grep . | median)
for label in "${labels[@]}"; do
  m=$(echo "${times["$label"]}" | tr ' ' '\n' | grep . | median)
  c=$(echo "${cpu["$label"]}" | tr ' ' '\n' | grep . | median)
  printf '  %-10s wall %6.2f s  processor %6.2f s  %5.1fx faster   (walls: %s)\n' "$label" "$m" "$c" \
    "$(echo "$one / $m" | bc -l)" "${times["$label"]% }"
done
echo "last run: $summary"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
