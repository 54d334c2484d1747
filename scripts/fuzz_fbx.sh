#!/usr/bin/env bash
# Fuzzes the FBX reader with libFuzzer (clang from Debian) for a while, starting from the FBX
# fixtures. Crashes and sanitizer reports stop the run, fail it and leave the input in
# build-fuzz/.
#   bash scripts/fuzz_fbx.sh            60 seconds
#   bash scripts/fuzz_fbx.sh 600        ten minutes
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/fuzz_run.sh fbx_reader_fuzzer tests/platform/fbx/fbx_reader_fuzzer fbx-corpus \
  "${1:-60}" 300000 tests/data/fbx/*.fbx /usr/share/assimp/models/FBX/*.fbx \
  /usr/share/assimp/models/FBX/*.FBX
