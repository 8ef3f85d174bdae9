#!/usr/bin/env bash
# Installs orvo the way another program would receive it and builds a small
# C consumer against the installed files, once through the CMake package and
# once through pkg-config, for a static and for a shared library; checks
# that the shared library exports only the public functions; makes the
# Debian package and checks its contents list.
#
# Release builds of the library and the converter only (no tests), in
# build/package-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Parallel jobs: the machine's cores unless JOBS says otherwise.
jobs=${JOBS:-$(nproc)}
"$root/scripts/setup.sh" pkg-config
work="$root/build/package"
rm -rf "$work"
mkdir -p "$work"

fail() { echo "test-package: $*" >&2; exit 1; }

# The version as the header states it; everything installed must agree.
version=$(awk '/^#define ORVO_VERSION_(MAJOR|MINOR|PATCH) / {v = v (v == "" ? "" : ".") $3} END {print v}' \
  "$root/orvo/orvo.h")

# A cube of six quads: 12 triangles.
cp "$root/tests/fixtures/cube.obj" "$work/cube.obj"
# A binary FBX file of the corpus exercises zlib through the package's
# dependency as well, when the corpus is there.
fbx="$root/../shared/corpus/MeshIO/samples/base/base_sample.fbx"
fbx_triangles=12
if [ ! -f "$fbx" ]; then
  echo "test-package: corpus absent, the consumers load the cube only"
  fbx=""
fi

run_consumer() { # program, label
  "$1" "$work/cube.obj" 12 || fail "$2: cube"
  if [ -n "$fbx" ]; then "$1" "$fbx" "$fbx_triangles" || fail "$2: $fbx"; fi
}

for kind in static shared; do
  build="$work/build-$kind"
  prefix="$work/prefix-$kind"
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  echo "== $kind library"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=OFF \
    -DBUILD_SHARED_LIBS=$shared -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$build" -j"$jobs" --target orvo tessaro
  cmake --install "$build" >/dev/null

  libdir=$(dirname "$(find "$prefix" -name orvo.pc -print -quit)")
  libdir=$(dirname "$libdir")
  [ -f "$prefix/include/orvo/orvo.h" ] || fail "$kind: orvo/orvo.h not installed"
  [ -x "$prefix/bin/tessaro" ] || fail "$kind: tessaro not installed"
  [ -f "$libdir/cmake/orvo/orvo-config.cmake" ] || fail "$kind: CMake package not installed"
  grep -q '^Requires.private: zlib$' "$libdir/pkgconfig/orvo.pc" || fail "$kind: orvo.pc lacks zlib"
  pc_version=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion orvo)
  [ "$pc_version" = "$version" ] || fail "$kind: orvo.pc says version $pc_version, the header $version"

  if [ "$kind" = shared ]; then
    lib=$(find "$libdir" -name 'liborvo.so.*.*.*' -print -quit)
    [ -n "$lib" ] || fail "no versioned liborvo.so"
    soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
    [ "$soname" = "liborvo.so.${version%.*}" ] || fail "unexpected soname $soname"
    # Every defined dynamic symbol is a public orvo_ name.
    exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
    stray=$(echo "$exported" | grep -v '^orvo_' || true)
    [ -z "$stray" ] || fail "the shared library exports non-public symbols: $(echo $stray | head -c 400)"
    echo "$exported" | grep -qx orvo_load_file || fail "orvo_load_file is not exported"
    echo "   $(echo "$exported" | wc -l) exported symbols, soname $soname"
  else
    [ -f "$libdir/liborvo.a" ] || fail "static: liborvo.a not installed"
  fi

  # The installed program converts the cube.
  (cd "$work" && "$prefix/bin/tessaro" cube.obj cube-$kind.stl </dev/null >/dev/null) || fail "$kind: tessaro failed"
  [ "$(stat -c %s "$work/cube-$kind.stl")" -eq $((84 + 12 * 50)) ] || fail "$kind: tessaro wrote a wrong STL size"

  # Consumer through the CMake package.
  cmake -S "$root/tests/consumer" -B "$work/consumer-cmake-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/consumer-cmake-$kind" >/dev/null
  run_consumer "$work/consumer-cmake-$kind/consumer" "$kind, CMake package"

  # Consumer through pkg-config, with the C compiler alone.
  static_flag=""
  [ "$kind" = static ] && static_flag="--static"
  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/consumer-pc-$kind" "$root/tests/consumer/consumer.c" \
    $(pkg-config --cflags orvo) $(pkg-config $static_flag --libs orvo) -lm
  LD_LIBRARY_PATH="$libdir" run_consumer "$work/consumer-pc-$kind" "$kind, pkg-config"
  unset PKG_CONFIG_PATH
done

echo "== Debian package"
(cd "$work/build-static" && cpack -G DEB >/dev/null)
deb=$(find "$work/build-static" -maxdepth 1 -name 'tessaro_*.deb' -print -quit)
[ -n "$deb" ] || fail "cpack made no .deb"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/tessaro ./usr/share/doc/tessaro/LICENSE ./usr/share/doc/tessaro/README.md \
  ./usr/include/orvo/orvo.h ./usr/lib/liborvo.a ./usr/lib/cmake/orvo/orvo-config.cmake \
  ./usr/lib/pkgconfig/orvo.pc; do
  echo "$contents" | grep -qx "$path" || fail "the Debian package lacks $path"
done
deb_version=$(dpkg-deb -f "$deb" Version)
[ "$deb_version" = "$version" ] || fail "the Debian package has version $deb_version, the header $version"
echo "test-package: ok"
