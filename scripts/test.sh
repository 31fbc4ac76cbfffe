#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in the normal build (where a
# compiler warning in our code fails the build), then again in the sanitizer build (ASan and
# UBSan) together with a short run of each fuzz target. Passing tests are not listed: the output
# is the failures, with their output, and each run's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

# ctest in the given build folder with the given time-out per test; its exit status.
quiet_ctest() {
  local status
  set +e
  (cd "$1" && ctest --output-on-failure --timeout "$2" --parallel 2 </dev/null) \
    | grep -Ev '^ *(Start +[0-9]+: |[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$)'
  status=${PIPESTATUS[0]}
  set -e
  return "$status"
}

bash scripts/setup.sh
bash scripts/build.sh -DORV_WERROR=ON
status=0
quiet_ctest build 300 || status=1

bash scripts/build-sanitize.sh
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
quiet_ctest build-asan 600 || status=1
exit $status
