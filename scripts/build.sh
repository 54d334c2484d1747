#!/usr/bin/env bash
# Configures and builds Quorvel into build/ (or build-<variant>/ for a sanitizer build).
#   QUORVEL_SANITIZE=asan  AddressSanitizer and UndefinedBehaviorSanitizer
#   QUORVEL_SANITIZE=tsan  ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

variant="${QUORVEL_SANITIZE:-}"
build_dir="build${variant:+-$variant}"
flags=()
case "$variant" in
  "") ;;
  asan) flags+=(-DQUORVEL_SANITIZE=ON) ;;
  tsan) flags+=(-DQUORVEL_TSAN=ON) ;;
  *) echo "unknown QUORVEL_SANITIZE value: $variant (asan or tsan)" >&2; exit 2 ;;
esac

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${QUORVEL_BUILD_TYPE:-RelWithDebInfo}" "${flags[@]}" >/dev/null
# The build's own output goes to standard error: callers take the folder from the last line of
# standard output, and a compiler's error must still reach the terminal or the CI log.
cmake --build "$build_dir" --parallel "$(nproc)" >&2
echo "$build_dir"
