#!/usr/bin/env bash
# Configures and builds the sanitizer tree into build-asan/ with clang: ASan and UBSan over the
# service, its tests and the stand-in libraries, and the libFuzzer targets (build-asan/fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$(nproc)"
