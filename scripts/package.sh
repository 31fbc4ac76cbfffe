#!/usr/bin/env bash
# Builds the Debian packages from the normal build (build/, built first when needed):
# build/orvbox_<version>_amd64.deb, the service, and build/orvbox-simulator_<version>_amd64.deb,
# the stand-in voice-box and recogniser libraries. Arguments go to the configure step, as with
# scripts/build.sh. Runtime dependencies come from the libraries actually linked (dpkg-shlibdeps).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "$@"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! (cd build && cpack --config CPackConfig.cmake) >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
version=$(build/bin/orvbox --version | cut -d' ' -f2)
for package in orvbox orvbox-simulator; do
  ls "build/${package}_${version}_$(dpkg --print-architecture).deb"
done
