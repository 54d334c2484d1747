#!/usr/bin/env bash
# Sets up, builds and runs every test. Window and OpenGL tests run under a virtual X server.
#   bash scripts/test.sh                      all tests; the programs that keep state per process
#                                             whole, shuffled; the fuzz targets; the end-to-end
#                                             roads under ThreadSanitizer; the application's and
#                                             its windows' programs and the roads under
#                                             AddressSanitizer
#   bash scripts/test.sh -L core              one subsystem's tests (ctest labels)
#   QUORVEL_SANITIZE=tsan bash scripts/test.sh -L core
#   bash scripts/test.sh --stress             the thread-heavy tests, 30 times each, every core busy
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${CI:-}" = "true" ]; then
  # The compiler cache holds every build of the run; bounded, it leaves the disk to the builds.
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-4G}"
fi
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
# Undefined behaviour stops the test that meets it (the build also says so), with its stack.
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
# The display, the X tools and the fonts are set up above: a test that needs one of them and
# does not find it fails with its reason instead of skipping.
export QUORVEL_NEEDS_MUST_BE_MET=1
# -noreset: the X server would otherwise reset whenever its last client leaves, and a test
# that connects during the reset fails to open the display.
xvfb=(xvfb-run -a -s "-screen 0 1280x800x24 -noreset")
whole=false
if [ $# -eq 0 ] && [ -z "${QUORVEL_SANITIZE:-}" ]; then
  whole=true
fi
if [ "$whole" = true ]; then
  # The sanitizer builds are most of the whole suite's compiling. They run beside the passes,
  # in the idle scheduling class: they take only the processors that the tests leave unused, so
  # the tests keep the pace they have alone (the live and real-time tests among them) and the
  # builds fill what the serial tests and the waits on the display leave; the AddressSanitizer
  # build goes on during the ThreadSanitizer pass. Their output is printed when they are waited
  # for; the run ends them however it ends.
  sanitizer_log=$(mktemp)
  # Appears with the ThreadSanitizer build's exit status once that build ended: its pass then
  # runs while the AddressSanitizer build goes on.
  tsan_done="$sanitizer_log.tsan"
  setsid chrt -i 0 bash scripts/sanitizer_builds.sh "$tsan_done" >"$sanitizer_log" 2>&1 &
  sanitizer_pid=$!
  trap 'kill -- "-$sanitizer_pid" 2>/dev/null || true; rm -f "$sanitizer_log" "$tsan_done" "$tsan_done.part"' EXIT
fi
(cd "$build_dir" && "${xvfb[@]}" ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@")

if [ "$whole" = true ]; then
  # ctest runs each test in a process of its own, which hides a test that depends on what an
  # earlier one left in the process (the per-user folder, a cache, a context). The programs
  # whose code keeps such state run whole once more, in a shuffled order, twice over.
  # shuffled SEED LOGS PROGRAM...: the programs side by side under one virtual display, each
  # whole, shuffled by SEED and twice over, within a time limit and into a log of its own in
  # LOGS; the log of each program that fails is printed, and the pass fails.
  shuffled() {
    local seed="$1" logs="$2" program paths=()
    shift 2
    for program in "$@"; do
      paths+=("$(find "$build_dir/tests" -name "$program" -type f -executable)")
    done
    "${xvfb[@]}" bash -c '
      seed="$1" logs="$2"
      shift 2
      programs=("$@") pids=()
      for program in "${programs[@]}"; do
        timeout -k 30 1800 "$program" --gtest_shuffle --gtest_repeat=2 --gtest_brief=1 \
          --gtest_random_seed="$seed" >"$logs/${program##*/}.log" 2>&1 &
        pids+=("$!")
      done
      status=0
      for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then
          status=1
          name="${programs[$i]##*/}"
          echo "[test] $name failed, shuffled with --gtest_random_seed=$seed:"
          cat "$logs/$name.log"
        fi
      done
      exit "$status"' _ "$seed" "$logs" "${paths[@]}"
  }
  # The seed is printed so that a failing order can be run again.
  seed=$((RANDOM % 99999 + 1))
  echo "[test] programs run whole, shuffled with --gtest_random_seed=$seed"
  shuffle_logs=$(mktemp -d)
  shuffled "$seed" "$shuffle_logs" video_road_tests app_tests
  # Alone, as ctest runs it: its render needs the processors.
  shuffled "$seed" "$shuffle_logs" app_compose_road_tests
  rm -rf "$shuffle_logs"
  # The fuzz targets build with the distribution's clang and run a few seconds over their
  # corpus: a target that no longer compiles, or an input of the corpus that crashes or makes a
  # sanitizer report, fails the run.
  bash scripts/fuzz_fbx.sh 10
  bash scripts/fuzz_composition.sh 10
  # A CI machine's disk may not hold this build beside the sanitizer passes that follow; locally
  # the folders stay for the next incremental run.
  if [ "${CI:-}" = "true" ]; then
    rm -rf "$build_dir" build-fuzz
  fi
fi

# The whole suite (no arguments) also runs the end-to-end roads and the workspace switching walk
# under ThreadSanitizer, and then every program of the application and its windows, the same
# roads and the sample maker under AddressSanitizer and UndefinedBehaviorSanitizer (what each
# pass holds and why: scripts/sanitizer_builds.sh, which built them into build-tsan and
# build-asan).
road_tests=(
  CalibrationEndToEndTest
  ActorRoadEndToEndTest
  CaptureRoadTest
  ModeSwitchWalkTest
  SequencerRoad
  GuiAppPostProcessRoadTest
  VideoJobQueueTest
  FrameRoadTest
  ComposeVideoRoadTest
  CompositionControllerThreadTest
  ComposeSessionRoadTest
  ComposeTimelineRoadTest
  ComposeInspectorRoadTest
  ComposeSourcesRoadTest
  GuiAppComposeRoadTest
)
road_regex=$(IFS='|'; echo "${road_tests[*]}")
# Under ThreadSanitizer also the log's own test of lines written while another thread installs a
# logger, which every road's log capture does.
tsan_regex="$road_regex|LogReplacedWhileWriting"
if [ "$whole" = true ]; then
  # sanitizer_builds_failed: the builds' output and the reason, and the run fails.
  sanitizer_builds_failed() {
    cat "$sanitizer_log"
    echo "[test] the sanitizer builds failed ($1)"
    exit 1
  }
  # From here the run waits for them: in the idle class they would get no processor at all on a
  # machine that other work keeps busy, so they go on in the normal class. Their compilers
  # under way keep the idle class until they end; those started later inherit the normal one.
  for pid in $(pgrep -g "$sanitizer_pid" 2>/dev/null || true); do
    chrt -o -p 0 "$pid" 2>/dev/null || true
  done
  while [ ! -f "$tsan_done" ] && kill -0 "$sanitizer_pid" 2>/dev/null; do
    sleep 2
  done
  if [ "$(cat "$tsan_done" 2>/dev/null)" != 0 ]; then
    sanitizer_builds_failed "ThreadSanitizer"
  fi
  # setarch -R: without address randomisation ThreadSanitizer's fixed memory layout cannot clash
  # with where the kernel puts a mapping.
  (cd build-tsan && setarch "$(uname -m)" -R "${xvfb[@]}" ctest --output-on-failure --timeout 900 \
    -R "$tsan_regex")
  # A CI machine's disk may not hold three build folders at once; locally the folder stays for
  # the next incremental run.
  if [ "${CI:-}" = "true" ]; then
    rm -rf build-tsan
  fi
  sanitizer_status=0
  wait "$sanitizer_pid" || sanitizer_status=$?
  if [ "$sanitizer_status" -ne 0 ]; then
    sanitizer_builds_failed "exit $sanitizer_status"
  fi
  cat "$sanitizer_log"
  # Leaks are reported.
  (cd build-asan && "${xvfb[@]}" ctest --output-on-failure --timeout 900 -j "$(nproc)" \
    -L '^(app|ui)')
  (cd build-asan && "${xvfb[@]}" ctest --output-on-failure --timeout 900 -R "$road_regex" \
    -LE '^(app|ui)')
fi
