#!/usr/bin/env bash
# Fuzzes the FBX reader with libFuzzer (clang from Debian) for a while, starting from the FBX
# fixtures. Crashes and sanitizer reports stop the run and leave the input in build-fuzz/.
#   bash scripts/fuzz_fbx.sh            60 seconds
#   bash scripts/fuzz_fbx.sh 600        ten minutes
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/fuzz_packages.sh
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build build-fuzz --target fbx_reader_fuzzer
corpus=build-fuzz/fbx-corpus
mkdir -p "$corpus"
cp tests/data/fbx/*.fbx "$corpus"/
for f in /usr/share/assimp/models/FBX/*.fbx /usr/share/assimp/models/FBX/*.FBX; do
  [ -f "$f" ] && cp "$f" "$corpus"/
done
cd build-fuzz
exec ./tests/platform/fbx/fbx_reader_fuzzer -max_total_time="$seconds" -max_len=300000 \
  -rss_limit_mb=2048 -print_final_stats=1 fbx-corpus
