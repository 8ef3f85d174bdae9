#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
# The glTF decoders (meshoptimizer, Draco) are optional for the build but
# wanted: without them those glTF extensions are not supported.
# ISA-L (libisal-dev) inflates ZIP entries faster than zlib; optional too.
# GNU parallel and jq: the test of the README's recipe for batches over many
# machines runs GNU parallel and reads the merged report with jq.
packages=(cmake g++ make libgtest-dev zlib1g-dev libisal-dev libmeshoptimizer-dev libdraco-dev parallel jq "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
