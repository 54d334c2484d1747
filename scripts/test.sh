#!/usr/bin/env bash
# Sets up, builds and runs every test. Window and OpenGL tests run under a virtual X server.
#   bash scripts/test.sh                      all tests
#   bash scripts/test.sh -L core              one subsystem's tests (ctest labels)
#   QUORVEL_SANITIZE=tsan bash scripts/test.sh -L core
#   bash scripts/test.sh --stress             the thread-heavy tests, 30 times each, every core busy
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--stress" ]; then
  shift
  exec bash scripts/stress_test.sh "$@"
fi
# The layering first: a folder that includes a header of a folder above it fails the run.
bash scripts/check_includes.sh
bash scripts/check_urls.sh
bash scripts/setup.sh
build_dir=$(bash scripts/build.sh | tail -n 1)

# libstdc++'s std::atomic<std::shared_ptr> takes an internal lock that ThreadSanitizer does
# not see; the suppression file names it.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
cd "$build_dir"
# -noreset: the X server would otherwise reset whenever its last client leaves, and a test
# that connects during the reset fails to open the display.
exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
  ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
