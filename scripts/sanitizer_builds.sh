#!/usr/bin/env bash
# Builds the test programs that the test command runs under the sanitizers: the ThreadSanitizer
# programs into build-tsan/, then the AddressSanitizer and UndefinedBehaviorSanitizer programs
# into build-asan/. Called by scripts/test.sh, which runs it beside its first passes.
#   bash scripts/sanitizer_builds.sh          both builds
#   bash scripts/sanitizer_builds.sh FILE     both, writing the ThreadSanitizer build's exit status
#                                             into FILE once that build ended (the test command
#                                             runs its pass while the other build goes on)
#
# The end-to-end roads and the workspace switching walk run under ThreadSanitizer: the
# calibration, actor, capture and sequencer roads and the post-process road through the
# application's window drive the controller threads from the windows at once, the composition
# controller plays while a session, the Timeline and the Inspector edit (the Inspector's road also
# runs a retarget on the task queue), the video render's job queue runs its worker beside the
# test's thread, and the composition road drives the application's windows while its
# controllers, render worker and codec download run; so does the log's own test of lines written
# while another thread installs a logger (core_tests). Under AddressSanitizer every program of the
# application and its windows runs whole (the windows hold the most short-lived pointers into
# snapshots and ImGui's buffers), with the same roads; the sample maker runs while it builds, so
# building it is its test. Only the programs that hold them are built.
set -euo pipefail
cd "$(dirname "$0")/.."

road_targets=(
  ui_capture_calibration_road_tests
  ui_capture_actor_road_tests
  ui_capture_road_tests
  app_modes_tests
  ui_postprocess_road_tests
  app_postprocess_road_tests
  video_tests
  video_road_tests
  compose_editing_tests
  ui_compose_road_tests
  ui_compose_view_tests
  app_compose_road_tests
)
tsan_targets=("${road_targets[@]}" core_tests)
asan_targets=(
  quorvel_sample
  "${road_targets[@]}"
  app_tests
  app_toolkit_tests
  app_shell_tests
  app_dialogs_tests
  app_capture_road_tests
  app_shell_end_to_end_tests
  ui_capture_tests
  ui_capture_killed_take_tests
  ui_compose_tests
  ui_compose_scene_tests
  ui_compose_draw_tests
  ui_postprocess_tests
)

# sanitizer_build DIR CMAKE-OPTION TARGETS-ARRAY: builds the targets in DIR.
sanitizer_build() {
  local dir="$1" option="$2"
  local -n targets="$3"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-D$option=ON" \
    -DQUORVEL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
}
tsan_status=0
sanitizer_build build-tsan QUORVEL_TSAN tsan_targets || tsan_status=$?
if [ -n "${1:-}" ]; then
  # Whole or not at all: the reader takes the file's presence for the end of the build.
  echo "$tsan_status" >"$1.part"
  mv "$1.part" "$1"
fi
if [ "$tsan_status" -ne 0 ]; then
  exit "$tsan_status"
fi
sanitizer_build build-asan QUORVEL_SANITIZE asan_targets
