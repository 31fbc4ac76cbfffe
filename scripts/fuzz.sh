#!/usr/bin/env bash
# Runs every fuzz target (or those named) for RUNS executions each (default 10 million), FUZZ_JOBS
# at a time (default: one per core), and prints each one's count of executions. The targets are built in build-fuzz/ with
# UndefinedBehaviorSanitizer and LeakSanitizer but without AddressSanitizer, which would make a
# run of this length take hours (the test command runs them briefly under ASan as well). New
# inputs go to build-fuzz/fuzz/found/; a crash leaves its input in build-fuzz/fuzz/ and the script
# exits non-zero.
#   bash scripts/fuzz.sh [target ...]        RUNS=1000000 FUZZ_JOBS=1 bash scripts/fuzz.sh fuzz_envelope
set -euo pipefail
cd "$(dirname "$0")/.."
all=(fuzz_frame_decoder fuzz_envelope fuzz_settings_file fuzz_wav_header fuzz_box_event fuzz_request_head
     fuzz_web_socket_frames fuzz_sip_from fuzz_sip_state_file fuzz_cloud_reply)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=ON \
  "-DORV_SANITIZER_SET=undefined,float-cast-overflow,leak" \
  "-DORV_SANITIZER_EXTRA=-fsanitize-trap=undefined,float-cast-overflow" >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target "${all[@]}" >/dev/null
runs=${RUNS:-10000000}
jobs=${FUZZ_JOBS:-$(nproc)}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
export LSAN_OPTIONS=${LSAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
run_one() {
  local t=$1 log=build-fuzz/fuzz/$1.log
  mkdir -p "build-fuzz/fuzz/found/$t"
  if (cd build-fuzz/fuzz && "./$t" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "found/$t" "../../fuzz/corpus/$t") >"$log" 2>&1; then
    echo "$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions, no finding"
  else
    echo "$t: FAILED, see $log"; return 1
  fi
}
pids=()
for t in "${targets[@]}"; do
  run_one "$t" & pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}" || status=1; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
