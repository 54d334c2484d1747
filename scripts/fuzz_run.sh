#!/usr/bin/env bash
# Builds one libFuzzer target with the distribution's clang 14 into build-fuzz/ and runs it for a
# while over its corpus. AddressSanitizer and UndefinedBehaviorSanitizer are on, and the first
# report of either (or a crash) stops the run, leaves the input in build-fuzz/ and fails.
# Called by scripts/fuzz_fbx.sh and scripts/fuzz_composition.sh.
#   bash scripts/fuzz_run.sh TARGET PROGRAM CORPUS SECONDS MAX_LEN SEED...
set -euo pipefail
cd "$(dirname "$0")/.."
target="$1" program="$2" corpus="build-fuzz/$3" seconds="$4" max_len="$5"
shift 5
bash scripts/fuzz_packages.sh
# Undefined behaviour is not recovered from: the report ends the input as a crash does.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build build-fuzz --parallel "${QUORVEL_FUZZ_JOBS:-$(nproc)}" --target "$target"
mkdir -p "$corpus"
for f in "$@"; do
  if [ -f "$f" ]; then cp "$f" "$corpus"/; fi
done
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
cd build-fuzz
exec "./$program" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
  -print_final_stats=1 "${corpus#build-fuzz/}"
