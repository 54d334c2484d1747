#!/usr/bin/env bash
# Fuzzes the composition reader (with the writer and the validator behind it) with libFuzzer
# (clang from Debian) for a while, starting from the golden composition file. Crashes and
# sanitizer reports stop the run and leave the input in build-fuzz/.
#   bash scripts/fuzz_composition.sh            60 seconds
#   bash scripts/fuzz_composition.sh 600        ten minutes
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build build-fuzz --target composition_reader_fuzzer
corpus=build-fuzz/composition-corpus
mkdir -p "$corpus"
cp tests/data/compose/*.json "$corpus"/
cd build-fuzz
exec ./tests/compose/document/composition_reader_fuzzer -max_total_time="$seconds" \
  -max_len=100000 -rss_limit_mb=2048 -print_final_stats=1 composition-corpus
