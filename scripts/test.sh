#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in the normal build, then again in
# the sanitizer build (ASan and UBSan) together with a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0
(cd build && ctest --output-on-failure --timeout 300 --parallel 2 </dev/null) || status=1

bash scripts/build-sanitize.sh
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
(cd build-asan && ctest --output-on-failure --timeout 600 --parallel 2 </dev/null) || status=1
exit $status
