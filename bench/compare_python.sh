#!/usr/bin/env bash
# The Python package against the converter and against pyassimp (Debian
# package python3-pyassimp, the assimp bindings Python mesh tools fall back
# on), on the 4.32 M-triangle binary FBX of compare_assimp.sh:
#   cli        tessaro IN OUT.stl (load, walk, write)
#   orvo       orvo.load(IN).world_triangles()
#   pyassimp   pyassimp's import of IN (triangulated), the step under
#              pyassimp.load; Debian's pyassimp 5.2.5 crashes (signal 11) in
#              its own conversion of every scene into Python objects right
#              after that step, even on a one-triangle OBJ, so the peer's
#              figure is this lower bound of its load into numpy arrays
# The three run in turn, `runs` times; the medians of wall time and peak
# memory are printed with the ratios. The package is installed into a
# virtual environment of its own (as scripts/test-python.sh does).
#
# Usage: bench/compare_python.sh [runs, default 5]
set -euo pipefail
source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
build="${BUILD_DIR:-$root/build/release}"
timing_require_tools compare_python
"$root/scripts/setup.sh" python3-pyassimp python3-numpy python3-pybind11 pybind11-dev python3-venv python3-dev
timing_build "$build" tessaro make_large_fbx

venv="$root/build/python-bench-venv"
if [ ! -x "$venv/bin/python" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
"$venv/bin/pip" install -q --no-build-isolation --no-index "$root/python"

work="$(mktemp -d "${TMPDIR:-/tmp}/compare-python-XXXXXX")"
trap 'rm -rf "$work"' EXIT
model="$work/binary.fbx"
"$build/bench/make_large_fbx" "$model" --grid 600 --meshes 3 --instances 2 >/dev/null

cat >"$work/orvo_run.py" <<'PY'
import sys, orvo
t = orvo.load(sys.argv[1]).world_triangles()
print(len(t))
PY
cat >"$work/pyassimp_run.py" <<'PY'
import sys, numpy, pyassimp
from pyassimp import core, postprocess
model = core._assimp_lib.load(sys.argv[1].encode(), postprocess.aiProcess_Triangulate)
if not model:
    sys.exit("pyassimp could not import the file")
scene = model.contents
print(sum(scene.mMeshes[i].contents.mNumFaces for i in range(scene.mNumMeshes)))
core._assimp_lib.release(model)
PY

# One run: appends "wall-seconds peak-kilobytes" to the list file.
timed() {
  local list="$1"
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
    cat "$work/err" >&2
    return 1
  }
  cat "$work/time" >>"$list"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for ((i = 0; i < runs; i++)); do
  timed "$work/cli" "$build/tessaro" "$model" "$work/out-$i.stl"
  timed "$work/orvo" "$venv/bin/python" "$work/orvo_run.py" "$model"
  timed "$work/pyassimp" "$venv/bin/python" "$work/pyassimp_run.py" "$model"
done

cli=$(cut -d' ' -f1 "$work/cli" | median)
orvo=$(cut -d' ' -f1 "$work/orvo" | median)
peer=$(cut -d' ' -f1 "$work/pyassimp" | median)
echo "cores: $(nproc), runs: $runs, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %8s s  peak %6d MB\n' cli "$cli" $(($(cut -d' ' -f2 "$work/cli" | median | cut -d. -f1) / 1024))
printf '%-10s %8s s  peak %6d MB\n' orvo "$orvo" $(($(cut -d' ' -f2 "$work/orvo" | median | cut -d. -f1) / 1024))
printf '%-10s %8s s  peak %6d MB\n' pyassimp "$peer" $(($(cut -d' ' -f2 "$work/pyassimp" | median | cut -d. -f1) / 1024))
awk -v a="$orvo" -v b="$cli" -v c="$peer" 'BEGIN {printf "orvo / cli %.2f (goal <= 1.2), orvo / pyassimp %.3f (goal <= 0.05)\n", a / b, a / c}'
