#!/usr/bin/env bash
# Cross-builds the glTF decoder libraries (meshoptimizer, Draco) for the
# Windows program from Debian's source packages, at the versions of the
# Linux packages (libmeshoptimizer-dev, libdraco-dev), into a prefix that the
# Windows build then finds:
#
#   scripts/build-win-decoders.sh <prefix>
#
# Only the static libraries are built (no tools, no tests of theirs). A
# library already built at that version is skipped, so a rerun costs
# nothing. Nothing of their sources enters this repository: they are fetched
# with apt-get source into <prefix>/src.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
src="$prefix/src"
toolchain="$root/cmake/toolchain-mingw64.cmake"
jobs=${JOBS:-$(nproc)}

log() { echo "build-win-decoders: $*"; }

# The version of the Linux package, which the Windows build must match: the
# installed one (scripts/setup.sh installs it), else the one apt would install.
package_version() {
  local version
  version=$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$1" 2>/dev/null || true)
  if [ "${version%% *}" = installed ]; then
    echo "${version#* }"
  else
    apt-cache policy "$1" | sed -n 's/^ *Candidate: //p'
  fi
}

# apt-get source needs the source index of the archive the machine already
# installs from: add a deb-src twin of each Debian binary entry, once.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/orvo-deb-src.sources
  if apt-get source --print-uris meshoptimizer >/dev/null 2>&1; then return; fi
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # deb822: the same stanzas, with "Types: deb-src".
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed 's/^deb /deb-src /' | $sudo tee /etc/apt/sources.list.d/orvo-deb-src.list >/dev/null
  fi
  $sudo apt-get update -qq
}

# Fetches and unpacks one source package at one version; prints its folder.
fetch_source() {
  local name=$1 version=$2
  local upstream=${version#*:}
  upstream=${upstream%-*}
  local dir="$src/$name-$upstream"
  if [ ! -d "$dir" ]; then
    ensure_deb_src >&2
    mkdir -p "$src"
    (cd "$src" && apt-get source -qq "$name=$version" >/dev/null)
  fi
  echo "$dir"
}

# Configures, builds and installs one CMake project with the mingw
# toolchain. Extra arguments go to the configure step.
build_cmake() {
  local dir=$1 build=$2 target=$3
  shift 3
  cmake -S "$dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$build.configure.log"
  cmake --build "$build" -j"$jobs" --target "$target" >"$build.build.log"
}

# Builds the source of the Debian package `package` once per version:
# `name` names the source and its stamp, `build` is the function that
# builds and installs from the unpacked source folder.
build_once() {
  local name=$1 package=$2 build=$3 version stamp dir start
  version=$(package_version "$package")
  stamp="$prefix/.$name-$version"
  if [ -f "$stamp" ]; then log "$name $version already built"; return; fi
  [ -n "$version" ] || { log "no $package package known to apt"; return 1; }
  dir=$(fetch_source "$name" "$version")
  start=$SECONDS
  "$build" "$dir"
  touch "$stamp"
  log "$name $version built in $((SECONDS - start)) s"
}

build_meshoptimizer() {
  build_cmake "$1" "$prefix/build-meshoptimizer" meshoptimizer
  cmake --install "$prefix/build-meshoptimizer" >/dev/null
}

# Draco's own install step also installs its command-line tools, which are
# not built here: copy the headers (with the generated feature header) and
# the static library instead. cmake/gltf-decoders.cmake finds them by path.
install_draco() {
  local dir=$1 build=$2
  mkdir -p "$prefix/include" "$prefix/lib"
  (cd "$dir/src" && find draco -name '*.h' -exec cp --parents {} "$prefix/include/" \;)
  cp "$build/draco/draco_features.h" "$prefix/include/draco/"
  cp "$build/libdraco.a" "$prefix/lib/"
}

build_draco() {
  # The decoder and the encoder (the tests make their fixtures with it);
  # none of the tools, plugins or the glTF transcoder.
  build_cmake "$1" "$prefix/build-draco" draco_static -DDRACO_TRANSCODER_SUPPORTED=OFF -DDRACO_TESTS=OFF \
    -DDRACO_JS_GLUE=OFF -DDRACO_MAYA_PLUGIN=OFF -DDRACO_UNITY_PLUGIN=OFF
  install_draco "$1" "$prefix/build-draco"
}

build_once meshoptimizer libmeshoptimizer-dev build_meshoptimizer
build_once draco libdraco-dev build_draco
