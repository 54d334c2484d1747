#!/usr/bin/env bash
# Fuzzes the composition reader (with the writer and the validator behind it) with libFuzzer
# (clang from Debian) for a while, starting from the composition files of tests/data/compose.
# Crashes, sanitizer reports and refusals the reader does not document stop the run, fail it and
# leave the input in build-fuzz/.
#   bash scripts/fuzz_composition.sh            60 seconds
#   bash scripts/fuzz_composition.sh 600        ten minutes
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/fuzz_run.sh composition_reader_fuzzer \
  tests/compose/document/composition_reader_fuzzer composition-corpus "${1:-60}" 100000 \
  tests/data/compose/*.json
