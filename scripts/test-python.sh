#!/usr/bin/env bash
# Installs the Python package into a fresh virtual environment and runs its
# tests. Debian's own Python with its numpy, pybind11 and pytest packages:
# the environment sees them (--system-site-packages) and pip builds without
# fetching anything (--no-build-isolation), so no package index is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" python3 python3-dev python3-venv python3-numpy python3-pybind11 pybind11-dev \
  python3-pytest python3-setuptools python3-wheel python3-build
python=/usr/bin/python3
venv="$root/build/python-venv"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index "$root/python"

# The wheel, as `python -m build` makes it (reusing the build above).
rm -rf "$root/build/python-dist"
"$venv/bin/python" -m build --wheel --no-isolation --outdir "$root/build/python-dist" "$root/python" >/dev/null
ls "$root/build/python-dist"/orvo-*.whl >/dev/null

# The converter the tests compare with, from the same build tree.
pybuild="$root/build/python-$("$venv/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
cmake --build "$pybuild" --target tessaro -j"$(nproc)"
# From outside the source tree, so that `import orvo` is the installed package.
cd "$root/build"
TESSARO_BIN="$pybuild/tessaro" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
